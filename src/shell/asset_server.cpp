// The asset server: its parts (asset_server_parts.hpp) put together on one
// HTTP server.

#include "shell/asset_server.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "shell/asset_server_parts.hpp"

namespace morvane::shell {

namespace serving {

core::http::ServerResponse text_answer(unsigned status, std::string text) {
  core::http::ServerResponse answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Cache-Control", "no-store"}};
  answer.body = std::move(text);
  return answer;
}

}  // namespace serving

namespace {

using core::http::Respond;
using core::http::ServerRequest;
using core::http::ServerResponse;

constexpr std::string_view kLaunchParameter = "launch";

}  // namespace

struct AssetServer::Impl {
  Impl(const AppContext& c, std::optional<CommandHandler> i, std::uint16_t p)
      : context(c),
        ipc(std::move(i)),
        server([this](ServerRequest request, Respond respond) { handle(std::move(request), std::move(respond)); },
               core::http::ServerOptions{.port = p, .admit = [this](const ServerRequest& head) {
                                           return serving::admit(head, port.load(), ipc.has_value(), sessions);
                                         }}) {
    port = server.port();
  }

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port.load()); }

  void handle(ServerRequest request, Respond respond) {
    if (request.method == "GET" || request.method == "HEAD") {
      if (ipc) {
        if (std::optional<serving::QueryParameter> launch = serving::take_parameter(request.target, kLaunchParameter)) {
          return respond(sessions.open(*launch, port.load()));
        }
      }
      // Decompressing and filling in pages takes time: done on the workers,
      // so one client's many requests do not hold up another's.
      return boost::asio::post(workers, [this, request = std::move(request), respond = std::move(respond)] {
        respond(serve_file(request));
      });
    }
    // Admitted already: a command call from our own origin, with the session or the token.
    serving::answer_command(*ipc, std::move(request), std::move(respond));
  }

  ServerResponse serve_file(const ServerRequest& request) const {
    ServerResponse answer;
    answer.headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}};
    // Files other than pages go out as they are stored to a client that
    // takes Brotli; pages are filled in per answer, so they go out plain.
    if (const Asset& stored = serving::look_up(*context.assets, request.target); !stored.key.ends_with(".html")) {
      answer.headers.emplace_back("Vary", "Accept-Encoding");
      if (serving::accepts_brotli(request)) {
        answer.headers.emplace_back("Content-Type", serving::content_type(stored.key));
        answer.headers.emplace_back("Content-Encoding", "br");
        answer.body = stored.brotli;
        return answer;
      }
    }
    AssetAnswer asset = answer_asset(context, request.target, ipc ? Bridge::http : Bridge::window);
    answer.headers.emplace_back("Content-Type", std::move(asset.content_type));
    if (asset.policy) answer.headers.emplace_back("Content-Security-Policy", std::move(*asset.policy));
    answer.body = std::move(asset.body);
    return answer;
  }

  const AppContext& context;
  const std::optional<CommandHandler> ipc;
  serving::Sessions sessions;
  std::atomic<std::uint16_t> port{0};   // 0 until the server is up: nothing is "ours" before
  boost::asio::thread_pool workers{2};  // files; after the server stops, what is left of them is dropped
  core::http::Server server;            // last: stops before what its handler uses goes away
};

AssetServer::AssetServer(const AppContext& context, std::optional<CommandHandler> ipc, std::uint16_t port)
    : impl_(std::make_unique<Impl>(context, std::move(ipc), port)) {}

AssetServer::~AssetServer() = default;

std::string AssetServer::origin() const { return impl_->origin(); }

const std::string& AssetServer::token() const { return impl_->sessions.token(); }

const std::string& AssetServer::launch_token() const { return impl_->sessions.launch_token(); }

std::string AssetServer::launch_url() const {
  return fmt::format("{}/?{}={}", impl_->origin(), kLaunchParameter, impl_->sessions.launch_token());
}

std::string AssetServer::session_cookie() const { return serving::session_cookie(impl_->port.load()); }

void AssetServer::stop() { impl_->server.stop(); }

}  // namespace morvane::shell
