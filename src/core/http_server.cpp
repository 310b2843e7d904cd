#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "core/http.hpp"

namespace morvane::core::http {
namespace {

namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A request head longer than this is refused (431) rather than buffered.
constexpr std::uint32_t kHeadLimit = 16 * 1024;
// How long a refused request's unread body is drained before the connection
// closes, so that the client can read the refusal instead of a reset.
constexpr Duration kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kReadChunk = 16 * 1024;

// One client connection: its stream, the timer of the wait for a deferred
// answer, and what eviction needs to know. Reachable by stop().
struct Connection {
  explicit Connection(tcp::socket s) : stream(std::move(s)), pause(stream.get_executor()) {}
  boost::beast::tcp_stream stream;
  asio::steady_timer pause;
  std::optional<ServerResponse> deferred_answer;  // set on the server's thread
  bool idle = true;                               // waiting for (the head of) its next request
  Clock::time_point idle_since = Clock::now();
};

ServerRequest head_of(const bhttp::request_parser<bhttp::string_body>& parser) {
  const auto& message = parser.get();
  ServerRequest request;
  request.method = message.method_string();
  request.target = message.target();
  for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
  return request;
}

ServerResponse text_answer(unsigned status, std::string text) {
  ServerResponse answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  answer.body = std::move(text);
  return answer;
}

ServerResponse failure_answer(std::string text) { return text_answer(500, std::move(text)); }

// Takes the answer's body rather than copying it: answers may be large.
bhttp::response<bhttp::string_body> to_message(ServerResponse answer, unsigned version, bool head_only,
                                               bool keep_alive) {
  bhttp::response<bhttp::string_body> message;
  message.version(version);
  message.result(answer.status);
  for (const auto& [name, value] : answer.headers) message.insert(name, value);
  message.keep_alive(keep_alive);
  // Content-Length tells the whole body, also for HEAD, which leaves it out.
  message.content_length(answer.body.size());
  if (!head_only) message.body() = std::move(answer.body);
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

  Impl(std::variant<Handler, DeferredHandler> h, ServerOptions o) : handler(std::move(h)), options(std::move(o)) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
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

  // Closes the connection that has waited longest for its next request, to
  // make room; false when every connection is busy with a request.
  bool evict_idle() {
    Connection* oldest = nullptr;
    for (Connection* connection : connections) {
      if (connection->idle && (oldest == nullptr || connection->idle_since < oldest->idle_since)) oldest = connection;
    }
    if (oldest == nullptr) return false;
    connections.erase(oldest);
    oldest->stream.close();
    return true;
  }

  Task<void> accept_loop() {
    for (;;) {
      error_code error;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (stopping) co_return;
      if (error) {
        // Say, too many open files: the pending connection stays queued, so
        // accepting again at once would fail again at once. Wait a little,
        // and when descriptors ran out, free the one an idle connection holds.
        if (error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system) {
          evict_idle();
        }
        accept_pause.expires_after(options.accept_retry_pause);
        co_await accept_pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (stopping) co_return;
        continue;
      }
      if (connections.size() >= options.max_connections && !evict_idle()) {
        socket.close(error);  // every connection is busy: turn the newcomer away
        continue;
      }
      auto connection = std::make_unique<Connection>(std::move(socket));
      connections.insert(connection.get());
      asio::co_spawn(context, serve(std::move(connection)), rethrow);
    }
  }

  // Sends an answer that ends the connection; a request whose body was left
  // unread has it drained for a moment, so the client can read the answer.
  Task<void> answer_and_close(Connection& connection, const ServerResponse& answer, unsigned version, bool head_only) {
    auto message = to_message(answer, version, head_only, /*keep_alive=*/false);
    error_code error;
    connection.stream.expires_after(options.idle_timeout);
    co_await bhttp::async_write(connection.stream, message, asio::redirect_error(asio::use_awaitable, error));
    if (error || stopping) co_return;
    connection.stream.socket().shutdown(tcp::socket::shutdown_send, error);
    connection.stream.expires_after(kDrainTime);
    std::string sink(kReadChunk, '\0');
    while (!error && !stopping) {
      co_await connection.stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
    }
  }

  Task<void> serve(std::unique_ptr<Connection> owned) {
    Connection& connection = *owned;
    struct Forget {
      Impl& impl;
      Connection* connection;
      ~Forget() { impl.connections.erase(connection); }
    } forget{*this, &connection};
    if (stopping) co_return;

    boost::beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
      error_code error;
      connection.idle = true;
      connection.idle_since = Clock::now();
      // A fresh connection's head is due within head_timeout of its accept; a
      // kept-alive one may first wait idle_timeout for its next request.
      if (!first && buffer.size() == 0) {
        connection.stream.expires_after(options.idle_timeout);
        const std::size_t got = co_await connection.stream.async_read_some(
            buffer.prepare(kReadChunk), asio::redirect_error(asio::use_awaitable, error));
        if (error) break;
        buffer.commit(got);
      }
      connection.stream.expires_after(options.head_timeout);
      first = false;

      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeadLimit);
      parser.body_limit(boost::none);  // decided below, once the head is admitted
      co_await bhttp::async_read_header(connection.stream, buffer, parser,
                                        asio::redirect_error(asio::use_awaitable, error));
      if (error == bhttp::error::header_limit) {
        co_await answer_and_close(connection, text_answer(431, "Request head too large.\n"), 11, false);
        break;
      }
      if (error) break;  // closed by the client, timed out, or a request we cannot read
      connection.idle = false;
      const unsigned version = parser.get().version();
      const bool head_only = parser.get().method() == bhttp::verb::head;

      ServerRequest request = head_of(parser);
      if (options.admit) {
        std::optional<ServerResponse> refusal;
        try {
          refusal = options.admit(request);
        } catch (const std::exception& failure) {
          refusal = failure_answer(failure.what());
        }
        if (refusal) {
          co_await answer_and_close(connection, *refusal, version, head_only);
          break;
        }
      }
      if (const auto length = parser.content_length(); length && *length > options.body_limit) {
        co_await answer_and_close(connection, too_large_answer, version, head_only);
        break;
      }
      // Many large bodies at once must not take the memory of many: each
      // holds its share of one budget until its answer is sent.
      const std::uint64_t body_bytes = parser.is_done() ? 0 : parser.content_length().value_or(options.body_limit);
      if (body_bytes > options.bodies_in_flight_limit - bodies_in_flight) {
        co_await answer_and_close(connection, busy_answer, version, head_only);
        break;
      }
      struct BodyShare {
        Impl& impl;
        std::uint64_t bytes;
        ~BodyShare() { impl.bodies_in_flight -= bytes; }
      } share{*this, body_bytes};
      bodies_in_flight += body_bytes;
      parser.body_limit(options.body_limit);
      if (!parser.is_done()) {
        connection.stream.expires_after(options.idle_timeout);
        co_await bhttp::async_read(connection.stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
        if (error == bhttp::error::body_limit) {
          co_await answer_and_close(connection, too_large_answer, version, head_only);
          break;
        }
        if (error) break;
      }
      const bool keep_alive = parser.get().keep_alive();
      request.body = std::move(parser.get().body());

      ServerResponse answer;
      if (const auto* now = std::get_if<Handler>(&handler)) {
        answer = answer_now(*now, request);
      } else {
        std::optional<ServerResponse> later = co_await answer_later(connection, std::move(request));
        if (!later) break;
        answer = std::move(*later);
      }
      bhttp::response<bhttp::string_body> message;
      try {
        message = to_message(std::move(answer), version, head_only, keep_alive);
      } catch (const std::exception& failure) {  // say, a status Beast cannot write
        message = to_message(failure_answer(failure.what()), version, head_only, keep_alive);
      }
      connection.stream.expires_after(options.idle_timeout);
      co_await bhttp::async_write(connection.stream, message, asio::redirect_error(asio::use_awaitable, error));
      if (error || message.need_eof()) break;
    }
    error_code ignored;
    connection.stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection.stream.close();
  }

  // Runs on the server's thread. What it closes or cancels wakes each
  // coroutine with an error, so run() returns once they have all ended.
  void shut_down() {
    stopping = true;
    error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    for (Connection* connection : connections) {
      connection->stream.close();
      connection->pause.cancel();
    }
  }

  std::variant<Handler, DeferredHandler> handler;
  const ServerOptions options;
  const ServerResponse too_large_answer =
      text_answer(413, fmt::format("The request body is larger than {} bytes.\n", options.body_limit));
  const ServerResponse busy_answer = [] {
    ServerResponse answer = text_answer(503, "Too many requests are being handled; try again shortly.\n");
    answer.headers.emplace_back("Retry-After", "1");
    return answer;
  }();
  std::uint64_t bodies_in_flight = 0;  // only touched on the server's thread
  // Declared before the context: a coroutine frame destroyed with the context
  // still removes itself from these.
  std::unordered_set<Connection*> connections;
  std::unordered_map<std::uint64_t, Connection*> waiting;  // by request id, for deferred answers
  std::uint64_t next_request_id = 0;
  std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline>(this);
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  asio::steady_timer accept_pause{context};
  std::uint16_t bound_port = 0;
  bool stopping = false;  // only touched on the server's thread
  std::thread thread;
};

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

Server::Server(DeferredHandler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->bound_port; }

std::string Server::url() const { return fmt::format("http://127.0.0.1:{}", impl_->bound_port); }

void Server::stop() {
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->context, [impl = impl_.get()] { impl->shut_down(); });
  impl_->thread.join();
}

}  // namespace morvane::core::http
