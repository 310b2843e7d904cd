#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/http.hpp"
#include "peer_server.hpp"

namespace morvane::test {

// An answer with a status and a body, and no other header.
inline standins::PeerResponse reply(unsigned status, std::string body) {
  standins::PeerResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// A loopback peer that answers every request through a script (faults
// included) and keeps what it received, for assertions on the exact requests.
class ScriptedServer {
 public:
  using Script = standins::PeerHandler;

  explicit ScriptedServer(Script script, std::uint16_t port = 0)
      : script_(std::move(script)),
        server_(
            [this](const core::http::ServerRequest& request) {
              std::lock_guard lock(mutex_);
              received_.push_back(request);
              return script_(request);
            },
            port) {}

  std::string url() const { return server_.url(); }
  std::uint16_t port() const { return server_.port(); }
  std::vector<core::http::ServerRequest> requests() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<core::http::ServerRequest> received_;
  standins::PeerServer server_;  // last: stops before what its handler uses goes away
};

}  // namespace morvane::test
