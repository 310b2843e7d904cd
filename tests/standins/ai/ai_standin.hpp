#pragma once
// A stand-in for the AI messages service (POST /v1/messages) on loopback.
//
// Like the service it refuses a request without the right key in both
// x-api-key and "Authorization: Bearer", without anthropic-version 2023-06-01,
// or whose body is not a messages request, each with the service's error
// object ({"type":"error","error":{"type":...,"message":...}}). A request it
// takes gets the next scripted reply, or else a short commentary made from a
// template and the figures in the request's prompt (no model is asked).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "peer_server.hpp"

namespace morvane::standins {

class AiStandin {
 public:
  // One scripted answer to a request the stand-in takes.
  struct Reply {
    unsigned status = 200;
    std::string body;
    core::Duration delay{0};

    // A message whose content is one text block per text, in order.
    static Reply text_blocks(const std::vector<std::string>& texts);
    // The service's error object with that status.
    static Reply error(unsigned status, std::string_view type, std::string_view message);
    // A message whose first content block has no text (a tool call), though a
    // later one has.
    static Reply without_text();
    // Any body, as it stands.
    static Reply raw(unsigned status, std::string body);
    // The same reply, sent only after `pause`.
    Reply slowed(core::Duration pause) const;
  };

  // A request as it arrived, headers in the order sent.
  struct Received {
    std::string method;
    std::string target;
    core::http::Headers headers;
    std::string body;
  };

  // Takes only `api_key`. Port 0 picks a free port.
  explicit AiStandin(std::string api_key, std::uint16_t port = 0);
  ~AiStandin();
  AiStandin(const AiStandin&) = delete;
  AiStandin& operator=(const AiStandin&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>": the service's address, without /v1/messages
  void stop();

  // The next request taken gets `reply`, after any scripted before it.
  void script(Reply reply);
  // Every request received, refused ones included, in arrival order.
  std::vector<Received> requests() const;

 private:
  PeerResponse handle(const core::http::ServerRequest& request);

  const std::string api_key_;
  mutable std::mutex mutex_;
  std::deque<Reply> script_;
  std::vector<Received> requests_;
  std::size_t answered_ = 0;
  // Last, so that it stops before the state it reads goes away.
  PeerServer server_;
};

// The demo's commentary on the prompt of a messages request: its section, its
// company and the largest figures of its data.
std::string template_commentary(std::string_view prompt);

}  // namespace morvane::standins
