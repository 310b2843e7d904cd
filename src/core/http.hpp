#pragma once
// HTTP client and a small HTTP server (Boost.Beast; HTTPS through OpenSSL).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime.hpp"

namespace morvane::core::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What went wrong with an exchange, as callers need to tell it apart.
enum class ErrorKind {
  timeout,            // a time-out ran out (connect, send or receive)
  connect,            // the address did not resolve, or the connection was refused or failed
  send,               // any other failure before a whole answer head arrived
  body,               // the answer's head arrived but its body could not be read whole
  payload_too_large,  // the answer's body is larger than the caller takes
  time_limit,         // the answer kept coming, but not within the whole exchange's limit (IdleTimeouts::whole)
};

class HttpError : public std::runtime_error {
 public:
  HttpError(ErrorKind kind, const std::string& message, std::optional<unsigned> status = std::nullopt)
      : std::runtime_error(message), kind_(kind), status_(status) {}
  ErrorKind kind() const { return kind_; }
  // The answer's status, for a failure after its head arrived
  // (payload_too_large): callers for whom the status alone tells enough need
  // not read a body over their cap.
  std::optional<unsigned> status() const { return status_; }

 private:
  ErrorKind kind_;
  std::optional<unsigned> status_;
};

struct Request {
  std::string method = "GET";
  std::string url;  // http://host:port/path?query or https://...
  Headers headers;
  std::string body;
};

struct Response {
  unsigned status = 0;
  Headers headers;
  // The body as UTF-8 text, decoded as it arrived (see core::TextDecoder): by
  // a byte-order mark, else the charset of the Content-Type header, else as
  // UTF-16 when its zero bytes show it, else UTF-8. Malformed sequences
  // become U+FFFD.
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// One exchange on a fresh connection. `timeout` covers everything from name
// resolution to the last byte of the body. An answer whose body has more than
// `max_body` bytes is not read further: it fails as payload_too_large.
// Throws HttpError.
Task<Response> request(Request request, Duration timeout, std::optional<std::uint64_t> max_body = std::nullopt);

// The time-outs of an exchange whose answer may take long to come whole but
// keeps coming: name resolution, connection and sending the request within
// `sending`; then the answer's head within `idle` of the request's end, and
// each later wait for more of its body within `idle` too; both fail as
// timeout. However steadily the answer keeps coming, the whole exchange ends
// within `whole` of the call, a taker's waits for its pieces included: an
// answer not whole by then fails as time_limit.
struct IdleTimeouts {
  Duration sending;
  Duration idle;
  Duration whole = Duration::max();
};

// request() under IdleTimeouts instead of one time-out for everything.
Task<Response> request(Request request, IdleTimeouts timeouts, std::optional<std::uint64_t> max_body = std::nullopt);

// Takes an answer's body text a piece at a time, as it arrives (decoded as
// Response::body describes). Reading waits while a piece's task runs, and
// that wait does not count against the idle time-out.
using TextPieces = std::function<Task<void>(std::string_view piece)>;

// request() under IdleTimeouts, the answer's body going to `pieces` instead
// of Response::body, which stays empty. A failure after some pieces throws as
// request() does, a body of more than `max_body` bytes as payload_too_large.
Task<Response> request(Request request, IdleTimeouts timeouts, TextPieces pieces,
                       std::optional<std::uint64_t> max_body = std::nullopt);

// "Basic " and the Base64 of "user:password".
std::string basic_authorization(std::string_view user, std::string_view password);

// "404 Not Found"; a code without a standard phrase gives "<code> <unknown status code>".
std::string status_line(unsigned status);

// A request as a server sees it.
struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// An answer.
struct ServerResponse {
  unsigned status = 200;
  Headers headers;
  std::string body;
};

using Handler = std::function<ServerResponse(const ServerRequest&)>;

// Answers one request of a DeferredHandler: call it once, from any thread, now
// or later; further calls do nothing. When every copy is dropped without a
// call, the client gets a 500. Calls after the server has stopped do nothing.
using Respond = std::function<void(ServerResponse)>;

// A handler that may answer later, say when a task on another thread ends. The
// connection waits without holding the server's thread, so other requests are
// answered meanwhile.
using DeferredHandler = std::function<void(ServerRequest, Respond)>;

// Decides on a request from its head alone (`body` still empty), before any
// of its body is read. None admits it; an answer refuses it: the answer is
// sent at once and the connection closed, its body never read.
using Admission = std::function<std::optional<ServerResponse>(const ServerRequest& head)>;

struct ServerOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  Admission admit{};       // none: every request is admitted
  // An admitted request's body may be this long; a longer one is answered 413.
  std::uint64_t body_limit = std::uint64_t{64} << 20;
  // The bodies being read or waiting for their answer may take this many
  // bytes together (a body of unannounced length counts as body_limit); a
  // request that would pass it is answered 503 from its head.
  std::uint64_t bodies_in_flight_limit = std::uint64_t{128} << 20;
  // A fresh connection has this long for its first request's head, and every
  // later head this long from its first byte.
  Duration head_timeout = std::chrono::seconds(10);
  // A kept-alive connection may wait this long for its next request; a
  // request's body, and the client's taking of an answer, must each be done
  // within it too.
  Duration idle_timeout = std::chrono::seconds(30);
  // Past this many connections, the one that has waited longest for its
  // next request is closed to make room (a newcomer is turned away only
  // when every connection is busy).
  std::size_t max_connections = 256;
  // After a failed accept (say, too many open files) the server waits this
  // long before it accepts again, rather than spinning on the pending
  // connection.
  Duration accept_retry_pause = std::chrono::milliseconds(100);
};

// A small HTTP/1.1 server on 127.0.0.1 with its own thread, for the asset
// server and the hosted service's stand-in. Connections are kept alive between
// requests. Answers to HEAD carry the head only.
class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  explicit Server(DeferredHandler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string url() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::core::http
