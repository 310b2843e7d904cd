// Browser mode's secrets: the token a program sends as a header, and the
// sessions that the printed address's one-time launch token buys a browser.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <boost/beast/core/string.hpp>

#include "shell/asset_server_parts.hpp"

namespace morvane::shell::serving {
namespace {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> secret(bytes);
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) throw std::runtime_error("no random source");
  std::string out;
  for (unsigned char b : secret) out += fmt::format("{:02x}", b);
  return out;
}

bool same_secret(std::string_view given, std::string_view secret) {
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// The value of cookie `name` in the request's Cookie headers.
std::optional<std::string> cookie(const core::http::ServerRequest& request, std::string_view name) {
  for (const auto& [field, value] : request.headers) {
    if (!boost::beast::iequals(field, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(';');
      std::string_view pair = rest.substr(0, semicolon);
      rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
      while (pair.starts_with(' ')) pair.remove_prefix(1);
      if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
        return std::string(pair.substr(name.size() + 1));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<QueryParameter> take_parameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const std::string_view path = target.substr(0, question);
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  std::optional<std::string> value;
  std::string kept;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (!value && pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
      value = pair.substr(name.size() + 1);
    } else if (!pair.empty()) {
      kept.append(kept.empty() ? "?" : "&").append(pair);
    }
  }
  if (!value) return std::nullopt;
  return QueryParameter{std::move(*value), std::string(path) + kept};
}

std::string session_cookie(std::uint16_t port) { return fmt::format("morvane_session_{}", port); }

Sessions::Sessions() : token_(random_hex(32)), launch_token_(random_hex(32)) {}

core::http::ServerResponse Sessions::open(const QueryParameter& launch, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (launch_used_ || !same_secret(launch.value, launch_token_)) {
    return text_answer(403,
                       "This address has been opened already, or is not this run's. Open the address that "
                       "MorvaneHub printed when it started, in the browser that opened it first.\n");
  }
  launch_used_ = true;
  sessions_.push_back(random_hex(32));
  core::http::ServerResponse answer = text_answer(303, "");
  answer.headers.emplace_back("Location", launch.rest);
  answer.headers.emplace_back(
      "Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", session_cookie(port), sessions_.back()));
  return answer;
}

bool Sessions::admit(const core::http::ServerRequest& head, std::uint16_t port) const {
  if (const std::optional<std::string> token = head.header("X-Morvane-Token")) return same_secret(*token, token_);
  const std::optional<std::string> session = cookie(head, session_cookie(port));
  if (!session) return false;
  std::lock_guard lock(mutex_);
  bool known = false;
  for (const std::string& id : sessions_) known = same_secret(*session, id) || known;
  return known;
}

}  // namespace morvane::shell::serving
