// Tally as a hostile peer: a table export whose answer never ends, sent as
// fast as it is taken, so that the idle time-out never runs out. The import
// stops at its ceilings, rolls the table back and keeps memory bounded.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/command_call.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "tally/tally_standin.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace morvane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using core::Json;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The rows of a few batches of the import and a piece of the answer, a few
// MiB under the sanitizers: well below the 32 MiB that the byte ceiling lets
// through here, so that memory growing with the answer shows.
constexpr double kHeapBoundMib = 24;

// What the heap holds in use. The sanitizer's own count leaves out the
// freed memory it keeps in quarantine, which the resident size would show.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The most the heap held in use while `work` ran, above what it held
// before, sampled every millisecond.
template <class Work>
double peak_heap_growth_mib(Work work) {
  const std::size_t before = heap_in_use();
  std::atomic<std::size_t> peak = before;
  std::atomic<bool> done = false;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), heap_in_use());
      std::this_thread::sleep_for(1ms);
    }
  });
  work();
  done = true;
  sampler.join();
  return static_cast<double>(std::max(peak.load(), heap_in_use()) - before) / (1024.0 * 1024.0);
}

// Tally's XML interface at the configured address: the AlterID probe
// answered, and each table export with three short records, or once
// endless() is called, with records that never end, in chunks.
class ExportPeer {
 public:
  ExportPeer() : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ExportPeer() {
    stopping_ = true;
    // Wakes the blocking accept.
    tcp::socket wake(context_);
    boost::system::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void endless() { endless_ = true; }
  std::uint64_t sent() const { return sent_; }

 private:
  // Records of the three configured fields and `extra` text in a field the
  // table does not ask for, which the import reads past.
  static std::string records(int count, std::size_t extra) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
      text += fmt::format("<F01>g{}</F01><F02>{}</F02><F03>L{}</F03><F04>{}</F04>\r\n", i, i, i,
                          std::string(extra, 'x'));
    }
    return text;
  }

  void serve() {
    while (!stopping_) {
      tcp::socket socket(context_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (!error && !stopping_) answer(socket);
    }
  }

  void answer(tcp::socket& socket) {
    boost::system::error_code error;
    asio::streambuf buffer;
    const std::size_t head_size = asio::read_until(socket, buffer, "\r\n\r\n", error);
    if (error) return;
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + head_size);
    buffer.consume(head_size);
    std::size_t length = 0;
    if (const auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
    if (buffer.size() < length) asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()), error);
    const std::string body(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    const std::string request = core::utf16le_to_utf8(body);

    const auto whole = [&](const std::string& text) {
      asio::write(socket,
                  asio::buffer(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                           "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                           text.size(), text)),
                  error);
    };
    if (request.find("FldAlterMaster") != std::string::npos) return whole("\"5\",\"5\",\r\n");
    if (!endless_) return whole("<ENVELOPE>" + records(3, 0) + "</ENVELOPE>");

    const std::string block = records(500, 200);
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", block.size(), block);
    asio::write(socket, asio::buffer("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n"s),
                error);
    while (!error && !stopping_) sent_ += asio::write(socket, asio::buffer(chunk), error);
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> endless_ = false;
  std::atomic<std::uint64_t> sent_ = 0;
  std::thread thread_;
};

class EndlessTableExport : public ::testing::Test {
 protected:
  EndlessTableExport() {
    tally_.add_company({.name = "Acme Traders"});
    environment_.set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(tally_.port()));
    std::filesystem::create_directories(environment_.work() / "config");
    std::ofstream(environment_.work() / "config" / "tally-export-config.yaml") << fmt::format(R"(settings:
  server: "127.0.0.1"
  port: "{}"
  from_date: "2024-04-01"
  to_date: "2025-03-31"
master:
  - name: mst_ledger
    collection: Ledger
    fields:
      - {{name: guid, field: Guid, type: text}}
      - {{name: alter_id, field: AlterID, type: number}}
      - {{name: name, field: Name, type: text}}
)",
                                                                                               peer_.port());
  }

  // The import's answer for the one table: its "error" or its "count".
  Json import_table() {
    core::out::Capture quiet;
    const Json request = {{"client_id", "c1"}, {"company_name", "Acme Traders"}, {"firm_id", "f1"},
                          {"full_import", true}};
    const auto outcome = environment_.call("import_tally_data", Json{{"request", request}});
    EXPECT_TRUE(outcome.resolved) << outcome.text;
    return Json::parse(outcome.text)["tables"]["master"][0];
  }

  std::string stored_names() {
    SQLite::Database database(environment_.database_file().string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(database, "SELECT group_concat(name, ',') FROM (SELECT name FROM mst_ledger ORDER BY name)");
    query.executeStep();
    return query.getColumn(0).getString();
  }

  test::CommandEnvironment environment_{test::without_pauses()};
  standins::TallyStandin tally_;
  ExportPeer peer_;
};

// Each ceiling ends the endless export with a text that names its setting;
// the whole replacement it began rolls back, so the rows of the import
// before stay, and memory stays within the rows of a few batches.
TEST_F(EndlessTableExport, StopsAtEitherCeilingAndRollsTheTableBack) {
  EXPECT_EQ(import_table()["count"], 3);
  ASSERT_EQ(stored_names(), "L1,L2,L3");
  peer_.endless();

  struct Case {
    const char* label;
    const char* setting;
    const char* value;
    std::string error;
  };
  const Case cases[] = {
      {"the byte ceiling", "MORVANE_TALLY_EXPORT_MAX_BYTES", "33554432",
       "Tally query error: Tally's answer is larger than 33554432 bytes (MORVANE_TALLY_EXPORT_MAX_BYTES)"},
      {"the time ceiling", "MORVANE_TALLY_EXPORT_TIMEOUT", "1",
       "Tally query error: Tally's answer did not end within 1 s (MORVANE_TALLY_EXPORT_TIMEOUT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    environment_.set(c.setting, c.value);
    const std::uint64_t sent_before = peer_.sent();
    const auto started = Clock::now();
    Json table;
    const double heap_growth = peak_heap_growth_mib([&] { table = import_table(); });
    EXPECT_LT(Clock::now() - started, 30s);
    EXPECT_EQ(table["success"], false);
    EXPECT_EQ(table["error"], c.error);
    EXPECT_EQ(stored_names(), "L1,L2,L3");
    EXPECT_GT(peer_.sent() - sent_before, std::uint64_t{1} << 20);
    EXPECT_LT(heap_growth, kHeapBoundMib);
    environment_.set(c.setting, "");
  }
}

}  // namespace
}  // namespace morvane
