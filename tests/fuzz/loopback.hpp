#pragma once
// Sends a fuzz input to a server on 127.0.0.1 as one client's whole
// conversation: the bytes, then the end of sending; then reads every answer
// until the server closes. A server that keeps the connection open past the
// wait is a finding of its own: the run stops there.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace morvane::fuzz {

inline constexpr int kAnswerWaitSeconds = 8;

// Sends what it can of `bytes`: a peer that closes early ends the sending,
// which is an answer too, not a finding.
inline void send_all(int fd, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

inline std::string converse(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  timeval wait{kAnswerWaitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timer signal may interrupt the connect, which then goes on
  // without us: wait for its outcome.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    pollfd done{fd, POLLOUT, 0};
    int error = errno;
    socklen_t length = sizeof error;
    if (error == EINTR) {
      while (::poll(&done, 1, kAnswerWaitSeconds * 1000) < 0 && errno == EINTR) {
      }
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error != 0) {
      std::fprintf(stderr, "connect: %s\n", std::strerror(error));
      std::abort();
    }
  }
  // The server may answer and close before it has read everything (a
  // refusal): a failed send then is an answer too, not a finding.
  send_all(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      answer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::fprintf(stderr, "the server kept the connection open for %d s after the request ended\n",
                   kAnswerWaitSeconds);
      std::abort();
    }
    break;  // closed, or reset after a refusal
  }
  ::close(fd);
  return answer;
}

}  // namespace morvane::fuzz
