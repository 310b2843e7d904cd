#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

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

// One client connection: its socket and the timer of a scripted delay (or of
// the wait for a deferred answer), both reachable by stop().
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), pause(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer pause;
  std::optional<ServerResponse> deferred_answer;  // set on the server's thread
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
  // Content-Length always tells the whole body, also when it is then cut or,
  // for HEAD, left out.
  message.content_length(answer.body.size());
  if (request.method() != bhttp::verb::head) {
    message.body() = answer.cut_body ? answer.body.substr(0, *answer.cut_body) : answer.body;
  }
  return message;
}

ServerResponse answer_now(const Handler& handler, const ServerRequest& request) {
  try {
    return handler(request);
  } catch (const std::exception& failure) {
    return failure_answer(failure.what());
  } catch (...) {
    return failure_answer("unknown error");
  }
}

// Nothing may vanish in a detached coroutine: an escaped exception ends run().
void rethrow(std::exception_ptr error) {
  if (error) std::rethrow_exception(error);
}

}  // namespace

struct Server::Impl {
  // Lets a Respond outlive the server: it reaches the server's thread while
  // the server exists, and nothing afterwards.
  struct Lifeline {
    explicit Lifeline(Impl* i) : impl(i) {}
    std::mutex mutex;
    Impl* impl;  // null once the server is going away

    void deliver(std::uint64_t id, ServerResponse answer) {
      std::lock_guard lock(mutex);
      if (impl == nullptr) return;
      asio::post(impl->context, [target = impl, id, answer = std::move(answer)]() mutable {
        target->complete(id, std::move(answer));
      });
    }
  };

  // Shared by the copies of one Respond: the first call answers, and dropping
  // them all unanswered answers with a failure rather than leaving the client
  // waiting until the server stops.
  struct Reply {
    Reply(std::shared_ptr<Lifeline> l, std::uint64_t i) : lifeline(std::move(l)), id(i) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
      if (!sent) lifeline->deliver(id, failure_answer("the request was dropped without an answer"));
    }
    void send(ServerResponse answer) {
      if (!sent.exchange(true)) lifeline->deliver(id, std::move(answer));
    }
    std::shared_ptr<Lifeline> lifeline;
    std::uint64_t id;
    std::atomic<bool> sent{false};
  };

  Impl(std::variant<Handler, DeferredHandler> h, std::uint16_t port) : handler(std::move(h)) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    bound_port = acceptor.local_endpoint().port();
    asio::co_spawn(context, accept_loop(), rethrow);
    thread = std::thread([this] { context.run(); });
  }

  ~Impl() {
    std::lock_guard lock(lifeline->mutex);
    lifeline->impl = nullptr;
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // On the server's thread: a deferred answer arrives for request `id`, whose
  // connection may be gone already.
  void complete(std::uint64_t id, ServerResponse answer) {
    const auto waiter = waiting.find(id);
    if (waiter == waiting.end()) return;
    waiter->second->deferred_answer = std::move(answer);
    waiter->second->pause.cancel();
  }

  // Hands the request to the deferred handler and waits for its Respond,
  // leaving the thread free for other connections. Gives nothing when the
  // server stops first.
  Task<std::optional<ServerResponse>> answer_later(Connection& connection, ServerRequest request) {
    const std::uint64_t id = next_request_id++;
    waiting.emplace(id, &connection);
    struct Forget {
      Impl& impl;
      std::uint64_t id;
      ~Forget() { impl.waiting.erase(id); }
    } forget{*this, id};

    auto reply = std::make_shared<Reply>(lifeline, id);
    try {
      std::get<DeferredHandler>(handler)(std::move(request),
                                         [reply](ServerResponse answer) { reply->send(std::move(answer)); });
    } catch (const std::exception& failure) {
      reply->send(failure_answer(failure.what()));
    } catch (...) {
      reply->send(failure_answer("unknown error"));
    }
    reply.reset();

    while (!connection.deferred_answer && !stopping) {
      error_code ignored;
      connection.pause.expires_at(asio::steady_timer::time_point::max());
      co_await connection.pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::optional<ServerResponse> answer = std::move(connection.deferred_answer);
    connection.deferred_answer.reset();
    co_return answer;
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
      if (const auto* now = std::get_if<Handler>(&handler)) {
        answer = answer_now(*now, to_server_request(request));
      } else {
        std::optional<ServerResponse> later = co_await answer_later(connection, to_server_request(request));
        if (!later) break;
        answer = std::move(*later);
      }
      bhttp::response<bhttp::string_body> message;
      try {
        message = to_message(answer, request);
      } catch (const std::exception& failure) {  // say, a status Beast cannot write
        answer = failure_answer(failure.what());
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

  std::variant<Handler, DeferredHandler> handler;
  // Declared before the context: a coroutine frame destroyed with the context
  // still removes itself from these.
  std::unordered_set<Connection*> connections;
  std::unordered_map<std::uint64_t, Connection*> waiting;  // by request id, for deferred answers
  std::uint64_t next_request_id = 0;
  std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline>(this);
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  std::uint16_t bound_port = 0;
  bool stopping = false;  // only touched on the server's thread
  std::thread thread;
};

Server::Server(Handler handler, std::uint16_t port) : impl_(std::make_unique<Impl>(std::move(handler), port)) {}

Server::Server(DeferredHandler handler, std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(handler), port)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->bound_port; }

std::string Server::url() const { return fmt::format("http://127.0.0.1:{}", impl_->bound_port); }

void Server::stop() {
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->context, [impl = impl_.get()] { impl->shut_down(); });
  impl_->thread.join();
}

}  // namespace morvane::core::http
