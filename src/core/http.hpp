#pragma once
// HTTP client and a small HTTP server (Boost.Beast; HTTPS through OpenSSL).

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
  timeout,  // the whole-request time-out ran out (connect, send or receive)
  connect,  // the address did not resolve, or the connection was refused or failed
  send,     // any other failure before a whole answer head arrived
  body,     // the answer's head arrived but its body could not be read whole
};

class HttpError : public std::runtime_error {
 public:
  HttpError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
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
  std::string body;  // raw bytes as received

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// One exchange on a fresh connection. `timeout` covers everything from name
// resolution to the last byte of the body. Throws HttpError.
Task<Response> request(Request request, Duration timeout);

// The body as UTF-8 text, decoded by the charset of the Content-Type header
// (UTF-8 when none is named or the label is unknown); malformed sequences
// become U+FFFD. Never fails.
std::string body_text(const Response& response);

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

// An answer, with the faults a test peer may need to script.
struct ServerResponse {
  unsigned status = 200;
  Headers headers;
  std::string body;
  Duration delay{0};                     // wait this long before answering
  bool close_without_answer = false;     // drop the connection instead of answering
  std::optional<std::size_t> cut_body;   // send the head and only this many body bytes, then close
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

// A small HTTP/1.1 server on 127.0.0.1 with its own thread, for the asset
// server and the test peers. Connections are kept alive between requests
// unless an answer is a scripted fault. Port 0 picks a free port. Answers to
// HEAD carry the head only.
class Server {
 public:
  explicit Server(Handler handler, std::uint16_t port = 0);
  explicit Server(DeferredHandler handler, std::uint16_t port = 0);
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
