// The embedded server's reading of a client's bytes: request heads, bodies
// (by length and chunked), keep-alive and pipelined requests, refusals on
// the head alone and bodies over the limit. The input is one connection's
// whole conversation; its first byte picks the server that answers it (an
// immediate handler or one that answers later from another thread).

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/http.hpp"
#include "fuzz_input.hpp"
#include "loopback.hpp"

namespace {

namespace http = morvane::core::http;

// Refused on its head: any target that starts "/refuse"; "/fail" makes the
// admission itself fail.
std::optional<http::ServerResponse> admit(const http::ServerRequest& head) {
  if (head.target.starts_with("/fail")) throw std::runtime_error("admission failed");
  if (head.target.starts_with("/refuse")) return http::ServerResponse{403, {}, "refused\n"};
  return std::nullopt;
}

// "/status/<n>" answers with status n (Beast refuses some); anything else
// echoes what the server read.
http::ServerResponse answer(const http::ServerRequest& request) {
  if (request.target.starts_with("/throw")) throw std::runtime_error("handler failed");
  http::ServerResponse response;
  constexpr std::string_view kStatus = "/status/";
  if (request.target.starts_with(kStatus)) {
    const std::string_view digits = std::string_view(request.target).substr(kStatus.size());
    std::from_chars(digits.data(), digits.data() + digits.size(), response.status);
  }
  response.headers = {{"Content-Type", "text/plain"}};
  response.body = request.method + " " + request.target + "\n";
  for (const auto& [name, value] : request.headers) response.body += name + ": " + value + "\n";
  response.body += std::to_string(request.body.size()) + " bytes\n";
  return response;
}

http::ServerOptions options() { return {.admit = &admit, .body_limit = 4096}; }

struct Servers {
  boost::asio::thread_pool later{1};
  http::Server now{http::Handler(&answer), options()};
  http::Server deferred{http::DeferredHandler([this](http::ServerRequest request, http::Respond respond) {
                          // "/drop" leaves the call unanswered: the server answers for it.
                          if (request.target.starts_with("/drop")) return;
                          boost::asio::post(later, [request = std::move(request), respond = std::move(respond)] {
                            try {
                              respond(answer(request));
                            } catch (const std::exception& failure) {
                              respond({500, {}, failure.what()});
                            }
                          });
                        }),
                        options()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never torn down: the servers live as long as the fuzzing process.
  static Servers* servers = new Servers;
  if (size == 0) return 0;
  const http::Server& server = data[0] % 2 == 0 ? servers->now : servers->deferred;
  morvane::fuzz::converse(server.port(), morvane::fuzz::as_text(data + 1, size - 1));
  return 0;
}
