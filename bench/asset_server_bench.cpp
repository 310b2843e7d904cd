// The asset server under a crowd of idle local connections: 1,000 connections
// that send nothing, then one page request. Goals: the request is answered
// within twice the time it takes without the crowd, and the idle crowd keeps
// no core busy (the process's CPU time over a few idle seconds). Then 30
// uploads of 63 MB each without the token: refused on their heads, so the
// memory stays where it was.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "report.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_server.hpp"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using morvane::bench::Better;
using morvane::bench::report_goal;

constexpr int kIdleConnections = 1000;
constexpr int kSamples = 201;
constexpr int kUploads = 30;
// Only announced in the Content-Length (66,060,288 bytes); an upload sends 8 MiB of it at most.
constexpr std::uint64_t kUploadSize = 63ull << 20;

// User plus system time of all threads of the process, so the server's work counts along with the
// benchmark's own. The total runs from the process's start: only the difference between two calls
// tells anything.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

tcp::socket connect(asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const timeval limit{.tv_sec = 20, .tv_usec = 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return socket;
}

// Blocks until one whole response has arrived, body included, and throws when the connection
// fails. Bytes read past that response go with the local buffer, so a socket serves for one call.
unsigned ask(tcp::socket& socket, const std::string& request) {
  asio::write(socket, asio::buffer(request));
  boost::beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> answer;
  bhttp::read(socket, buffer, answer);
  return answer.result_int();
}

// The median time of one page request on a fresh connection, in ms.
double page_request_ms(asio::io_context& io, std::uint16_t port, const std::string& host) {
  std::vector<double> times;
  for (int i = 0; i < kSamples; ++i) {
    // The clock starts before the connect, so any wait to be accepted beside the crowd counts.
    const auto started = Clock::now();
    tcp::socket socket = connect(io, port);
    if (ask(socket, "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n") != 200) {
      throw std::runtime_error("the page request failed");
    }
    // Taken while the socket is still open: closing it is not part of the sample.
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  return morvane::bench::median(std::move(times));
}

}  // namespace

int main() {
  // 1,000 connections need more descriptors than the usual soft limit.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Capped at the hard limit, which an unprivileged process cannot exceed. The check below wants
  // 2,100: the server runs in this process, so each idle connection costs a descriptor at both
  // ends, with 100 to spare.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2 * kIdleConnections + 100) {
    std::fprintf(stderr, "cannot raise the descriptor limit to %d\n", 2 * kIdleConnections + 100);
    return 1;
  }

  const morvane::shell::AppContext context = morvane::shell::generate_app_context();
  morvane::shell::AssetServer server(context, [](std::string, std::string, auto reply) { reply(true, "{}"); });
  const std::string host = server.origin().substr(std::string("http://").size());
  const auto port = static_cast<std::uint16_t>(std::stoi(host.substr(host.rfind(':') + 1)));
  asio::io_context io;

  page_request_ms(io, port, host);  // warm-up
  const double normal = page_request_ms(io, port, host);
  fmt::print("page request, no other connections: {:.2f} ms (median of {})\n", normal, kSamples);

  std::vector<tcp::socket> idle;
  for (int i = 0; i < kIdleConnections; ++i) idle.push_back(connect(io, port));
  // Time for the server to take in the whole crowd before the timing starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double crowded = page_request_ms(io, port, host);
  fmt::print("page request beside {} idle connections: {:.2f} ms\n", kIdleConnections, crowded);
  report_goal("page request beside 1,000 idle connections, against none", crowded / normal, Better::lower, 2.0, "x");

  const double before = cpu_seconds();
  const auto idle_from = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Divided by the time that really passed, as a sleep may overrun: 0.15 s of CPU over 3 s is
  // 0.05, reported as 5 %. The crowd must stay open until this reading.
  const double busy = (cpu_seconds() - before) / std::chrono::duration<double>(Clock::now() - idle_from).count();
  report_goal("CPU while 1,000 connections idle", busy * 100, Better::lower, 5.0, " % of a core");
  idle.clear();

  // Uploads without the token: each sends its head and starts its body.
  morvane::bench::reset_peak_resident();
  const double resident = morvane::bench::resident_mib();
  // Shared by all upload threads, since the client's memory counts in the same resident figure:
  // one copy each would add 30 MiB.
  const std::string chunk(1 << 20, 'x');
  std::vector<std::thread> uploads;
  std::atomic<int> refused = 0;
  for (int i = 0; i < kUploads; ++i) {
    // The captured references stay valid because main joins every thread before its locals go.
    uploads.emplace_back([&] {
      asio::io_context own;
      tcp::socket socket = connect(own, port);
      const std::string head = fmt::format(
          "POST /ipc/run_query HTTP/1.1\r\nHost: {}\r\nOrigin: http://{}\r\nContent-Type: application/json\r\n"
          "Content-Length: {}\r\n\r\n",
          host, host, kUploadSize);
      boost::system::error_code error;
      asio::write(socket, asio::buffer(head), error);
      // A server that refuses on the head may close while the body is still being written, so a
      // failed write just ends the loop.
      for (int sent = 0; sent < 8 && !error; ++sent) asio::write(socket, asio::buffer(chunk), error);
      boost::beast::flat_buffer buffer;
      bhttp::response<bhttp::string_body> answer;
      // Sets the error anew, so a 403 that arrived before a failed write still counts.
      bhttp::read(socket, buffer, answer, error);
      if (!error && answer.result_int() == 403) ++refused;
    });
  }
  for (auto& upload : uploads) upload.join();
  fmt::print("{} of {} uploads without the token refused\n", refused.load(), kUploads);
  // Growth is the highest resident size since the reset, less the size before the uploads, so even
  // a brief bulge shows.
  report_goal("30 uploads of 63 MB without the token: resident growth", morvane::bench::peak_resident_mib() - resident,
              Better::lower, 16.0, " MiB");
  morvane::bench::print_peak_memory();
  return 0;
}
