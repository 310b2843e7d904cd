#include "peer_server.hpp"

#include <exception>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace morvane::standins {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using core::Task;

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), pause(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer pause;  // a scripted delay
};

PeerResponse answer_of(const PeerHandler& handler, const core::http::ServerRequest& request) {
  try {
    return handler(request);
  } catch (const std::exception& failure) {
    return {.status = 500, .headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = failure.what()};
  }
}

bhttp::response<bhttp::string_body> to_message(const PeerResponse& answer,
                                               const bhttp::request<bhttp::string_body>& request) {
  bhttp::response<bhttp::string_body> message;
  message.version(request.version());
  message.result(answer.status);
  for (const auto& [name, value] : answer.headers) message.insert(name, value);
  message.keep_alive(request.keep_alive());
  // Content-Length always tells the whole body, also when it is then cut or,
  // for HEAD, left out.
  message.content_length(answer.body.size());
  if (request.method() != bhttp::verb::head) {
    message.body() = answer.cut_body ? answer.body.substr(0, *answer.cut_body) : answer.body;
  }
  return message;
}

void rethrow(std::exception_ptr error) {
  if (error) std::rethrow_exception(error);
}

}  // namespace

struct PeerServer::Impl {
  Impl(PeerHandler h, std::uint16_t port) : handler(std::move(h)) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    bound_port = acceptor.local_endpoint().port();
    asio::co_spawn(context, accept_loop(), rethrow);
    thread = std::thread([this] { context.run(); });
  }

  Task<void> accept_loop() {
    for (;;) {
      error_code error;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (stopping) co_return;
      if (error) continue;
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
      parser.body_limit(boost::none);
      co_await bhttp::async_read(connection.socket, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      auto request = parser.release();
      core::http::ServerRequest seen;
      seen.method = request.method_string();
      seen.target = request.target();
      for (const auto& field : request) seen.headers.emplace_back(field.name_string(), field.value());
      seen.body = std::move(request.body());

      const PeerResponse answer = answer_of(handler, seen);
      auto message = to_message(answer, request);
      if (answer.delay > core::Duration::zero()) {
        connection.pause.expires_after(answer.delay);
        co_await connection.pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (stopping) break;
      }
      if (answer.close_without_answer) break;
      if (answer.trickle > core::Duration::zero()) {
        co_await trickle(connection, message, answer.trickle);
        break;
      }
      co_await bhttp::async_write(connection.socket, message, asio::redirect_error(asio::use_awaitable, error));
      if (error || answer.cut_body || message.need_eof()) break;
    }
    error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection.socket.close(ignored);
  }

  // The head at once, then each body byte after a pause of its own.
  Task<void> trickle(Connection& connection, bhttp::response<bhttp::string_body>& message, core::Duration pause) {
    error_code error;
    bhttp::response_serializer<bhttp::string_body> serializer(message);
    co_await bhttp::async_write_header(connection.socket, serializer, asio::redirect_error(asio::use_awaitable, error));
    for (const char byte : message.body()) {
      if (error) co_return;
      connection.pause.expires_after(pause);
      co_await connection.pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      if (stopping) co_return;
      co_await asio::async_write(connection.socket, asio::buffer(&byte, 1),
                                 asio::redirect_error(asio::use_awaitable, error));
    }
  }

  void shut_down() {
    stopping = true;
    error_code ignored;
    acceptor.close(ignored);
    for (Connection* connection : connections) {
      connection->socket.close(ignored);
      connection->pause.cancel();
    }
  }

  PeerHandler handler;
  std::unordered_set<Connection*> connections;  // before the context: frames remove themselves
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  std::uint16_t bound_port = 0;
  bool stopping = false;  // only touched on the server's thread
  std::thread thread;
};

PeerServer::PeerServer(PeerHandler handler, std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(handler), port)) {}

PeerServer::~PeerServer() { stop(); }

std::uint16_t PeerServer::port() const { return impl_->bound_port; }

std::string PeerServer::url() const { return fmt::format("http://127.0.0.1:{}", impl_->bound_port); }

void PeerServer::stop() {
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->context, [impl = impl_.get()] { impl->shut_down(); });
  impl_->thread.join();
}

}  // namespace morvane::standins
