// A hostile analytics server: answers that never end, error texts of many
// megabytes, a server that takes a request and never answers. Each command
// answers with a clear error within its limit, and its memory stays bounded.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/analytics_standin.hpp"
#include "app/command_call.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "hostile/memory_growth.hpp"
#include "hostile/raw_peer.hpp"
#include "store/sync_status.hpp"
#include "store/tables.hpp"
#include "support/scripted_server.hpp"
#include "tally/config.hpp"

namespace morvane {
namespace {

using core::Json;
using namespace std::chrono_literals;
using test::CommandEnvironment;
using test::MemoryGrowth;
using test::RawPeer;
using test::rejects;
using test::resolves;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Every cap in these cases is 1 MiB or less (the settings set it so, or it is
// fixed that small). What a command holds beside its answer (read buffers,
// threads, the sanitizer's bookkeeping) stays well below this; an answer
// read without a cap runs to hundreds of MiB before its time-out.
constexpr std::size_t kMemoryBound = std::size_t{64} << 20;

// An error text larger than the 4 KiB a message carries, yet under every cap
// set here, so that the whole of it arrives.
const std::string kHugeError(std::size_t{600} << 10, 'e');
// What a message carries of it.
const std::string kCutError = std::string(core::kPeerTextBytes, 'e') + " \xE2\x80\xA6 (cut at 4 KiB)";

Json ids() { return {{"clientId", "c"}, {"firmId", "f"}}; }

// The server's answer to the availability test.
RawPeer::Answer ok() { return {200, "Ok.\n"}; }

// Answers the availability test, then everything else as `later`.
RawPeer::Script after_probe(RawPeer::Answer later) {
  return [later](std::size_t, const std::string& request) { return request.starts_with("GET ") ? ok() : later; };
}

const char* const kExportConfig = R"(settings:
  server: "127.0.0.1"
master:
  - name: mst_a
    collection: Group
    fields: [{name: guid, field: Guid, type: text}, {name: name, field: Name, type: text}]
  - name: mst_b
    collection: Ledger
    fields: [{name: guid, field: Guid, type: text}, {name: name, field: Name, type: text}]
  - name: mst_c
    collection: Unit
    fields: [{name: guid, field: Guid, type: text}, {name: name, field: Name, type: text}]
transaction: []
)";

class AnalyticsPeer : public ::testing::Test {
 protected:
  static core::Timing short_timing() {
    core::Timing timing = test::without_pauses();
    timing.analytics_request_timeout = 1s;
    return timing;
  }

  // Three configured tables with a row each for c/f, all pending, as after
  // an import.
  void import_three_tables() {
    std::filesystem::create_directories(environment.work() / "config");
    std::ofstream(environment.work() / "config" / "tally-export-config.yaml") << kExportConfig;
    const Json document = tally::parse_tally_config(kExportConfig).document;
    auto pool = environment.runtime().run(environment.services().store.get_db_pool());
    auto lock = environment.runtime().run(pool.lock());
    store::create_tables(lock.pool(), document);
    for (const char* table : {"mst_a", "mst_b", "mst_c"}) {
      lock.pool().execute(std::string("INSERT INTO ") + table + " VALUES ('f', 'c', 'g1', 'Cash')");
      store::update_sync_status(lock.pool(), table, "c", "f", store::kStatusPending, std::nullopt, std::nullopt,
                                core::system_clock()());
    }
  }

  // table name -> [sync_status, error_message], through get_sync_status.
  std::map<std::string, std::pair<std::string, Json>> statuses() {
    const auto answer = environment.call("get_sync_status", ids());
    EXPECT_TRUE(answer.resolved) << answer.text;
    std::map<std::string, std::pair<std::string, Json>> found;
    const Json parsed = Json::parse(answer.text);
    for (const auto& row : parsed["tables"]) {
      found[row["table_name"]] = {row["sync_status"], row["error_message"]};
    }
    return found;
  }

  CommandEnvironment environment{short_timing()};
};

// The availability test looks at the status only: an endless body neither
// hides a server that answers nor gets read.
TEST_F(AnalyticsPeer, TheAvailabilityTestReadsNoBody) {
  for (const unsigned status : {200u, 401u}) {
    RawPeer server([status](std::size_t, const std::string&) { return RawPeer::Answer{status, "", true}; });
    environment.set("CLICKHOUSE_URL", server.url());
    const MemoryGrowth memory;
    const auto online = status == 200 ? R"({"message":"ClickHouse is online","success":true})"
                                      : R"({"message":"ClickHouse is offline","success":false})";
    EXPECT_EQ(environment.call("check_clickhouse_status"), resolves(online));
    EXPECT_LT(memory.peak(), kMemoryBound);
  }
}

// A read-back whose answer never ends is refused at its cap, naming the setting.
TEST_F(AnalyticsPeer, AnEndlessReadBackIsRefusedAtItsCap) {
  RawPeer server(after_probe({200, "", true}));
  environment.set("CLICKHOUSE_URL", server.url());
  environment.set("MORVANE_READ_BACK_MAX_BYTES", "1000000");
  const MemoryGrowth memory;
  core::out::Capture quiet;
  EXPECT_EQ(environment.call("get_trial_balance_data", ids()),
            resolves(R"({"success":false,"message":"Failed to query ClickHouse: Failed to read ClickHouse )"
                     R"x(response: ClickHouse's answer is larger than 1000000 bytes (MORVANE_READ_BACK_MAX_BYTES)",)x"
                     R"("data":null})"));
  EXPECT_LT(memory.peak(), kMemoryBound);
  // The client hung up at the cap; only what the sockets buffer went out after it.
  EXPECT_LT(server.body_bytes_sent(), std::size_t{64} << 20);

  environment.set("MORVANE_READ_BACK_MAX_BYTES", "0");
  EXPECT_EQ(environment.call("get_trial_balance_data", ids()),
            resolves(R"({"success":false,"message":"MORVANE_READ_BACK_MAX_BYTES must be a whole number of bytes, )"
                     R"(1 or more","data":null})"));
}

// An error text of many megabytes reaches the page, and standard output, cut.
TEST_F(AnalyticsPeer, HugeErrorTextsAreCutBeforeTheyAreShown) {
  RawPeer server(after_probe({500, kHugeError}));
  environment.set("CLICKHOUSE_URL", server.url());
  core::out::Capture capture;
  EXPECT_EQ(environment.call("get_trial_balance_data", ids()),
            resolves(R"({"success":false,"message":"Failed to query ClickHouse: ClickHouse query failed: )" +
                     kCutError + R"(","data":null})"));
  EXPECT_EQ(environment.call("run_query", Json{{"queryRequest", {{"query", "SELECT 1"}}}}), rejects(kCutError));
  for (const auto& line : capture.out_lines()) EXPECT_LT(line.size(), std::size_t{8} << 10);
}

// A sync against a server that refuses every insert with a huge text: the
// text is printed, stored and answered cut, so the status stays small.
TEST_F(AnalyticsPeer, HugeInsertErrorsAreStoredCut) {
  import_three_tables();
  test::ScriptedServer server([](const core::http::ServerRequest& request) {
    if (request.target.starts_with("/?query=INSERT")) return test::reply(500, kHugeError);
    // The tables are there, with their columns; deletes go through.
    if (request.body.starts_with("SELECT 1 FROM system.tables")) return test::reply(200, "1\n");
    if (request.body.starts_with("SELECT name FROM system.columns")) return test::reply(200, R"({"name":"name"})");
    return test::reply(200, request.method == "GET" ? "Ok.\n" : "");
  });
  environment.set("CLICKHOUSE_URL", server.url());
  std::size_t printed = 0;
  {
    core::out::Capture capture;
    EXPECT_EQ(environment.call("sync_to_clickhouse", ids()),
              resolves(R"({"message":"Sync to ClickHouse failed for mst_a, mst_b, mst_c","success":false})"));
    for (const auto& line : capture.out_lines()) printed += line.size();
  }
  // Three tables, three attempts, three lines each that carry the text.
  EXPECT_LT(printed, std::size_t{27} * (8 << 10));
  const auto tables = statuses();
  ASSERT_THAT(tables, SizeIs(3));
  for (const auto& [name, status] : tables) {
    EXPECT_EQ(status.first, "failed") << name;
    EXPECT_EQ(status.second, "ClickHouse error: " + kCutError) << name;
  }
}

// An insert answered with an endless error body: the status tells it failed,
// the body is left unread.
TEST_F(AnalyticsPeer, AnEndlessInsertAnswerIsNotRead) {
  import_three_tables();
  RawPeer server([](std::size_t, const std::string& request) -> RawPeer::Answer {
    if (request.starts_with("GET ")) return ok();
    if (request.starts_with("POST /?query=INSERT")) return {500, "", true};
    if (request.find("SELECT 1 FROM system.tables") != std::string::npos) return {200, "1\n"};
    if (request.find("SELECT name FROM system.columns") != std::string::npos) return {200, R"({"name":"name"})"};
    return {200, ""};
  });
  environment.set("CLICKHOUSE_URL", server.url());
  const MemoryGrowth memory;
  {
    core::out::Capture quiet;
    EXPECT_EQ(environment.call("sync_to_clickhouse", ids()),
              resolves(R"({"message":"Sync to ClickHouse failed for mst_a, mst_b, mst_c","success":false})"));
  }
  EXPECT_LT(memory.peak(), kMemoryBound);
  for (const auto& [name, status] : statuses()) {
    EXPECT_EQ(status.second, "ClickHouse error: ClickHouse's answer is larger than 1048576 bytes") << name;
  }
}

// A server that takes requests and never answers costs one time-out: the sync
// ends there, its other tables stay pending for the next one, and the lock
// is free again for every other command.
TEST_F(AnalyticsPeer, AStalledServerEndsTheSyncAtItsFirstTimeOut) {
  import_three_tables();
  standins::AnalyticsStandin server;
  server.create_database("morvane_tally");
  server.pass_next(1);  // the availability test
  server.fail_next(100, standins::AnalyticsStandin::Fault::stalled(1h));
  environment.set("CLICKHOUSE_URL", server.url());
  {
    core::out::Capture capture;
    EXPECT_EQ(environment.call("sync_to_clickhouse", ids()),
              resolves(R"({"message":"Sync to ClickHouse failed for mst_a","success":false})"));
    EXPECT_THAT(capture.out_lines(), ::testing::Contains(HasSubstr("did not answer in time")));
  }
  // The availability test and the one table check that stalled.
  EXPECT_EQ(server.requests().size(), 2u);
  const auto tables = statuses();
  for (const char* table : {"mst_a", "mst_b", "mst_c"}) EXPECT_EQ(tables.at(table).first, "pending") << table;
}

}  // namespace
}  // namespace morvane
