// The HTTP client's reading of a peer's answer, as every answer of Tally,
// the analytics server and the AI service arrives: status line, headers,
// a body by length, chunked or until the close, its character set decoded
// to UTF-8, and the cap on an answer's size. A peer on 127.0.0.1 reads each
// request's head and sends the input (after its first byte) as the whole
// answer, then closes. The first byte picks the method and whether the
// answer is capped.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "fuzz_input.hpp"
#include "loopback.hpp"

namespace {

using namespace morvane;

// Answers each connection with the current input, one at a time.
class RawPeer {
 public:
  RawPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  std::uint16_t port() const { return port_; }

  void set_answer(std::string answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The request's head, then the answer whatever the request was.
      std::string head;
      char chunk[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        head.append(chunk, static_cast<std::size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      fuzz::send_all(fd, answer);
      ::shutdown(fd, SHUT_WR);
      // Until the client is done with the connection.
      for (ssize_t n = 1; n > 0 || (n < 0 && errno == EINTR);) n = ::recv(fd, chunk, sizeof chunk, 0);
      ::close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never torn down: they live as long as the fuzzing process.
  static RawPeer* peer = new RawPeer;
  static core::Runtime* runtime = new core::Runtime(1);
  if (size == 0) return 0;
  peer->set_answer(std::string(fuzz::as_text(data + 1, size - 1)));
  core::http::Request request;
  request.method = data[0] & 1 ? "HEAD" : "POST";
  request.url = "http://127.0.0.1:" + std::to_string(peer->port()) + "/";
  request.body = "SELECT 1";
  const std::optional<std::uint64_t> cap = data[0] & 2 ? std::optional<std::uint64_t>(64) : std::nullopt;
  try {
    static_cast<void>(runtime->run(core::http::request(std::move(request), std::chrono::seconds(8), cap)));
  } catch (const core::http::HttpError&) {
    // No answer: the callers turn each kind into their own text.
  }
  return 0;
}
