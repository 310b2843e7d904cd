#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "peer_server.hpp"

namespace morvane::core::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// U+FFFD as UTF-8.
const std::string kBad = "\xEF\xBF\xBD";

class HttpClient : public ::testing::Test {
 protected:
  Response send(Request request, Duration timeout = 60s) {
    return runtime.run(http::request(std::move(request), timeout));
  }

  HttpError failure_of(Request request, Duration timeout = 60s) {
    try {
      send(std::move(request), timeout);
    } catch (const HttpError& error) {
      return error;
    }
    ADD_FAILURE() << "expected an HttpError";
    return HttpError(ErrorKind::send, "none");
  }

  Runtime runtime{2};
};

// A port with a bound socket that never listens: connecting is refused, and
// no other test can take the port meanwhile.
class RefusingPort {
 public:
  RefusingPort() : socket_(context_) {
    socket_.open(tcp::v4());
    socket_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  asio::io_context context_;
  tcp::socket socket_;
};

// Sends the head at once, then one body byte every 20 ms: no single read
// waits long, only the exchange as a whole does.
class TricklingPeer {
 public:
  TricklingPeer() : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~TricklingPeer() { thread_.join(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    tcp::socket socket(context_);
    acceptor_.accept(socket);
    boost::system::error_code error;
    asio::streambuf request;
    asio::read_until(socket, request, "\r\n\r\n", error);
    asio::write(socket, asio::buffer("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"s), error);
    for (int sent = 0; sent < 1000 && !error; ++sent) {
      std::this_thread::sleep_for(20ms);
      asio::write(socket, asio::buffer("x"s), error);
    }
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST_F(HttpClient, RoundTripCarriesHeadersAndBodiesBothWays) {
  std::mutex mutex;
  std::optional<ServerRequest> seen;
  Server server([&](const ServerRequest& request) {
    std::lock_guard lock(mutex);
    seen = request;
    ServerResponse answer;
    answer.status = 201;
    answer.headers = {{"X-Reply", "yes"}, {"Content-Type", "text/plain; charset=utf-8"}};
    answer.body = "pong";
    return answer;
  });

  const Response response = send(Request{
      "POST", server.url() + "/echo?x=1&y=%20", {{"X-Token", "abc"}, {"X-Multi", "1"}, {"X-Multi", "2"}}, "ping"});
  EXPECT_EQ(response.status, 201u);
  EXPECT_EQ(response.header("x-reply"), "yes");
  EXPECT_EQ(response.header("CONTENT-LENGTH"), "4");
  EXPECT_EQ(response.header("X-Missing"), std::nullopt);
  EXPECT_EQ(response.body, "pong");

  std::lock_guard lock(mutex);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->method, "POST");
  EXPECT_EQ(seen->target, "/echo?x=1&y=%20");
  EXPECT_EQ(seen->header("x-token"), "abc");
  EXPECT_EQ(seen->header("X-Multi"), "1");  // the first of repeated headers
  EXPECT_EQ(seen->header("user-agent"), "MorvaneHub/0.1");
  EXPECT_EQ(seen->header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(seen->header("Content-Length"), "4");
  EXPECT_EQ(seen->body, "ping");
}

TEST_F(HttpClient, BodiesOfMegabytesPassBothWays) {
  // Larger than Beast's default limits (1 MB for requests, 8 MB for answers).
  const std::string upload(9'000'000, 'u');
  const std::string download(9'000'000, 'd');
  std::atomic<std::size_t> received = 0;
  Server server([&](const ServerRequest& request) {
    received = request.body == upload ? request.body.size() : 0;
    ServerResponse answer;
    answer.body = download;
    return answer;
  });
  const Response response = send(Request{"POST", server.url(), {}, upload});
  EXPECT_EQ(response.status, 200u);
  EXPECT_TRUE(response.body == download);
  EXPECT_EQ(received, upload.size());
}

// Taken in pieces, an answer's text arrives whole, in order, without being
// held whole; the time its taker spends does not count against the idle
// time-out.
TEST_F(HttpClient, AnswersTakenInPiecesArriveWholeAndTheTakersTimeIsNotCounted) {
  std::string download;
  for (int i = 0; download.size() < 5'000'000; ++i) download += "line " + std::to_string(i) + " \u00E9\n";
  Server server([&](const ServerRequest&) {
    ServerResponse answer;
    answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    answer.body = download;
    return answer;
  });
  std::string text;
  std::size_t pieces = 0;
  const auto take = [&](std::string_view piece) -> Task<void> {
    text.append(piece);
    ++pieces;
    co_await sleep_for(300ms);
  };
  const Response response =
      runtime.run(http::request(Request{"GET", server.url(), {}, {}}, IdleTimeouts{1s, 100ms}, TextPieces(take)));
  EXPECT_EQ(response.status, 200u);
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(text == download);
  // Several pieces, each taken for longer than the idle time-out.
  EXPECT_GE(pieces, 4u);
}

TEST_F(HttpClient, ExchangeFailuresAreToldApartByKind) {
  standins::PeerResponse stall;
  stall.body = "late";
  stall.delay = 3s;
  standins::PeerResponse dropped;
  dropped.close_without_answer = true;
  standins::PeerResponse cut;
  cut.body = "0123456789";
  cut.cut_body = 4;

  struct Case {
    const char* label;
    standins::PeerResponse answer;
    ErrorKind kind;
    std::string message;  // the text after the URL part, or the whole text
  };
  const Case cases[] = {
      {"stalled past the time-out", stall, ErrorKind::timeout, "operation timed out"},
      {"dropped before the head", dropped, ErrorKind::send, "connection closed before an answer arrived"},
      {"body cut short", cut, ErrorKind::body, "error reading response body: partial message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    standins::PeerServer server([&](const ServerRequest&) { return c.answer; });
    const auto started = Clock::now();
    const HttpError error = failure_of(Request{"GET", server.url() + "/x", {}, ""}, 200ms);
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(error.kind(), c.kind);
    if (c.kind == ErrorKind::body) {
      EXPECT_EQ(error.what(), c.message);
    } else {
      EXPECT_EQ(error.what(), "error sending request for url (" + server.url() + "/x): " + c.message);
    }
  }
}

TEST_F(HttpClient, TimeOutCoversABodyThatKeepsTrickling) {
  TricklingPeer peer;
  const auto started = Clock::now();
  const HttpError error =
      failure_of(Request{"GET", "http://127.0.0.1:" + std::to_string(peer.port()) + "/", {}, ""}, 400ms);
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(error.kind(), ErrorKind::timeout);
  EXPECT_STREQ(error.what(), "error reading response body: operation timed out");
}

TEST_F(HttpClient, ConnectionFailuresAreToldApartByKind) {
  RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  Server plain([](const ServerRequest&) { return ServerResponse{}; });
  struct Case {
    const char* label;
    std::string url;
    ErrorKind kind;
    std::string message_start;
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + port + "/path", ErrorKind::connect,
       "error sending request for url (http://127.0.0.1:" + port + "/path): Connection refused"},
      // Credentials in the URL never reach a message.
      {"refused, with credentials", "http://user:secret@127.0.0.1:" + port, ErrorKind::connect,
       "error sending request for url (http://127.0.0.1:" + port + "/): Connection refused"},
      {"unknown host", "http://no-such-host.invalid/", ErrorKind::connect,
       "error sending request for url (http://no-such-host.invalid/): "},
      {"TLS to a plain HTTP port", "https://127.0.0.1:" + std::to_string(plain.port()) + "/", ErrorKind::connect,
       "error sending request for url (https://127.0.0.1:" + std::to_string(plain.port()) +
           "/): TLS handshake failed: "},
      {"not a URL", "no scheme here", ErrorKind::send, "error building request: invalid URL"},
      {"other scheme", "ftp://127.0.0.1/", ErrorKind::send, "error building request: unsupported URL scheme ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpError error = failure_of(Request{"GET", c.url, {{"Authorization", basic_authorization("u", "pw")}}, ""});
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_THAT(error.what(), StartsWith(c.message_start));
    EXPECT_THAT(error.what(), Not(HasSubstr("secret")));
    EXPECT_THAT(error.what(), Not(HasSubstr(basic_authorization("u", "pw").substr(6))));
  }
}

TEST_F(HttpClient, BodiesAreDecodedAsTheyArrive) {
  // Far more than one read, with no charset named: zero bytes tell UTF-16.
  std::string text;
  while (text.size() < 3'000'000) text += "<ROW><F01>Caf\xC3\xA9 \xE2\x82\xB9 \xF0\x9F\x98\x80</F01></ROW>\r\n";
  const std::string utf16 = utf8_to_utf16le(text);
  struct Case {
    const char* label;
    std::optional<std::string> content_type;
  };
  const Case cases[] = {
      {"no header", std::nullopt}, {"no charset", "text/xml"}, {"declared", "text/xml; charset=utf-16"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Server server([&](const ServerRequest&) {
      ServerResponse answer;
      if (c.content_type) answer.headers = {{"Content-Type", *c.content_type}};
      answer.body = utf16;
      return answer;
    });
    EXPECT_TRUE(send(Request{"GET", server.url(), {}, ""}).body == text);
  }
}

// Answers of tens of megabytes read whole decode on a thread beside the
// reading: the text comes whole and in order, and an answer cut short fails
// as any other, its decoding stopped.
TEST_F(HttpClient, LargeAnswersDecodeBesideTheReadingWholeOrCutShort) {
  std::string text;
  for (int i = 0; text.size() < 12'000'000; ++i) {
    text += "<F01>" + std::to_string(i) + " Caf\xC3\xA9 \xE2\x82\xB9 \xF0\x9F\x98\x80</F01>\r\n";
  }
  const std::string utf16 = utf8_to_utf16le(text);
  standins::PeerResponse whole;
  whole.headers = {{"Content-Type", "text/xml; charset=utf-16"}};
  whole.body = utf16;
  standins::PeerResponse cut = whole;
  cut.cut_body = utf16.size() / 2 + 1;

  standins::PeerServer server([&](const ServerRequest& request) { return request.target == "/cut" ? cut : whole; });
  EXPECT_TRUE(send(Request{"GET", server.url() + "/whole", {}, ""}).body == text);
  const HttpError error = failure_of(Request{"GET", server.url() + "/cut", {}, ""});
  EXPECT_EQ(error.kind(), ErrorKind::body);
  EXPECT_STREQ(error.what(), "error reading response body: partial message");
}

// Streams an answer of unknown length, 1 MiB a chunk, until the client stops
// reading or 256 MiB have gone out.
class EndlessPeer {
 public:
  EndlessPeer() : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessPeer() { thread_.join(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
  // Waits for the peer to stop.
  std::size_t sent() {
    thread_.join();
    thread_ = std::thread([] {});
    return sent_;
  }

 private:
  void serve() {
    tcp::socket socket(context_);
    acceptor_.accept(socket);
    boost::system::error_code error;
    asio::streambuf request;
    asio::read_until(socket, request, "\r\n\r\n", error);
    asio::write(socket, asio::buffer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"s), error);
    const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
    while (!error && sent_ < (std::size_t{256} << 20)) sent_ += asio::write(socket, asio::buffer(chunk), error);
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::size_t sent_ = 0;
};

TEST_F(HttpClient, AnswersOverTheCapAreRefusedUnread) {
  Server server([](const ServerRequest& request) {
    ServerResponse answer;
    answer.status = 202;
    answer.body = std::string(std::stoul(request.target.substr(1)), 'x');
    return answer;
  });
  EXPECT_EQ(runtime.run(http::request(Request{"GET", server.url() + "/1000", {}, ""}, 10s, 1000)).body.size(), 1000u);
  // The announced length alone is over the cap; the answer's status is known all the same.
  const std::function<Response(Request)> senders[] = {
      [&](Request request) { return runtime.run(http::request(std::move(request), 10s, 1000)); },
      [&](Request request) {
        return runtime.run(http::request(std::move(request), IdleTimeouts{10s, 10s}, 1000));
      },
  };
  for (const auto& send_capped : senders) {
    try {
      send_capped(Request{"GET", server.url() + "/1001", {}, ""});
      ADD_FAILURE() << "expected an HttpError";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::payload_too_large);
      EXPECT_STREQ(error.what(), "error reading response body: payload too large (more than 1000 bytes)");
      EXPECT_EQ(error.status(), 202u);
    }
  }

  EndlessPeer endless;
  try {
    runtime.run(http::request(Request{"GET", endless.url(), {}, ""}, 10s, 1 << 20));
    ADD_FAILURE() << "expected an HttpError";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::payload_too_large);
    EXPECT_EQ(error.status(), 200u);
  }
  // The client hung up at the cap; only what the sockets buffer went out after it.
  EXPECT_LT(endless.sent(), std::size_t{64} << 20);
}

// Under idle time-outs an answer that keeps coming is still held to the
// whole exchange's limit, whether the peer is slow or the taker of its
// pieces keeps the reading waiting; and to a cap on its body.
TEST_F(HttpClient, AnAnswerThatKeepsComingMeetsTheWholeLimitAndTheCap) {
  const auto fails = [&](const std::string& url, const TextPieces& taker, std::optional<std::uint64_t> cap) {
    const auto started = Clock::now();
    try {
      runtime.run(http::request(Request{"GET", url, {}, ""}, IdleTimeouts{1s, 1s, 400ms}, taker, cap));
      ADD_FAILURE() << "expected an HttpError";
      return HttpError(ErrorKind::send, "none");
    } catch (const HttpError& error) {
      EXPECT_LT(Clock::now() - started, 2s);
      return error;
    }
  };
  const auto any_taker = [](std::string_view) -> Task<void> { co_return; };
  {
    SCOPED_TRACE("a peer a byte at a time, never silent for the idle time-out");
    TricklingPeer peer;
    const auto started = Clock::now();
    const HttpError error = fails("http://127.0.0.1:" + std::to_string(peer.port()) + "/", any_taker, std::nullopt);
    EXPECT_GE(Clock::now() - started, 400ms);
    EXPECT_EQ(error.kind(), ErrorKind::time_limit);
    EXPECT_STREQ(error.what(), "error reading response: the exchange's time limit ran out");
  }
  {
    SCOPED_TRACE("a fast peer and a taker that keeps the reading waiting");
    EndlessPeer peer;
    const auto slow_taker = [](std::string_view) -> Task<void> { co_await sleep_for(100ms); };
    EXPECT_EQ(fails(peer.url(), slow_taker, std::nullopt).kind(), ErrorKind::time_limit);
  }
  {
    SCOPED_TRACE("a fast peer past the cap");
    EndlessPeer peer;
    const HttpError error = fails(peer.url(), any_taker, 1 << 20);
    EXPECT_EQ(error.kind(), ErrorKind::payload_too_large);
    EXPECT_STREQ(error.what(), "error reading response body: payload too large (more than 1048576 bytes)");
    EXPECT_LT(peer.sent(), std::size_t{64} << 20);
  }
}

TEST(HttpClientText, StatusLineGivesTheStandardPhrase) {
  const std::pair<unsigned, std::string> cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {500, "500 Internal Server Error"},
      {103, "103 Early Hints"},
      {418, "418 I'm a teapot"},
      {425, "425 Too Early"},
      {499, "499 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {1000, "1000 <unknown status code>"},
  };
  for (const auto& [status, expected] : cases) EXPECT_EQ(status_line(status), expected);
}

TEST(HttpClientText, BasicAuthorizationIsBase64OfUserColonPassword) {
  EXPECT_EQ(basic_authorization("user", "pass"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(basic_authorization("a", ""), "Basic YTo=");
  EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
  EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

}  // namespace
}  // namespace morvane::core::http
