#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "core/http.hpp"

namespace morvane::core::http {
namespace {

namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::uint64_t kRequestBodyLimit = std::uint64_t{64} << 20;

// One client connection: its socket and the timer of a scripted delay, both
// reachable by stop().
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), pause(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer pause;
};

ServerRequest to_server_request(bhttp::request<bhttp::string_body>& message) {
  ServerRequest request;
  request.method = message.method_string();
  request.target = message.target();
  for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
  request.body = std::move(message.body());
  return request;
}

ServerResponse failure_answer(std::string text) {
  ServerResponse answer;
  answer.status = 500;
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  answer.body = std::move(text);
  return answer;
}

bhttp::response<bhttp::string_body> to_message(const ServerResponse& answer, const bhttp::request<bhttp::string_body>& request) {
  bhttp::response<bhttp::string_body> message;
  message.version(request.version());
  message.result(answer.status);
  for (const auto& [name, value] : answer.headers) message.insert(name, value);
  message.keep_alive(request.keep_alive());
  // Content-Length always tells the whole body, also when it is then cut.
  message.content_length(answer.body.size());
  message.body() = answer.cut_body ? answer.body.substr(0, *answer.cut_body) : answer.body;
  return message;
}

// Nothing may vanish in a detached coroutine: an escaped exception ends run().
void rethrow(std::exception_ptr error) {
  if (error) std::rethrow_exception(error);
}

}  // namespace

struct Server::Impl {
  Impl(Handler h, std::uint16_t port) : handler(std::move(h)) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    bound_port = acceptor.local_endpoint().port();
  }

  Task<void> accept_loop() {
    for (;;) {
      error_code error;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (stopping) co_return;
      if (error) continue;  // a failed accept (say, too many open files) must not end the server
      asio::co_spawn(context, serve(std::move(socket)), rethrow);
    }
  }

  Task<void> serve(tcp::socket socket) {
    if (stopping) co_return;
    Connection connection(std::move(socket));
    connections.insert(&connection);
    struct Forget {
      Impl& impl;
      Connection* connection;
      ~Forget() { impl.connections.erase(connection); }
    } forget{*this, &connection};

    boost::beast::flat_buffer buffer;
    for (;;) {
      error_code error;
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(kRequestBodyLimit);
      co_await bhttp::async_read(connection.socket, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
      if (error) break;  // closed by the client, or a request we cannot read
      auto request = parser.release();

      ServerResponse answer;
      bhttp::response<bhttp::string_body> message;
      try {
        answer = handler(to_server_request(request));
        message = to_message(answer, request);
      } catch (const std::exception& failure) {
        answer = failure_answer(failure.what());
        message = to_message(answer, request);
      } catch (...) {
        answer = failure_answer("unknown error");
        message = to_message(answer, request);
      }

      if (answer.delay > Duration::zero()) {
        connection.pause.expires_after(answer.delay);
        co_await connection.pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (stopping) break;
      }
      if (answer.close_without_answer) break;
      co_await bhttp::async_write(connection.socket, message, asio::redirect_error(asio::use_awaitable, error));
      if (error || answer.cut_body || message.need_eof()) break;
    }
    error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection.socket.close(ignored);
  }

  // Runs on the server's thread. What it closes or cancels wakes each
  // coroutine with an error, so run() returns once they have all ended.
  void shut_down() {
    stopping = true;
    error_code ignored;
    acceptor.close(ignored);
    for (Connection* connection : connections) {
      connection->socket.close(ignored);
      connection->pause.cancel();
    }
  }

  Handler handler;
  // Declared before the context: a coroutine frame destroyed with the context
  // still removes itself from this set.
  std::unordered_set<Connection*> connections;
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  std::uint16_t bound_port = 0;
  bool stopping = false;  // only touched on the server's thread
  std::thread thread;
};

Server::Server(Handler handler, std::uint16_t port) : impl_(std::make_unique<Impl>(std::move(handler), port)) {
  asio::co_spawn(impl_->context, impl_->accept_loop(), rethrow);
  impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->bound_port; }

std::string Server::url() const { return fmt::format("http://127.0.0.1:{}", impl_->bound_port); }

void Server::stop() {
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->context, [impl = impl_.get()] { impl->shut_down(); });
  impl_->thread.join();
}

}  // namespace morvane::core::http
