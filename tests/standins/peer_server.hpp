#pragma once
// The HTTP server of the stand-ins and scripted test peers: a loopback
// HTTP/1.1 server whose answers can carry the faults an outside peer shows
// (a stall, a dropped connection, a cut body). Unlike the product's server it
// sets no limits of its own: a peer takes whatever the client sends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/http.hpp"
#include "core/runtime.hpp"

namespace morvane::standins {

// An answer, with the faults a test may script.
struct PeerResponse {
  unsigned status = 200;
  core::http::Headers headers;
  std::string body;
  core::Duration delay{0};                // wait this long before answering
  bool close_without_answer = false;      // drop the connection instead of answering
  std::optional<std::size_t> cut_body{};  // send the head and only this many body bytes, then close
  core::Duration trickle{0};              // send the head, then the body a byte at a time this far apart, then close
};

using PeerHandler = std::function<PeerResponse(const core::http::ServerRequest&)>;

// Keeps connections alive between requests unless an answer is a fault;
// answers to HEAD carry the head only; a handler's exception is answered 500
// with its text. Port 0 picks a free port.
class PeerServer {
 public:
  explicit PeerServer(PeerHandler handler, std::uint16_t port = 0);
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"
  // Closes every connection, a stalled one included, and returns promptly.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::standins
