#pragma once
// The asset server's parts, one job per source, which asset_server.cpp puts
// together: the embedded files and their encoding (assets.cpp), the pages'
// security policy (page_policy.cpp), the launch token and sessions
// (launch_session.cpp), admission on a request's head (admission.cpp) and
// the command endpoint (command_endpoint.cpp).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_server.hpp"

namespace morvane::shell::serving {

// A plain-text answer that is never stored.
core::http::ServerResponse text_answer(unsigned status, std::string text);

// ---- The embedded files ----

// The target's path without query or fragment, decoded. Strict: a "%"
// without two hex digits makes the whole path unreadable (none) rather than
// passing through as it is.
std::optional<std::string> decoded_path(std::string_view target);

// The stored file for a target: the path itself, the path + ".html", the
// path + "/index.html", and at last the dashboard page, which every export
// has.
const Asset& look_up(const AssetTable& table, std::string_view target);

// The Content-Type of a stored file, by its key's extension.
std::string_view content_type(std::string_view key);

// Whether the client takes Brotli: "br" in Accept-Encoding with a weight
// above zero.
bool accepts_brotli(const core::http::ServerRequest& request);

// ---- The pages' policy ----

// The context's directives, the nonce (if any) added to style-src, and
// script-src with every script file's hash and the page's own.
std::string page_policy(const AppContext& context, std::string_view page_key, const std::optional<std::string>& nonce);

// ---- The launch token and the sessions (browser mode) ----

// A target with the query parameter `name` taken out, and its value.
struct QueryParameter {
  std::string value;
  std::string rest;  // the target without the parameter
};
std::optional<QueryParameter> take_parameter(std::string_view target, std::string_view name);

// The name of the session cookie of the server on `port`.
std::string session_cookie(std::uint16_t port);

// The secrets that let a caller's command through: the header's token, and
// the sessions that the printed address's one-time launch token buys. Each
// server's sessions are its own: the cookie is named for its port.
class Sessions {
 public:
  Sessions();

  const std::string& token() const { return token_; }
  const std::string& launch_token() const { return launch_token_; }

  // The printed address, opened: its launch token buys one session, once,
  // and sends the browser on to the address without the token; else 403.
  core::http::ServerResponse open(const QueryParameter& launch, std::uint16_t port);

  // Whether the request carries the token, or a session's cookie.
  bool admit(const core::http::ServerRequest& head, std::uint16_t port) const;

 private:
  const std::string token_;
  const std::string launch_token_;
  mutable std::mutex mutex_;  // guards the two below
  bool launch_used_ = false;
  std::vector<std::string> sessions_;  // the session cookies' values
};

// ---- Admission ----

// Judges a request on its head alone, before any body is read: the answer
// that refuses it, or none. `port` is 0 until the server is up (nothing is
// ours before); `ipc` says whether the command endpoint is served.
std::optional<core::http::ServerResponse> admit(const core::http::ServerRequest& head, std::uint16_t port, bool ipc,
                                                const Sessions& sessions);

// ---- The command endpoint ----

inline constexpr std::string_view kIpcPrefix = "/ipc/";

// An admitted POST /ipc/<name>: its body goes to `ipc` as the command's
// arguments, and the command's answer to `respond`.
void answer_command(const CommandHandler& ipc, core::http::ServerRequest request, core::http::Respond respond);

}  // namespace morvane::shell::serving
