#pragma once
// A loopback HTTP/1.1 peer with the faults the stand-ins' server cannot send:
// an answer whose body never ends, and a peer that takes a request and never
// answers it.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <sys/socket.h>

#include <fmt/format.h>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/completion_condition.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "core/http.hpp"

namespace morvane::test {

class RawPeer {
 public:
  struct Answer {
    unsigned status = 200;
    std::string body{};
    // The body never ends: `body` (or 64 KiB of "x" when it is empty) sent
    // again and again, a chunk each time, for as long as the client reads (up
    // to kEndlessCeiling).
    bool endless = false;
    // No answer at all: the connection is held until the client gives up.
    bool silent = false;
    // The Content-Type header, when not empty.
    std::string type{};
  };
  // Decides on request `index` (from 0), given its head and body as they came.
  using Script = std::function<Answer(std::size_t index, const std::string& request)>;

  // Where an endless body stops after all, so that a client without a cap
  // fails its test instead of exhausting the machine.
  static constexpr std::size_t kEndlessCeiling = std::size_t{512} << 20;

  explicit RawPeer(Script script)
      : script_(std::move(script)),
        acceptor_(context_, {boost::asio::ip::address_v4::loopback(), 0}),
        thread_([this] { serve(); }) {}

  ~RawPeer() {
    stopping_ = true;
    {
      std::lock_guard lock(mutex_);
      if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
    }
    // Wakes the accept.
    boost::system::error_code ignored;
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket wake(context);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::size_t requests() const { return requests_; }
  // The body bytes of every answer so far.
  std::size_t body_bytes_sent() const { return body_bytes_; }

 private:
  using tcp = boost::asio::ip::tcp;

  void serve() {
    for (;;) {
      tcp::socket socket(context_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (stopping_) return;
      if (error) continue;
      {
        std::lock_guard lock(mutex_);
        current_ = socket.native_handle();
      }
      handle(socket);
      std::lock_guard lock(mutex_);
      current_ = -1;
    }
  }

  static std::size_t content_length(std::string_view head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lower.substr(at + 17));
  }

  void handle(tcp::socket& socket) {
    boost::system::error_code error;
    boost::asio::streambuf buffer;
    const std::size_t head_size = boost::asio::read_until(socket, buffer, "\r\n\r\n", error);
    if (error) return;
    const auto text = [&buffer] {
      return std::string(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
    };
    // The whole request is read, so that closing the connection never drops
    // unread bytes (which would reset it under the answer).
    const std::size_t length = content_length(text().substr(0, head_size));
    if (buffer.size() < head_size + length) {
      boost::asio::read(socket, buffer, boost::asio::transfer_exactly(head_size + length - buffer.size()), error);
      if (error) return;
    }
    const Answer answer = script_(requests_++, text());

    if (answer.silent) {
      char byte = 0;
      socket.read_some(boost::asio::buffer(&byte, 1), error);  // until the client closes
      return;
    }
    const std::string status = "HTTP/1.1 " + core::http::status_line(answer.status) + "\r\nConnection: close\r\n" +
                               (answer.type.empty() ? "" : "Content-Type: " + answer.type + "\r\n");
    if (!answer.endless) {
      boost::asio::write(socket,
                         boost::asio::buffer(status + "Content-Length: " + std::to_string(answer.body.size()) +
                                             "\r\n\r\n" + answer.body),
                         error);
      body_bytes_ += answer.body.size();
      return;
    }
    boost::asio::write(socket, boost::asio::buffer(status + "Transfer-Encoding: chunked\r\n\r\n"), error);
    const std::string block = answer.body.empty() ? std::string(std::size_t{64} << 10, 'x') : answer.body;
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", block.size(), block);
    for (std::size_t sent = 0; !error && !stopping_ && sent < kEndlessCeiling; sent += block.size()) {
      boost::asio::write(socket, boost::asio::buffer(chunk), error);
      if (!error) body_bytes_ += block.size();
    }
  }

  Script script_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> requests_{0};
  std::atomic<std::size_t> body_bytes_{0};
  std::mutex mutex_;
  int current_ = -1;  // the connection being served, for the destructor to end
  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;  // last: starts once everything it uses is ready
};

}  // namespace morvane::test
