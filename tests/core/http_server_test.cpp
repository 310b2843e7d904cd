#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "core/http.hpp"
#include "core/runtime.hpp"

namespace morvane::core::http {
namespace {

using namespace std::chrono_literals;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A raw client connection, to see what the server puts on the wire.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(context_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  void write(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  bhttp::response<bhttp::string_body> read_answer() {
    bhttp::response<bhttp::string_body> answer;
    bhttp::read(socket_, buffer_, answer);
    return answer;
  }

  // Everything until the server closes the connection.
  std::string read_to_end() {
    std::string rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    boost::system::error_code error;
    std::string more;
    asio::read(socket_, asio::dynamic_buffer(more), error);
    EXPECT_EQ(error, asio::error::eof);
    return rest + more;
  }

 private:
  asio::io_context context_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

ServerResponse answer_with(std::string body) {
  ServerResponse answer;
  answer.body = std::move(body);
  return answer;
}

TEST(HttpServer, KeepsAConnectionAliveUntilTheClientClosesIt) {
  std::atomic<int> calls = 0;
  Server server([&](const ServerRequest& request) {
    ++calls;
    return answer_with("answer to " + request.target);
  });
  EXPECT_NE(server.port(), 0);
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));

  RawClient client(server.port());
  client.write("GET /one HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto first = client.read_answer();
  EXPECT_EQ(first.result_int(), 200u);
  EXPECT_EQ(first.body(), "answer to /one");
  EXPECT_TRUE(first.keep_alive());

  client.write("POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  const auto second = client.read_answer();
  EXPECT_EQ(second.body(), "answer to /two");
  EXPECT_FALSE(second.keep_alive());
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_EQ(calls, 2);
}

TEST(HttpServer, CutBodyAnnouncesTheWholeLengthAndSendsOnlyThePrefix) {
  ServerResponse cut = answer_with("0123456789");
  cut.headers = {{"X-Kind", "cut"}};
  cut.cut_body = 4;
  Server server([&](const ServerRequest&) { return cut; });
  RawClient client(server.port());
  client.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string wire = client.read_to_end();
  EXPECT_NE(wire.find("Content-Length: 10\r\n"), std::string::npos) << wire;
  EXPECT_NE(wire.find("X-Kind: cut\r\n"), std::string::npos) << wire;
  EXPECT_TRUE(wire.ends_with("\r\n\r\n0123")) << wire;
}

TEST(HttpServer, HandlerExceptionAnswers500WithItsText) {
  Server server([](const ServerRequest&) -> ServerResponse { throw std::runtime_error("handler broke"); });
  Runtime runtime{1};
  const Response response = runtime.run(request(Request{"GET", server.url(), {}, ""}, 5s));
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.body, "handler broke");
}

TEST(HttpServer, DelayHoldsOnlyItsOwnConnection) {
  std::promise<void> slow_arrived;
  Server server([&](const ServerRequest& request) {
    ServerResponse answer = answer_with(request.target);
    if (request.target == "/slow") {
      answer.delay = 30s;
      slow_arrived.set_value();
    }
    return answer;
  });
  Runtime runtime{2};
  auto slow = asio::co_spawn(runtime.executor(), request(Request{"GET", server.url() + "/slow", {}, ""}, 60s),
                             asio::use_future);
  ASSERT_EQ(slow_arrived.get_future().wait_for(5s), std::future_status::ready);

  const auto started = Clock::now();
  const Response fast = runtime.run(request(Request{"GET", server.url() + "/fast", {}, ""}, 5s));
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(fast.body, "/fast");

  // Stopping drops the delayed connection: its client sees no answer.
  server.stop();
  try {
    slow.get();
    ADD_FAILURE() << "the delayed request got an answer";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::send);
  }
}

TEST(HttpServer, StopReturnsPromptlyWhileAConnectionIsStalled) {
  std::promise<void> arrived;
  Server server([&](const ServerRequest&) {
    arrived.set_value();
    ServerResponse answer;
    answer.delay = 60s;
    return answer;
  });
  RawClient idle(server.port());  // connected, never sends; accepted before the other
  RawClient stalled(server.port());
  stalled.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(arrived.get_future().wait_for(5s), std::future_status::ready);

  const auto started = Clock::now();
  server.stop();
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_EQ(stalled.read_to_end(), "");
  EXPECT_EQ(idle.read_to_end(), "");
  server.stop();  // a second stop, and the destructor's, do nothing
}

}  // namespace
}  // namespace morvane::core::http
