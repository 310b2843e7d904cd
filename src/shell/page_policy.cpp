// The pages' Content-Security-Policy.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_server_parts.hpp"

namespace morvane::shell::serving {

std::string page_policy(const AppContext& context, std::string_view page_key, const std::optional<std::string>& nonce) {
  std::vector<std::string> directives;
  for (std::string_view rest = context.security_policy; !rest.empty();) {
    const std::size_t end = rest.find(';');
    std::string_view directive = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (directive.empty()) continue;
    std::string text(directive);
    if (nonce && (text == "style-src" || text.starts_with("style-src "))) text += " 'nonce-" + *nonce + "'";
    directives.push_back(std::move(text));
  }
  std::string scripts = "script-src 'self'";
  for (std::string_view hash : context.assets->script_hashes) scripts.append(" ").append(hash);
  for (std::string_view hash : context.assets->page_script_hashes(page_key)) scripts.append(" ").append(hash);
  directives.push_back(std::move(scripts));
  std::string policy;
  for (const std::string& directive : directives) policy.append(policy.empty() ? "" : "; ").append(directive);
  return policy;
}

}  // namespace morvane::shell::serving
