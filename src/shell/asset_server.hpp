#pragma once
// Serves the embedded front-end to the web view on 127.0.0.1, and in browser
// mode also the command bridge as POST /ipc/<command>.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "shell/app_context.hpp"

namespace morvane::shell {

// One answer of the front-end origin.
struct AssetAnswer {
  std::string content_type;
  std::string body;                    // decompressed bytes
  std::optional<std::string> policy;   // Content-Security-Policy, on HTML answers only
};

// The four-step lookup (the path, path + ".html", path + "/index.html",
// "index.html"), decompression, content type and, for pages, the policy with
// script-src and a fresh style nonce where the page asks for one.
AssetAnswer answer_asset(const AppContext& context, std::string_view url_path);

// The command bridge for browser mode: the page's calls arrive as POST
// /ipc/<name> with a JSON body and the secret token. Called on the server's
// thread, so it must not block: it starts the command and calls `reply` once,
// from any thread, when the command ends (resolved: JSON text; rejected: the
// error text). Other requests are answered meanwhile.
using CommandHandler = std::function<void(std::string name, std::string body,
                                          std::function<void(bool resolved, std::string payload)> reply)>;

// GET/HEAD: answer_asset, with X-Content-Type-Options: nosniff and
// Cache-Control: no-cache. Every request whose Host is not exactly
// "127.0.0.1:<port>" gets 421.
class AssetServer {
 public:
  // `context` must outlive the server. `ipc`: set in browser mode only; a call
  // needs the header "X-Morvane-Token: <token()>" and "Origin: <origin()>",
  // else 403. It answers 200 application/json, or 400 text/plain with the
  // rejection.
  AssetServer(const AppContext& context, std::optional<CommandHandler> ipc, std::uint16_t port = 0);
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  std::string origin() const;       // "http://127.0.0.1:<port>"
  const std::string& token() const;  // browser mode's secret: 32 random bytes, hex
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::shell
