// Admission: every request is judged on its head, before any body is read.

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <boost/beast/core/string.hpp>

#include "shell/asset_server_parts.hpp"

namespace morvane::shell::serving {
namespace {

// The request's Host when it is one of our own addresses. Only those: a
// page of another site that a DNS name rebinds to 127.0.0.1 sends its own
// name as Host.
std::optional<std::string> own_host(const core::http::ServerRequest& request, std::uint16_t port) {
  if (port == 0) return std::nullopt;  // nothing is ours before the server is up
  std::optional<std::string> host;
  int hosts = 0;
  for (const auto& [name, value] : request.headers) {
    if (!boost::beast::iequals(name, "Host")) continue;
    ++hosts;
    host = value;
  }
  if (hosts != 1) return std::nullopt;
  if (*host != fmt::format("127.0.0.1:{}", port) && *host != fmt::format("localhost:{}", port)) return std::nullopt;
  return host;
}

bool has_body(const core::http::ServerRequest& head) {
  if (head.header("Transfer-Encoding")) return true;
  const std::optional<std::string> length = head.header("Content-Length");
  return length && *length != "0";
}

}  // namespace

std::optional<core::http::ServerResponse> admit(const core::http::ServerRequest& head, std::uint16_t port, bool ipc,
                                                const Sessions& sessions) {
  const std::optional<std::string> host = own_host(head, port);
  if (!host) return text_answer(421, "This server answers only for its own address.\n");
  if (head.method == "GET" || head.method == "HEAD") {
    if (has_body(head)) return text_answer(400, "A GET or HEAD request carries no body.\n");
    return std::nullopt;
  }
  if (ipc && head.method == "POST" && head.target.starts_with(kIpcPrefix)) {
    // Same-origin calls only (the origin keeps out pages of other sites),
    // with the session or the token (which keep out other local programs).
    if (head.header("Origin") != "http://" + *host || !sessions.admit(head, port)) {
      return text_answer(403, "Forbidden.\n");
    }
    return std::nullopt;
  }
  core::http::ServerResponse refusal = text_answer(405, "Method not allowed.\n");
  refusal.headers.emplace_back("Allow", ipc ? "GET, HEAD, POST" : "GET, HEAD");
  return refusal;
}

}  // namespace morvane::shell::serving
