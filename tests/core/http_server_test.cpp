/*
 * Runs a real server on the loopback interface and checks what its clients see: answers, refusals,
 * closed connections and the time these take. Where framing or closing matters the client is a
 * bare socket sending hand-written bytes; two tests go through the project's own client coroutine
 * on a Runtime. Handlers run on the server's thread, so what they record reaches the test body
 * through an atomic, a mutex or a promise. State that a handler captures is declared before its
 * server and so outlives it.
 */
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/http.hpp"
#include "core/runtime.hpp"

namespace morvane::core::http {
namespace {

using namespace std::chrono_literals;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A raw client connection, to see what the server puts on the wire. Reads
// give up after 10 s, so a server that never answers fails the test rather
// than hanging it.
class RawClient {
 public:
  // The kernel finishes the TCP handshake from the listen queue, so a constructed client is not
  // yet proof that the server has accepted it. Tests that depend on an accept wait for an answer
  // or for the handler to be reached.
  explicit RawClient(std::uint16_t port) : socket_(context_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  void write(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // A read may take more bytes off the socket than this one answer needs. They stay in buffer_ for
  // the next call or for read_to_end(), so both must use the same buffer. A broken connection or a
  // malformed answer throws, which fails the test.
  bhttp::response<bhttp::string_body> read_answer() {
    bhttp::response<bhttp::string_body> answer;
    bhttp::read(socket_, buffer_, answer);
    return answer;
  }

  // Everything until the server closes the connection.
  std::string read_to_end() {
    // Surplus bytes left by an earlier read_answer() come first; otherwise a stray second answer
    // already in the buffer would go unnoticed. They are copied and not consumed, so this belongs
    // after the last read_answer().
    std::string rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    boost::system::error_code error;
    std::string more;
    // Without a completion condition the read goes on until an error ends it. The expected one is
    // eof, an orderly close; a connection reset fails the check even if the bytes are right.
    asio::read(socket_, asio::dynamic_buffer(more), error);
    EXPECT_EQ(error, asio::error::eof) << error.message();
    return rest + more;
  }

 private:
  // Declared before socket_, which is built on it and has to be destroyed first.
  asio::io_context context_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// Leaves the status at its default, which reaches the client as 200; callers that refuse a request
// set it afterwards.
ServerResponse answer_with(std::string body) {
  ServerResponse answer;
  answer.body = std::move(body);
  return answer;
}

// Only announces the body: callers append the bytes themselves, or leave them out to see what the
// server does on the head alone. `extra` is put in as it stands, so it must be whole header lines,
// each with its own "\r\n".
std::string post_head(const std::string& target, std::uint64_t length, const std::string& extra = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "Content-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

TEST(HttpServer, KeepsAConnectionAliveUntilTheClientClosesIt) {
  // Atomic because the handler counts on the server's thread while the test body reads it.
  std::atomic<int> calls = 0;
  Server server([&](const ServerRequest& request) {
    ++calls;
    return answer_with("answer to " + request.target);
  });
  // No port was asked for, so the real one has to be known as soon as the constructor returns; the
  // clients below connect to it at once.
  EXPECT_NE(server.port(), 0);
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));

  RawClient client(server.port());
  client.write("GET /one HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto first = client.read_answer();
  EXPECT_EQ(first.result_int(), 200u);
  EXPECT_EQ(first.body(), "answer to /one");
  EXPECT_TRUE(first.keep_alive());

  // The request asks for a close, so the answer has to announce it and the server has to carry it
  // out, with nothing sent after the answer. That this request is answered at all shows the first
  // one left the connection open.
  client.write("POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  const auto second = client.read_answer();
  EXPECT_EQ(second.body(), "answer to /two");
  EXPECT_FALSE(second.keep_alive());
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_EQ(calls, 2);
}

TEST(HttpServer, HandlerExceptionAnswers500WithItsText) {
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void, which is no handler.
  Server server([](const ServerRequest&) -> ServerResponse { throw std::runtime_error("handler broke"); });
  Runtime runtime{1};
  const Response response = runtime.run(request(Request{"GET", server.url(), {}, ""}, 5s));
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.body, "handler broke");
}

TEST(HttpServer, AdmissionDecidesOnTheHeadBeforeAnyBodyIsRead) {
  std::mutex mutex;
  std::vector<std::string> admitted_bodies;
  ServerOptions options;
  // Returning nullopt lets the request go on to the handler; returning a response refuses it with
  // that response, and the handler is not called.
  options.admit = [](const ServerRequest& head) -> std::optional<ServerResponse> {
    EXPECT_TRUE(head.body.empty());
    if (head.header("X-Key") == "open sesame") return std::nullopt;
    ServerResponse refusal = answer_with("no key\n");
    refusal.status = 403;
    return refusal;
  };
  Server server(
      [&](const ServerRequest& request) {
        std::lock_guard lock(mutex);
        admitted_bodies.push_back(request.body);
        return answer_with("done");
      },
      options);

  // A refused request is answered as soon as its head is in, though it
  // announces 60 MB that never come.
  RawClient refused(server.port());
  refused.write(post_head("/ipc/x", 60'000'000));
  const auto refusal = refused.read_answer();
  EXPECT_EQ(refusal.result_int(), 403u);
  EXPECT_EQ(refusal.body(), "no key\n");
  // The announced body was not read, so the connection cannot carry another request: whatever came
  // next would count as part of those 60 MB.
  EXPECT_FALSE(refusal.keep_alive());

  RawClient admitted(server.port());
  // Head and body go out in one write, so the body may already have arrived when admission runs.
  // Even then the callback must see it empty.
  admitted.write(post_head("/ipc/x", 5, "X-Key: open sesame\r\n") + "hello");
  EXPECT_EQ(admitted.read_answer().body(), "done");
  // The handler fills this vector on the server's thread, hence the lock. A single entry shows
  // that the refused request did not reach the handler.
  std::lock_guard lock(mutex);
  EXPECT_EQ(admitted_bodies, std::vector<std::string>{"hello"});
}

TEST(HttpServer, ABodyOverTheLimitIsAnswered413) {
  ServerOptions options;
  options.body_limit = 1024;
  Server server([](const ServerRequest& request) { return answer_with(std::to_string(request.body.size())); }, options);
  struct Case {
    const char* label;
    std::string request;
    unsigned status;
  };
  const std::string chunk(700, 'c');
  // 2bc is hexadecimal for 700. The first chunk fits in 1024 bytes and the second makes 1400, so
  // the limit has to be checked as the body grows, since no length is announced.
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2bc\r\n" + chunk +
                              "\r\n2bc\r\n" + chunk + "\r\n0\r\n\r\n";
  // 1025 and 1024 stand on either side of the limit, which is itself allowed. The 1025 bytes are
  // not sent, so that 413 can only come from the announced length.
  const Case cases[] = {
      {"announced, and never sent", post_head("/", 1025), 413},
      {"chunked, growing past it", chunked, 413},
      {"exactly the limit", post_head("/", 1024) + std::string(1024, 'b'), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawClient client(server.port());
    client.write(c.request);
    const auto answer = client.read_answer();
    EXPECT_EQ(answer.result_int(), c.status);
    if (c.status == 413) {
      EXPECT_EQ(answer.body(), "The request body is larger than 1024 bytes.\n");
    }
  }
}

TEST(HttpServer, BodiesInFlightShareOneBudget) {
  ServerOptions options;
  options.body_limit = 1024;
  // Room for one body of 1000 bytes and 536 more. While the first is held, a second 1000 does not
  // fit but 500 does. A chunked body is charged the full body_limit of 1024, so even one byte sent
  // that way is refused.
  options.bodies_in_flight_limit = 1536;
  std::promise<Respond> held;
  Server server(DeferredHandler([&](ServerRequest request, Respond respond) {
                  // Parks the callback with the test body, which keeps the request unanswered and
                  // its 1000 bytes charged. A promise can be set once, so only one client may ask
                  // for /hold.
                  if (request.target == "/hold") return held.set_value(std::move(respond));
                  respond(answer_with(std::to_string(request.body.size())));
                }),
                options);
  const std::string body(1000, 'b');

  RawClient holding(server.port());
  holding.write(post_head("/hold", body.size()) + body);
  auto future = held.get_future();
  // Waiting with a limit before get() turns a request that never arrives into a failed test
  // instead of a hang. Once it is ready, the budget is known to be in use.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  Respond answer_held = future.get();

  struct Case {
    const char* label;
    std::string request;
    unsigned status;
    std::string body;
  };
  // These run one after another and each is answered before the next starts, so only the held body
  // counts against them.
  const Case while_held[] = {
      {"a body past what is left", post_head("/", body.size()) + body, 503,
       "Too many requests are being handled; try again shortly.\n"},
      {"a body of unannounced length, counted at the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nc\r\n0\r\n\r\n", 503,
       "Too many requests are being handled; try again shortly.\n"},
      {"a body within what is left", post_head("/", 500) + std::string(500, 'b'), 200, "500"},
      {"no body", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200, "0"},
  };
  for (const Case& c : while_held) {
    SCOPED_TRACE(c.label);
    RawClient client(server.port());
    client.write(c.request);
    const auto answer = client.read_answer();
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_EQ(answer.body(), c.body);
  }

  // Called from the test's thread, not the server's: a deferred answer may come from elsewhere.
  answer_held(answer_with("held"));
  EXPECT_EQ(holding.read_answer().body(), "held");
  // Another 1000 bytes would make 2000 against the 1536 if the held body were still charged, so a
  // plain answer proves its share was returned.
  RawClient after(server.port());
  after.write(post_head("/", body.size()) + body);
  EXPECT_EQ(after.read_answer().body(), "1000") << "an answered body gives its share back";
}

TEST(HttpServer, SilentSlowAndIdleConnectionsAreClosedAtTheirDeadlines) {
  ServerOptions options;
  // Half the idle time, so that a kept-alive connection closed by the head deadline would show up
  // as closed too early.
  options.head_timeout = 300ms;
  options.idle_timeout = 600ms;
  Server server([](const ServerRequest&) { return answer_with("ok"); }, options);

  RawClient silent(server.port());
  RawClient slow(server.port());
  slow.write("GET / HTTP/1.1\r\nHo");  // a head that never ends
  RawClient kept(server.port());
  kept.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept.read_answer().body(), "ok");
  // Taken once the answer is read, when the server's idle clock may already be running. The check
  // below therefore asks for 500 ms and not the full 600.
  const auto idle_from = Clock::now();

  EXPECT_EQ(silent.read_to_end(), "");
  EXPECT_EQ(slow.read_to_end(), "");
  EXPECT_EQ(kept.read_to_end(), "");
  EXPECT_GE(Clock::now() - idle_from, 500ms) << "a kept-alive connection has the longer idle time";
}

TEST(HttpServer, AFullServerMakesRoomByClosingTheConnectionIdleLongest) {
  ServerOptions options;
  options.max_connections = 3;
  Server server([](const ServerRequest& request) { return answer_with(request.target); }, options);

  RawClient oldest(server.port());
  RawClient second(server.port());
  // Connections are accepted in the order they queued, so an answer here shows that `oldest`,
  // which sends nothing, has been accepted too. Connecting alone would not settle which one has
  // been idle longest.
  second.write("GET /second HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(second.read_answer().body(), "/second");  // all three accepted, in this order
  RawClient third(server.port());
  third.write("GET /third HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(third.read_answer().body(), "/third");

  // The fourth connection where three are allowed. It has to be served, and the room has to come
  // from `oldest`, the one that has been silent from the start.
  RawClient newcomer(server.port());
  newcomer.write("GET /newcomer HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(newcomer.read_answer().body(), "/newcomer");
  EXPECT_EQ(oldest.read_to_end(), "");
}

TEST(HttpServer, WhenEveryConnectionIsBusyANewcomerIsTurnedAway) {
  ServerOptions options;
  options.max_connections = 1;
  std::promise<void> arrived;
  std::optional<Respond> pending;
  Server server(DeferredHandler([&](ServerRequest, Respond respond) {
                  pending = std::move(respond);  // on the server's thread; answered below
                  // Set after `pending` is filled: the promise hands that write over to the test's
                  // thread, which later calls it without a lock.
                  arrived.set_value();
                }),
                options);
  RawClient busy(server.port());
  busy.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // From here the only slot is known to hold a request in progress, which may not be closed to
  // make room. A newcomer arriving earlier might find the connection merely idle.
  ASSERT_EQ(arrived.get_future().wait_for(5s), std::future_status::ready);

  RawClient newcomer(server.port());
  EXPECT_EQ(newcomer.read_to_end(), "");
  (*pending)(answer_with("late"));
  EXPECT_EQ(busy.read_answer().body(), "late");
}

TEST(HttpServer, ADeferredAnswerHoldsOnlyItsOwnConnection) {
  std::promise<void> slow_arrived;
  std::optional<Respond> slow_answer;
  Server server(DeferredHandler([&](ServerRequest request, Respond respond) {
    if (request.target == "/slow") {
      slow_answer = std::move(respond);  // never called: only stop() ends it
      slow_arrived.set_value();
      return;
    }
    respond(answer_with(request.target));
  }));
  Runtime runtime{2};
  // Starts the request without waiting for it. Its 60 s limit lies far beyond the test's length,
  // so the error expected below comes from the stop and not from a timeout.
  auto slow = asio::co_spawn(runtime.executor(), request(Request{"GET", server.url() + "/slow", {}, ""}, 60s),
                             asio::use_future);
  ASSERT_EQ(slow_arrived.get_future().wait_for(5s), std::future_status::ready);

  const Response fast = runtime.run(request(Request{"GET", server.url() + "/fast", {}, ""}, 5s));
  EXPECT_EQ(fast.body, "/fast");

  // Stopping drops the waiting connection: its client sees no answer.
  server.stop();
  try {
    slow.get();
    ADD_FAILURE() << "the waiting request got an answer";
  } catch (const HttpError& error) {
    // The kind matters: the client has to report a broken exchange.
    EXPECT_EQ(error.kind(), ErrorKind::send);
  }
}

TEST(HttpServer, StopReturnsPromptlyWhileAConnectionIsStalled) {
  std::promise<void> arrived;
  // Holds the callback without ever calling it, so the request is still unanswered when the server
  // is stopped.
  std::optional<Respond> kept;
  Server server(DeferredHandler([&](ServerRequest, Respond respond) {
    kept = std::move(respond);
    arrived.set_value();
  }));
  RawClient idle(server.port());  // connected, never sends; accepted before the other
  RawClient stalled(server.port());
  stalled.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(arrived.get_future().wait_for(5s), std::future_status::ready);

  // stop() has to end both a connection waiting for its handler and one that has sent nothing,
  // without waiting for either to finish.
  const auto started = Clock::now();
  server.stop();
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_EQ(stalled.read_to_end(), "");
  EXPECT_EQ(idle.read_to_end(), "");
  server.stop();  // a second stop, and the destructor's, do nothing
}

// User and system time of the whole process, so it covers the server's thread as well as the
// test's. 1 s and 250000 µs make 1.25.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The descriptor of this process's socket listening on `port`.
int listening_socket(std::uint16_t port) {
  // The scan's own directory handle is listed here too. It is no socket, so getsockopt fails on it
  // and it is passed over like other files.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in address{};
    socklen_t address_size = sizeof address;
    // Accepted connections share the server's local port, so the port alone would not do:
    // SO_ACCEPTCONN is 1 only for the listening socket. The port is stored in network byte order,
    // hence ntohs.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 1 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) == 0 &&
        ntohs(address.sin_port) == port) {
      return fd;
    }
  }
  throw std::runtime_error("no listening socket");
}

TEST(HttpServer, AFailingAcceptIsRetriedAfterAPauseInsteadOfAtOnce) {
  Server server([](const ServerRequest&) { return answer_with("ok"); });
  // Connected and answered before the listener is broken, because no new client can be accepted
  // after that.
  RawClient warm(server.port());
  warm.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(warm.read_answer().body(), "ok");

  // A listening socket shut for reading fails every accept at once, as one
  // does while the process is out of descriptors (which a sanitizer build
  // cannot live through in-process).
  const int listener = listening_socket(server.port());
  // The descriptor belongs to the server, so it is shut down but not closed here.
  ASSERT_EQ(::shutdown(listener, SHUT_RD), 0);
  // Lets the first failures pass, so that the measured second shows only the steady state.
  std::this_thread::sleep_for(200ms);
  const double before = cpu_seconds();
  std::this_thread::sleep_for(1s);
  // A thread retrying without a pause would burn close to one CPU second in this time; 0.3 leaves
  // room for ordinary work.
  EXPECT_LT(cpu_seconds() - before, 0.3) << "the server spins on its failed accepts";

  // Its connections are still served meanwhile, and a stop still ends it.
  warm.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(warm.read_answer().body(), "ok");
  const auto started = Clock::now();
  server.stop();
  EXPECT_LT(Clock::now() - started, 1s);
}

}  // namespace
}  // namespace morvane::core::http
