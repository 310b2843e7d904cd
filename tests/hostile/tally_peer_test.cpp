// Tally as a hostile peer: a table export whose answer never ends, sent as
// fast as it is taken, so that the idle time-out never runs out. The import
// stops at its ceilings, rolls the table back and keeps memory bounded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/command_call.hpp"
#include "core/out.hpp"
#include "memory_growth.hpp"
#include "raw_peer.hpp"
#include "tally/tally_standin.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using core::Json;
using test::RawPeer;
using Clock = std::chrono::steady_clock;

// The rows of a few batches of the import and a piece of the answer, a few
// MiB under the sanitizers: well below the 32 MiB that the byte ceiling lets
// through here, so that memory growing with the answer shows.
constexpr std::size_t kHeapBound = std::size_t{24} << 20;

// Records of the three configured fields and `extra` text in a field the
// table does not ask for, which the import reads past.
std::string records(int count, std::size_t extra) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += fmt::format("<F01>g{}</F01><F02>{}</F02><F03>L{}</F03><F04>{}</F04>\r\n", i, i, i, std::string(extra, 'x'));
  }
  return text;
}

// Whether a request (sent in UTF-16LE, as the import sends it) holds `ascii`.
bool asks(const std::string& request, std::string_view ascii) {
  std::string wide;
  for (const char c : ascii) wide += {c, '\0'};
  return request.find(wide) != std::string::npos;
}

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
    const Json request = {
        {"client_id", "c1"}, {"company_name", "Acme Traders"}, {"firm_id", "f1"}, {"full_import", true}};
    const auto outcome = environment_.call("import_tally_data", Json{{"request", request}});
    EXPECT_TRUE(outcome.resolved) << outcome.text;
    return Json::parse(outcome.text)["tables"]["master"][0];
  }

  std::string stored_names() {
    SQLite::Database database(environment_.database_file().string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(database,
                            "SELECT group_concat(name, ',') FROM (SELECT name FROM mst_ledger ORDER BY name)");
    query.executeStep();
    return query.getColumn(0).getString();
  }

  test::CommandEnvironment environment_{test::without_pauses()};
  standins::TallyStandin tally_;
  // Tally's XML interface at the configured address: the AlterID probe
  // answered, and each table export with three short records, or once
  // `endless_` is set, with records that never end, in chunks.
  std::atomic<bool> endless_ = false;
  RawPeer peer_{[this](std::size_t, const std::string& request) -> RawPeer::Answer {
    const std::string xml = "text/xml; charset=utf-8";
    if (asks(request, "FldAlterMaster")) return {.body = "\"5\",\"5\",\r\n", .type = xml};
    if (!endless_) return {.body = "<ENVELOPE>" + records(3, 0) + "</ENVELOPE>", .type = xml};
    return {.body = records(500, 200), .endless = true, .type = xml};
  }};
};

// Each ceiling ends the endless export with a text that names its setting;
// the whole replacement it began rolls back, so the rows of the import
// before stay, and memory stays within the rows of a few batches.
TEST_F(EndlessTableExport, StopsAtEitherCeilingAndRollsTheTableBack) {
  EXPECT_EQ(import_table()["count"], 3);
  ASSERT_EQ(stored_names(), "L1,L2,L3");
  endless_ = true;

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
    const std::size_t sent_before = peer_.body_bytes_sent();
    const auto started = Clock::now();
    Json table;
    const std::size_t heap_growth = test::peak_heap_growth([&] { table = import_table(); });
    EXPECT_LT(Clock::now() - started, 30s);
    EXPECT_EQ(table["success"], false);
    EXPECT_EQ(table["error"], c.error);
    EXPECT_EQ(stored_names(), "L1,L2,L3");
    EXPECT_GT(peer_.body_bytes_sent() - sent_before, std::size_t{1} << 20);
    EXPECT_LT(heap_growth, kHeapBound);
    environment_.set(c.setting, "");
  }
}

}  // namespace
}  // namespace morvane
