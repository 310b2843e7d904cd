#pragma once
// Who the application is and what it shows: identity, the one window, the
// pages' security policy, the (empty) permission grants, the window icon and
// the embedded front-end files. Built once at start-up; read-only after.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::shell {

// One file of the front-end's static export, as one Brotli stream.
struct Asset {
  std::string_view key;     // URL path, e.g. "/index.html"
  std::string_view brotli;  // compressed bytes
};

// A page's inline-script hashes, by the page's key.
struct PageScripts {
  std::string_view key;
  std::span<const std::string_view> hashes;  // "'sha256-…'" in document order
};

// Put into each page's style elements as `nonce="…"` when the table is built;
// the file server swaps it for a fresh nonce on every answer.
inline constexpr std::string_view kStyleNoncePlaceholder = "__MORVANE_STYLE_NONCE__";

// The embedded front-end, generated at build time from the static export.
struct AssetTable {
  std::span<const Asset> files;                     // sorted by key
  std::span<const std::string_view> script_hashes;  // every script file, by key order
  std::span<const PageScripts> pages;               // sorted by key

  const Asset* find(std::string_view key) const;                                     // null when absent
  std::span<const std::string_view> page_script_hashes(std::string_view key) const;  // empty when absent
};

// The table compiled into the program. Each program links exactly one table
// library: the real front-end (morvane_assets) or a test's own export.
const AssetTable& embedded_assets();

struct WindowSettings {
  std::string label;  // "main"
  std::string title;
  double width = 0;
  double height = 0;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  // The hosted sign-in service the pages use: its origin and its public
  // client key. The build's values until use_hosted_service() replaces them.
  std::string hosted_url;
  std::string hosted_anon_key;
  std::string security_policy;  // the configured directives, without script-src; follows hosted_url
  // Who may open the SQL editor pages: e-mail addresses, none by default.
  // A gate of the pages only; the query command itself asks nobody.
  std::vector<std::string> sql_editor_allowed_emails;
  std::array<std::uint8_t, 32 * 32 * 4> window_icon{};  // RGBA
  const AssetTable* assets = nullptr;
};

AppContext generate_app_context();

// Points the pages at another hosted service (a run-time setting) and makes
// the security policy follow its origin. Throws std::invalid_argument when
// `url` is not an origin (scheme "http" or "https", a host, an optional
// port, nothing else), since it goes into the policy as it stands.
void use_hosted_service(AppContext& context, std::string url, std::string anon_key);

// Reads the SQL editor's allow-list from its setting: addresses separated by
// commas, each trimmed; empty entries are dropped.
std::vector<std::string> read_email_list(std::string_view list);

}  // namespace morvane::shell
