/*
 * Test helpers that stand a scripted HTTP peer in front of the client code. The server's handler
 * calls next() for each request, which hands out answers from a mutex-guarded queue, and texts()
 * decodes the bodies that the server recorded. answer() builds the responses to script, and
 * short_timing() shrinks the client's timeouts and pauses.
 */
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "support/scripted_server.hpp"
#include "support/utf16.hpp"
#include "tally/transport.hpp"

namespace morvane::test {

// A loopback peer that answers each request with the next scripted answer
// (the last one repeats) and decodes what it received from UTF-16LE.
class ScriptedTally {
 public:
  explicit ScriptedTally(std::vector<standins::PeerResponse> answers)
      : answers_(answers.begin(), answers.end()),
        server_([this](const core::http::ServerRequest&) { return next(); }) {}

  std::uint16_t port() const { return server_.port(); }
  tally::TallyAddress address() const { return {"127.0.0.1", port()}; }
  std::vector<core::http::ServerRequest> requests() const { return server_.requests(); }
  std::vector<std::string> texts() const {
    std::vector<std::string> decoded;
    for (const auto& request : requests()) decoded.push_back(test::utf16le_to_utf8(request.body));
    return decoded;
  }

 private:
  standins::PeerResponse next() {
    std::lock_guard lock(mutex_);
    // front() needs at least one element, so the constructor must be given a non-empty list. With
    // answers A and B, the requests get A, B, B and so on.
    standins::PeerResponse answer = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return answer;
  }

  std::mutex mutex_;
  std::deque<standins::PeerResponse> answers_;
  // Declared last so that it is constructed after the mutex and the queue its handler uses, and
  // destroyed before them.
  ScriptedServer server_;
};

inline standins::PeerResponse answer(std::string body, unsigned status = 200) {
  standins::PeerResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
  response.body = std::move(body);
  return response;
}

// Timing short enough for failure paths; no real pauses.
inline core::Timing short_timing() {
  core::Timing timing;
  using std::chrono::milliseconds;
  timing.tally_status_timeout = milliseconds(300);
  timing.tally_small_request_timeout = milliseconds(300);
  timing.tally_large_request_timeout = milliseconds(300);
  timing.tally_retry_pause = milliseconds(1);
  timing.table_pause = milliseconds(0);
  timing.failed_table_pause = milliseconds(0);
  return timing;
}

}  // namespace morvane::test
