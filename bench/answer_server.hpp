#pragma once
// A peer for the answer benchmarks: a child process that answers every
// request on 127.0.0.1 with one large answer, made on the fly from a repeated
// block, so that the answer never sits in the measured process's memory and
// the peer costs it no CPU. Make it before any thread starts (it forks).

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/text.hpp"

namespace morvane::bench {

struct Answer {
  std::string content_type;
  std::string block;    // repeated, cut at `bytes`
  std::uint64_t bytes;  // the body's size
  bool chunked;         // without a length, in chunks of one block (as ClickHouse answers)
};

class AnswerServer {
 public:
  explicit AnswerServer(Answer answer) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the answer server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    child_ = fork();
    if (child_ < 0) throw std::runtime_error("the answer server cannot start");
    if (child_ == 0) serve(answer);
    close(listener_);
  }
  ~AnswerServer() {
    kill(child_, SIGTERM);
    waitpid(child_, nullptr, 0);
  }
  AnswerServer(const AnswerServer&) = delete;
  AnswerServer& operator=(const AnswerServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

 private:
  [[noreturn]] void serve(const Answer& answer) {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      if (read_request(connection)) send_answer(connection, answer);
      close(connection);
    }
  }

  // The head, and as many body bytes as it announces.
  static bool read_request(int connection) {
    std::string request;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      const auto got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(got));
      head_end = request.find("\r\n\r\n");
    }
    std::size_t length = 0;
    std::string lower = request.substr(0, head_end);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (const auto at = lower.find("content-length:"); at != std::string::npos) {
      length = std::strtoull(lower.c_str() + at + 15, nullptr, 10);
    }
    std::size_t have = request.size() - head_end - 4;
    while (have < length) {
      const auto got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      have += static_cast<std::size_t>(got);
    }
    return true;
  }

  static bool send_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      const auto sent = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Stops when the client hangs up.
  static void send_answer(int connection, const Answer& answer) {
    std::string head = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nConnection: close\r\n", answer.content_type);
    head +=
        answer.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : fmt::format("Content-Length: {}\r\n\r\n", answer.bytes);
    if (!send_all(connection, head)) return;
    for (std::uint64_t sent = 0; sent < answer.bytes;) {
      const std::string_view piece =
          std::string_view(answer.block)
              .substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(answer.block.size(), answer.bytes - sent)));
      if (answer.chunked && !send_all(connection, fmt::format("{:x}\r\n", piece.size()))) return;
      if (!send_all(connection, piece)) return;
      if (answer.chunked && !send_all(connection, "\r\n")) return;
      sent += piece.size();
    }
    if (answer.chunked) send_all(connection, "0\r\n\r\n");
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  pid_t child_ = -1;
};

// About 1 MiB of a table export as Tally writes it, encoded as UTF-16LE.
inline std::string tally_export_block() {
  std::string xml;
  for (int i = 0; xml.size() < 512 * 1024; ++i) {
    xml += fmt::format(
        "<ROW>\r\n  <F01>{:08x}-1b2c-4d5e-8f90-{:012x}</F01>\r\n  <F02>Party {} &amp; Sons</F02>\r\n"
        "  <F03>\xE2\x82\xB9 {}.50</F03>\r\n  <F04>Caf\xC3\xA9 Mumba\xC3\xAF</F04>\r\n</ROW>\r\n",
        i, i, i, i % 100'000);
  }
  return core::utf8_to_utf16le(xml);
}

inline double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace morvane::bench
