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
  std::string body;                   // decompressed bytes
  std::optional<std::string> policy;  // Content-Security-Policy, on HTML answers only
};

// How the pages reach the commands: the window's script bridge, or POST
// /ipc/<name> to the asset server (browser mode).
enum class Bridge { window, http };

// The four-step lookup (the path, path + ".html", path + "/index.html",
// "index.html"), decompression, content type and, for pages, the policy with
// script-src and a fresh style nonce where the page asks for one. Each page
// gets, first in its head, the run-time settings it reads:
//   <meta name="morvane-runtime"
//         content="{hostedUrl, hostedAnonKey, sqlEditorAllowedEmails, bridge}">
AssetAnswer answer_asset(const AppContext& context, std::string_view url_path, Bridge bridge = Bridge::window);

// The command bridge for browser mode: the page's calls arrive as POST
// /ipc/<name> with a JSON body. Called on the server's thread, so it must not
// block (nor parse a large body): it starts the command and calls `reply`
// once, from any thread, when the command ends (resolved: JSON text;
// rejected: the error text). Other requests are answered meanwhile.
using CommandHandler = std::function<void(std::string name, std::string body,
                                          std::function<void(bool resolved, std::string payload)> reply)>;

// GET/HEAD: answer_asset, with X-Content-Type-Options: nosniff and
// Cache-Control: no-cache; the pages are public. Every request is judged on
// its head before any body is read: a Host other than "127.0.0.1:<port>" or
// "localhost:<port>" gets 421, a GET or HEAD with a body 400, another method
// 405.
class AssetServer {
 public:
  // `context` must outlive the server. `ipc`: set in browser mode only. A
  // command call needs "Origin: http://<its Host>" and either the session
  // cookie or the header "X-Morvane-Token: <token()>", else 403. It answers
  // 200 application/json, or 400 text/plain with the rejection.
  //
  // The session: the first GET of any page with "?launch=<launch_token()>"
  // sets the cookie session_cookie() (HttpOnly, SameSite=Strict) and
  // redirects (303) to the same address without the token; the token then is
  // used up.
  AssetServer(const AppContext& context, std::optional<CommandHandler> ipc, std::uint16_t port = 0);
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  std::string origin() const;               // "http://127.0.0.1:<port>"
  const std::string& token() const;         // the header's secret: 32 random bytes, hex
  const std::string& launch_token() const;  // the one-time secret of the printed address
  std::string launch_url() const;           // origin() + "/?launch=" + launch_token()
  std::string session_cookie() const;       // the cookie's name: "morvane_session_<port>"
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::shell
