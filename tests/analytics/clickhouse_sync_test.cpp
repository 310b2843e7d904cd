/*
 * Checks the sync that copies local SQLite rows to an analytics server, over loopback HTTP.
 * FakeAnalytics plays the server: it sorts requests by method, body and target, answers from
 * scripts and records what it took. ClickhouseSync holds that server, a temporary database and
 * settings that point at the server, with helpers to create tables, mark them in sync_status and
 * run the sync. A test creates and marks local tables, scripts refusals if it wants them, runs the
 * sync, and then compares the printed lines, the status rows and the recorded requests. Scripts
 * must be in place before the run, since answers are taken from them in order.
 */
#include "analytics/sync.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/replace.hpp"
#include "analytics/tables.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/out.hpp"
#include "store/sync_metadata.hpp"
#include "store/sync_status.hpp"
#include "store/tables.hpp"
#include "store/temp_database.hpp"
#include "support/scripted_server.hpp"
#include "support/test_settings.hpp"

namespace morvane::analytics {
namespace {

namespace http = core::http;
using morvane::test::reply;
using namespace std::chrono_literals;
using morvane::test::Rows;
using morvane::test::TempDatabase;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;
using Json = core::Json;

// A loopback analytics server with just enough behaviour for a sync: it
// answers the probe, reports every table present (or, when told, fails the
// existence test), creates tables, and takes inserts and deletes unless a
// script says otherwise. It keeps the rows it took, the deletes it was sent
// and the order of both, and counts the existence tests.
class FakeAnalytics {
 public:
  // Requests are answered under the mutex the accessors take, and answer() relies on that without
  // locking itself. std::mutex is not recursive, so answer() must not call an accessor such as
  // rows(). The accessors return copies, which stay as they are while more requests come in.
  FakeAnalytics()
      : server_([this](const http::ServerRequest& request) {
          std::lock_guard lock(mutex_);
          return answer(request);
        }) {}

  std::string url() const { return server_.url(); }

  // The next insert answers for `table`, in order; after them, 200.
  void script_inserts(const std::string& table, std::vector<standins::PeerResponse> answers) {
    std::lock_guard lock(mutex_);
    // Replaces what is left of an earlier script rather than adding to it.
    inserts_[table].assign(answers.begin(), answers.end());
  }
  // The next deletes answer these, in order; after them, 200.
  void script_deletes(std::vector<standins::PeerResponse> answers) {
    std::lock_guard lock(mutex_);
    delete_answers_.assign(answers.begin(), answers.end());
  }
  // There is no way back within the object's life, so a test that loops over cases has to put this
  // one last.
  void fail_existence_tests() {
    std::lock_guard lock(mutex_);
    existence_fails_ = true;
  }

  std::map<std::string, std::vector<Json>> rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
  }
  // Counts refused attempts too, unlike rows(), which holds what was taken.
  int insert_attempts(const std::string& table) const {
    std::lock_guard lock(mutex_);
    return attempts_.contains(table) ? attempts_.at(table) : 0;
  }
  int existence_tests(const std::string& table) const {
    std::lock_guard lock(mutex_);
    return probes_.contains(table) ? probes_.at(table) : 0;
  }
  std::vector<std::string> creations() const {
    std::lock_guard lock(mutex_);
    return creations_;
  }
  std::vector<std::string> deletes() const {
    std::lock_guard lock(mutex_);
    return deletes_;
  }
  // "insert <table>" and "delete" for each one accepted, in order.
  std::vector<std::string> accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  // Tells requests apart by method, then body, then target, and the order matters: existence tests
  // and deletes must be picked out before the target is looked at, because the "/" branch takes
  // whatever statement is left as a table creation. What gets past that branch is read as an
  // insert.
  standins::PeerResponse answer(const http::ServerRequest& request) {
    if (request.method == "GET") return reply(200, "Ok.\n");
    const std::string probe = "SELECT 1 FROM system.tables WHERE database = 'morvane_tally' AND name = '";
    if (request.body.starts_with(probe)) {
      // The body is the probe, the name and one closing quote; the - 1 drops the quote, so a body
      // ending in name = 'mst_ledger' counts for mst_ledger.
      ++probes_[request.body.substr(probe.size(), request.body.size() - probe.size() - 1)];
      return existence_fails_ ? reply(500, "Code: 999. Keeper down") : reply(200, "");
    }
    if (request.body.starts_with("DELETE FROM ")) {
      // Recorded before the scripted answer is known, so deletes_ holds refused ones as well,
      // while accepted_ gets an entry when the answer is 200.
      deletes_.push_back(request.body);
      if (!delete_answers_.empty()) {
        auto next = delete_answers_.front();
        delete_answers_.pop_front();
        // A scripted 200 falls through and is handled like an unscripted request, so a script can
        // let some pass between failures.
        if (next.status != 200) return next;
      }
      accepted_.push_back("delete");
      return reply(200, "");
    }
    if (request.target == "/") {
      creations_.push_back(request.body);
      return reply(200, "");
    }
    const std::string prefix = "/?query=INSERT%20INTO%20morvane_tally.%60";
    // In the encoded target %60 is a backtick and %20 a blank: the name is what stands between the
    // prefix and %60%20FORMAT, so morvane_tally.%60mst_ledger%60%20FORMAT gives mst_ledger. This
    // works for names that need no encoding of their own.
    const std::string table = request.target.substr(prefix.size(), request.target.find("%60%20FORMAT") - prefix.size());
    ++attempts_[table];
    auto& scripted = inserts_[table];
    if (!scripted.empty()) {
      auto next = scripted.front();
      scripted.pop_front();
      if (next.status != 200) return next;
    }
    // The body has one JSON object per line; a final line feed adds no empty line, because getline
    // finds nothing after it.
    std::istringstream lines(request.body);
    for (std::string line; std::getline(lines, line);) rows_[table].push_back(Json::parse(line));
    accepted_.push_back("insert " + table);
    return reply(200, "");
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<standins::PeerResponse>> inserts_;
  std::deque<standins::PeerResponse> delete_answers_;
  bool existence_fails_ = false;
  std::map<std::string, std::vector<Json>> rows_;
  std::map<std::string, int> attempts_, probes_;
  std::vector<std::string> creations_, deletes_, accepted_;
  // Must stay last: the server is then built after the state its handler uses and destroyed before
  // it, so no request meets a member that does not exist.
  standins::PeerServer server_;
};

Json text_field(const char* name) { return {{"name", name}, {"type", "text"}}; }

// The local tables made from this have firm_id and client_id ahead of the listed fields, which is
// why the rows inserted below carry two more values than there are fields. The amount is the one
// field that is not text.
const Json kDocument = {
    {"master",
     {{{"name", "mst_ledger"},
       {"collection", "Ledger"},
       {"fields", {text_field("guid"), text_field("name"), {{"name", "amount"}, {"type", "amount"}}}}}}},
    {"transaction", {{{"name", "trn_voucher"}, {"fields", {text_field("guid"), text_field("date")}}}}},
};

class ClickhouseSync : public ::testing::Test {
 protected:
  ClickhouseSync() {
    core::Timing timing;
    // Only the stall test lets a request time out, and it sets its own time-out;
    // a short one elsewhere only fails on a busy machine.
    timing.analytics_probe_timeout = 5s;
    timing.analytics_request_timeout = 30s;
    timing.analytics_round_pause = 0ms;
    timing.analytics_batch_pause = 0ms;
    context.timing = timing;
    settings.set("CLICKHOUSE_URL", analytics.url());
  }

  // The configured tables and sync_status, as after an import.
  void import_tables() {
    store::create_tables(db.pool(), kDocument);
    // Record counts in the tests come from these rows: c1/f1 has two ledgers, one with a NULL
    // amount, and c1/f2 has one. The single voucher belongs to c1/f1, so the voucher table has
    // nothing for c1/f2.
    db.exec(
        "INSERT INTO mst_ledger VALUES ('f1', 'c1', 'g1', 'Cash', 10.5), ('f1', 'c1', 'g2', 'Bank', NULL), "
        "('f2', 'c1', 'g3', 'Other firm', 1)");
    db.exec("INSERT INTO trn_voucher VALUES ('f1', 'c1', 'v1', '2025-04-01')");
  }
  void mark(const std::string& table, const std::string& status, const std::string& client = "c1",
            const std::string& firm = "f1") {
    store::update_sync_status(db.pool(), table, client, firm, status, std::nullopt, std::nullopt, context.clock());
  }
  Rows statuses() {
    return db.rows(
        "SELECT table_name, client_id, firm_id, sync_status, records_count, error_message "
        "FROM sync_status ORDER BY table_name, client_id, firm_id");
  }

  // The tables that ended failed.
  std::vector<std::string> sync(std::optional<std::string> client = "c1", std::optional<std::string> firm = "f1",
                                std::optional<unsigned> limit = std::nullopt, PairTables more_tables = {}) {
    // Runs the whole coroutine before returning. An absent client or firm widens the run to the
    // pairs that fit the other; an absent limit means three attempts.
    return runtime.run(sync_pending_tables(context, runtime, db.pool(), kDocument, std::move(client), std::move(firm),
                                           limit, std::move(more_tables)));
  }

  // What an import that fetched the whole table from Tally leaves.
  void mark_whole_export(const std::string& table) {
    store::init_sync_metadata_table(db.pool());
    auto connection = db.pool().acquire();
    store::mark_remote_replacement(*connection, table, "c1", "f1", context.clock());
  }
  bool whole_replacement_due(const std::string& table) {
    return store::remote_replacement_due(db.pool(), table, "c1", "f1");
  }

  static long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  }

  FakeAnalytics analytics;
  TempDatabase db;
  morvane::test::TestSettings settings;
  Context context{settings.settings(), core::Timing{}, core::system_clock()};
  core::Runtime runtime{2};
};

// The version a replacing delete keeps: the one of its "sync_version < '...'".
std::string version_of(const std::string& statement) {
  // Takes the text from the end of the marker to the next quote: "sync_version < '2025-05-23
  // 09:41:07.250'" gives 2025-05-23 09:41:07.250. The statement must contain the marker. Tests put
  // the result back into build_replaced_rows_delete, which checks the rest of the statement
  // without knowing the clock.
  const std::string marker = "sync_version < '";
  const auto start = statement.find(marker) + marker.size();
  return statement.substr(start, statement.find('\'', start) - start);
}

// The lines of one table step whose rows reach the upload.
std::vector<std::string> step_lines(const std::string& table, const std::string& query, int rows) {
  // Fits a step for c1/f1 whose rows are all readable and go in one batch, since the same number
  // stands for rows fetched, converted and sent. With an unreadable row or more than 5000 of them
  // the lines differ.
  return {"Syncing table " + table + " for client_id c1 and firm_id f1",
          "Fetching data from SQLite for table " + table,
          "Query: " + query,
          fmt::format("Fetched {} rows for table {}", rows, table),
          fmt::format("Converted {} rows to JSON for table {}", rows, table),
          fmt::format("Uploading {} rows to ClickHouse for table {}", rows, table),
          fmt::format("Starting batch upload for {} rows to ClickHouse table {}", rows, table),
          "Using initial batch size of 5000 records",
          fmt::format("Processing batch with {} records for table {} (batch size: 5000)", rows, table)};
}

TEST_F(ClickhouseSync, OfflineServerMeansNothingIsRead) {
  // Nothing is expected to listen on port 1, so the probe fails at once.
  settings.set("CLICKHOUSE_URL", "http://127.0.0.1:1");
  core::out::Capture capture;
  sync();  // no sync_status table: reading it would fail
  EXPECT_THAT(capture.out_lines(), ElementsAre("ClickHouse is offline, skipping sync"));
}

TEST_F(ClickhouseSync, WithoutSyncStatusTheRunFailsWithTheDatabasesText) {
  core::out::Capture capture;
  try {
    sync();
    ADD_FAILURE() << "expected a failure";
  } catch (const core::Error& error) {
    EXPECT_STREQ(error.what(), "no such table: sync_status");
  }
  EXPECT_THAT(capture.out_lines(),
              ElementsAre("ClickHouse is online, proceeding with sync",
                          "Executing query: SELECT DISTINCT client_id, firm_id FROM sync_status WHERE client_id = ? "
                          "AND firm_id = ?"));
}

TEST_F(ClickhouseSync, ATableThatFailsTwiceIsTakenUpAgainUntilItSucceeds) {
  import_tables();
  mark("mst_ledger", "pending");
  mark("trn_voucher", "failed");
  const std::string boom = "Code: 1000. DB::Exception: boom";
  // Two refusals against three attempts: the third insert finds the script empty and gets 200.
  analytics.script_inserts("trn_voucher", {reply(500, boom), reply(500, boom)});

  core::out::Capture capture;
  EXPECT_THAT(sync(), IsEmpty());  // no limit given: 3; the table that failed twice ends synced

  // SQLite builds the JSON itself: a column appears once as a quoted string for the key and once
  // as an identifier for the value. The pair is bound as parameters, client first.
  const std::string ledger_query =
      "SELECT json_object('firm_id', \"firm_id\", 'client_id', \"client_id\", 'guid', \"guid\", 'name', \"name\", "
      "'amount', \"amount\") as json_data FROM \"mst_ledger\" WHERE client_id = ? AND firm_id = ?";
  const std::string voucher_query =
      "SELECT json_object('firm_id', \"firm_id\", 'client_id', \"client_id\", 'guid', \"guid\", 'date', \"date\") "
      "as json_data FROM \"trn_voucher\" WHERE client_id = ? AND firm_id = ?";
  std::vector<std::string> expected = {
      "ClickHouse is online, proceeding with sync",
      "Executing query: SELECT DISTINCT client_id, firm_id FROM sync_status WHERE client_id = ? AND firm_id = ?",
      "Processing sync for client_id: c1, firm_id: f1",
      "Found 2 tables with pending status",
      "Processing table: mst_ledger from master section (attempt 1/3)",
  };
  const auto append = [&](std::vector<std::string> lines) {
    expected.insert(expected.end(), lines.begin(), lines.end());
  };
  append(step_lines("mst_ledger", ledger_query, 2));
  append({"Successfully uploaded 2 records for table mst_ledger",
          "Successfully uploaded 2 rows to ClickHouse for table mst_ledger", "Successfully synced table mst_ledger"});
  // The ledger is done after the first round, so the second and third have the voucher table
  // alone, and each failure leaves one table to retry.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    append({fmt::format("Processing table: trn_voucher from transaction section (attempt {}/3)", attempt)});
    append(step_lines("trn_voucher", voucher_query, 1));
    append({"Error uploading batch for table trn_voucher: Status 500 Internal Server Error, " + boom,
            "Failed to upload to ClickHouse for table trn_voucher: ClickHouse error: " + boom,
            fmt::format("Failed to sync table trn_voucher (attempt {}/3): ClickHouse error: {}", attempt, boom),
            "1 tables still need syncing, will retry after delay"});
  }
  append({"Processing table: trn_voucher from transaction section (attempt 3/3)"});
  append(step_lines("trn_voucher", voucher_query, 1));
  append({"Successfully uploaded 1 records for table trn_voucher",
          "Successfully uploaded 1 rows to ClickHouse for table trn_voucher", "Successfully synced table trn_voucher"});
  // Compares the whole output in order, so a line added to the sync or moved in it has to be added
  // or moved here.
  EXPECT_THAT(capture.out_lines(), ElementsAreArray(expected));

  // The success clears the error of the two failed attempts: the message is NULL again.
  EXPECT_EQ(statuses(), (Rows{{"mst_ledger", "c1", "f1", "complete", "2", "NULL"},
                              {"trn_voucher", "c1", "f1", "complete", "1", "NULL"}}));
  // Each attempt tests the table's existence twice: once in the round, once in the step.
  EXPECT_EQ(analytics.existence_tests("mst_ledger"), 2);
  EXPECT_EQ(analytics.existence_tests("trn_voucher"), 6);

  auto rows = analytics.rows();
  ASSERT_EQ(rows["mst_ledger"].size(), 2u);
  Json cash = rows["mst_ledger"][0];
  // The upload adds sync_version to the rows; its value depends on the clock, so it is taken out
  // before the comparison.
  cash.erase("sync_version");
  EXPECT_EQ(cash, (Json{{"firm_id", "f1"}, {"client_id", "c1"}, {"guid", "g1"}, {"name", "Cash"}, {"amount", 10.5}}));
  EXPECT_EQ(rows["mst_ledger"][1]["amount"], nullptr);
}

TEST_F(ClickhouseSync, EveryKindOfFailureUsesUpTheAttempts) {
  struct Case {
    const char* label;
    std::function<void(FakeAnalytics&, TempDatabase&)> arrange;
    Rows status;
  };
  // The status left behind shows how far a step got. A failed upload is recorded as failed with
  // its text; a missing local table breaks the step after it was marked in_progress; a failed
  // existence test comes before that, so the table stays pending. The three cases use up the same
  // three attempts.
  const Case cases[] = {
      {"the upload always fails",
       [](FakeAnalytics& analytics, TempDatabase&) {
         // Five refusals for three attempts leave two over; the cases that follow do not get as
         // far as an insert.
         analytics.script_inserts("trn_voucher", std::vector<standins::PeerResponse>(5, reply(500, "Code: 1. no")));
       },
       {{"trn_voucher", "c1", "f1", "failed", "NULL", "ClickHouse error: Code: 1. no"}}},
      {"the local table is missing",
       [](FakeAnalytics&, TempDatabase& db) { db.exec("DROP TABLE trn_voucher"); },
       {{"trn_voucher", "c1", "f1", "in_progress", "NULL", "NULL"}}},
      {"the existence test fails",
       [](FakeAnalytics& analytics, TempDatabase&) { analytics.fail_existence_tests(); },
       {{"trn_voucher", "c1", "f1", "pending", "NULL", "NULL"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    db.exec("DROP TABLE IF EXISTS sync_status");
    db.exec("DROP TABLE IF EXISTS trn_voucher");
    db.exec("DROP TABLE IF EXISTS mst_ledger");
    import_tables();
    mark("trn_voucher", "pending");
    c.arrange(analytics, db);

    core::out::Capture capture;
    EXPECT_THAT(sync(), ElementsAre("trn_voucher"));
    const auto lines = capture.out_lines();
    for (int attempt = 1; attempt <= 3; ++attempt) {
      EXPECT_EQ(
          count(lines, fmt::format("Processing table: trn_voucher from transaction section (attempt {}/3)", attempt)),
          1);
    }
    // The line comes after the third failure too; one more round then finds the limit reached and
    // prints the skip.
    EXPECT_EQ(count(lines, "1 tables still need syncing, will retry after delay"), 3);
    EXPECT_EQ(lines.back(), "Skipping table trn_voucher after 3 failed attempts");
    EXPECT_EQ(statuses(), c.status);
  }
}

TEST_F(ClickhouseSync, ALimitOfZeroSkipsEveryTableWithoutPausing) {
  import_tables();
  mark("mst_ledger", "pending");
  mark("config", "pending");
  core::out::Capture capture;
  // With zero as the limit a table has used up its attempts before the first, so both skip lines
  // come without an upload or a pause.
  sync(std::string("c1"), std::string("f1"), 0u);
  const auto lines = capture.out_lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"Skipping table mst_ledger after 0 failed attempts",
                                      "Skipping config table after 0 failed attempts"}));
  EXPECT_THAT(lines, Not(Contains(testing::HasSubstr("will retry"))));
  EXPECT_EQ(analytics.insert_attempts("mst_ledger"), 0);
}

TEST_F(ClickhouseSync, OnlyThePendingConfiguredTablesOfTheChosenPairsAreSynced) {
  struct Case {
    std::optional<std::string> client, firm;
    std::string query;
    std::vector<std::string> pairs;
  };
  const std::string select = "Executing query: SELECT DISTINCT client_id, firm_id FROM sync_status";
  // A pair is taken up when a mark of it fits the criteria, even if no configured table is
  // pending: c1/f1 is complete and c2/f1 has just a report's table, yet both are processed.
  // Criteria that match no pair, as c9/f9, end with a message.
  const Case cases[] = {
      {"c1", "f2", select + " WHERE client_id = ? AND firm_id = ?", {"c1/f2"}},
      {"c1", std::nullopt, select + " WHERE client_id = ?", {"c1/f1", "c1/f2"}},
      {std::nullopt, "f1", select + " WHERE firm_id = ?", {"c1/f1", "c2/f1"}},
      {std::nullopt, std::nullopt, select, {"c1/f1", "c1/f2", "c2/f1"}},
      {"c9", "f9", select + " WHERE client_id = ? AND firm_id = ?", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    db.exec("DROP TABLE IF EXISTS sync_status");
    db.exec("DROP TABLE IF EXISTS trn_voucher");
    db.exec("DROP TABLE IF EXISTS mst_ledger");
    import_tables();
    mark("mst_ledger", "complete", "c1", "f1");
    mark("mst_ledger", "pending", "c1", "f2");
    // A report's table is not the sync's business, whatever its mark.
    mark("tally_trial_balance", "pending", "c2", "f1");

    core::out::Capture capture;
    sync(c.client, c.firm);
    const auto lines = capture.out_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], c.query);
    std::vector<std::string> pairs;
    for (const auto& line : lines) {
      if (line.starts_with("Processing sync for client_id: ")) {
        // 31 is the length of the prefix and the ids have two characters, so a line with
        // "client_id: c1, firm_id: f2" becomes c1/f2.
        pairs.push_back(line.substr(31, 2) + "/" + line.substr(line.size() - 2));
      }
    }
    EXPECT_THAT(pairs, UnorderedElementsAreArray(c.pairs));
    if (c.pairs.empty()) {
      EXPECT_EQ(lines.back(), "No client/firm pairs found in sync_status table with the specified criteria");
    }

    // Of the three marks only the ledger's for c1/f2 may change, and only when the criteria take
    // in that pair; its one row gives the count of 1.
    const bool took_c1_f2 = std::count(c.pairs.begin(), c.pairs.end(), "c1/f2") > 0;
    const std::vector<std::string> c1_f2 =
        took_c1_f2 ? std::vector<std::string>{"mst_ledger", "c1", "f2", "complete", "1", "NULL"}
                   : std::vector<std::string>{"mst_ledger", "c1", "f2", "pending", "NULL", "NULL"};
    EXPECT_EQ(statuses(), (Rows{{"mst_ledger", "c1", "f1", "complete", "NULL", "NULL"},
                                c1_f2,
                                {"tally_trial_balance", "c2", "f1", "pending", "NULL", "NULL"}}));
    EXPECT_EQ(analytics.insert_attempts("tally_trial_balance"), 0);
    EXPECT_THAT(lines, Not(Contains(testing::HasSubstr("will retry"))));
  }
}

TEST_F(ClickhouseSync, RowsComeFromEveryColumnAndUnreadableOnesAreLeftOut) {
  // Names with a quote of either kind: in the query below the single quote is doubled where the
  // name is a string, and the double quote where it is an identifier.
  const Json document = {{"master", {{{"name", "mst_note"}, {"fields", {text_field("it's"), text_field("a\"b")}}}}}};
  store::create_tables(db.pool(), document);
  {
    // The block ends the life of this connection and its statement before the sync asks the pool
    // for its own.
    auto connection = db.pool().acquire();
    SQLite::Statement insert(*connection, "INSERT INTO mst_note VALUES ('f1', 'c1', ?, 'q')");
    // Bytes that are not UTF-8 make the row's JSON text unreadable; the
    // shown part of it ends before the character that straddles byte 200.
    const std::string prefix = R"({"firm_id":"f1","client_id":"c1","it's":")";
    // The prefix is 41 bytes long, so 158 x's fill up to byte 199, and the two bytes of é are 200
    // and 201. A cut at 200 would split the letter, so the shown part stops at 199. The FF makes
    // the text invalid.
    const std::string broken = std::string(199 - prefix.size(), 'x') + "\xC3\xA9" + "\xFF";
    for (const std::string& value : {std::string("fine"), broken}) {
      insert.bind(1, value);
      insert.exec();
      insert.reset();
    }
  }

  core::out::Capture capture;
  const auto result =
      runtime.run(sync_table(context, runtime, "mst_note", document["master"][0], "c1", "f1", db.pool()));
  EXPECT_EQ(core::write_json(result), R"({"table":"mst_note","success":true,"count":1,"error":null})");

  const auto lines = capture.out_lines();
  EXPECT_THAT(lines, Contains("Query: SELECT json_object('firm_id', \"firm_id\", 'client_id', \"client_id\", "
                              "'it''s', \"it's\", 'a\"b', \"a\"\"b\") as json_data FROM \"mst_note\" "
                              "WHERE client_id = ? AND firm_id = ?"));
  const auto parse_error = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Error parsing JSON for table mst_note: [json.exception.parse_error");
  });
  ASSERT_NE(parse_error, lines.end());
  EXPECT_EQ(parse_error[1], "Problematic JSON: " + std::string(R"({"firm_id":"f1","client_id":"c1","it's":")") +
                                std::string(199 - 41, 'x'));
  EXPECT_THAT(lines, Contains("Converted 1 rows to JSON for table mst_note"));

  Json uploaded = analytics.rows()["mst_note"].at(0);
  EXPECT_EQ(uploaded["it's"], "fine");
  EXPECT_EQ(uploaded["a\"b"], "q");
}

TEST_F(ClickhouseSync, ALargeTableIsReadAndUploadedABatchAtATime) {
  const Json document = {{"master", {{{"name", "mst_many"}, {"fields", {text_field("guid")}}}}}};
  store::create_tables(db.pool(), document);
  {
    auto connection = db.pool().acquire();
    // One transaction for the 5003 inserts; SQLite would otherwise commit after each one, which is
    // far slower.
    SQLite::Transaction transaction(*connection);
    SQLite::Statement insert(*connection, "INSERT INTO mst_many VALUES ('f1', 'c1', ?)");
    for (int i = 0; i < 5003; ++i) {
      // The second row's text is not UTF-8, so its JSON cannot be read.
      insert.bind(1, i == 1 ? std::string("\xFF") : "g" + std::to_string(i));
      insert.exec();
      insert.reset();
    }
    transaction.commit();
  }

  core::out::Capture capture;
  const auto result =
      runtime.run(sync_table(context, runtime, "mst_many", document["master"][0], "c1", "f1", db.pool()));
  // 5003 rows less the unreadable one. The batches below are 5000 and 2, so a batch is filled with
  // readable rows: the place of the one dropped early is taken by the next.
  EXPECT_EQ(result.count, 5002u);
  const auto lines = capture.out_lines();
  const auto fetched = std::find(lines.begin(), lines.end(), "Fetched 5003 rows for table mst_many");
  ASSERT_NE(fetched, lines.end());
  EXPECT_THAT(fetched[1], testing::StartsWith("Error parsing JSON for table mst_many: "));
  EXPECT_EQ(std::vector<std::string>(fetched + 2, lines.end()),
            (std::vector<std::string>{"Problematic JSON: {\"firm_id\":\"f1\",\"client_id\":\"c1\",\"guid\":\"\xFF\"}",
                                      "Converted 5002 rows to JSON for table mst_many",
                                      "Uploading 5002 rows to ClickHouse for table mst_many",
                                      "Starting batch upload for 5002 rows to ClickHouse table mst_many",
                                      "Using initial batch size of 5000 records",
                                      "Processing batch with 5000 records for table mst_many (batch size: 5000)",
                                      "Successfully uploaded 5000 records for table mst_many",
                                      "Processing batch with 2 records for table mst_many (batch size: 5000)",
                                      "Successfully uploaded 2 records for table mst_many",
                                      "Successfully uploaded 5002 rows to ClickHouse for table mst_many"}));

  // Every readable row arrives once, in order, the unreadable one left out.
  const auto rows = analytics.rows()["mst_many"];
  ASSERT_EQ(rows.size(), 5002u);
  // g1 is missing, so from index 1 on a row's number is one higher than its index. Index 5000 is
  // the first row of the second batch, which shows that nothing is lost or repeated where the
  // batches meet.
  EXPECT_EQ(rows[0]["guid"], "g0");
  EXPECT_EQ(rows[1]["guid"], "g2");
  EXPECT_EQ(rows[5000]["guid"], "g5001");
  EXPECT_EQ(rows[5001]["guid"], "g5002");
}

TEST_F(ClickhouseSync, AColumnWhoseFieldLeftTheConfigurationIsSyncedToo) {
  // The table was imported while it had a field that the configuration
  // (kDocument) no longer has.
  Json earlier = kDocument;
  // The local table gets the extra column from this copy, while sync() still passes kDocument. The
  // value can therefore reach the server only if the columns are read from the table itself.
  earlier["master"][0]["fields"].push_back({{"name", "old_code"}, {"type", "number"}});
  store::create_tables(db.pool(), earlier);
  db.exec("INSERT INTO mst_ledger VALUES ('f1', 'c1', 'g1', 'Cash', 10.5, 7)");
  mark("mst_ledger", "pending");

  core::out::Capture quiet;
  sync();
  EXPECT_EQ(statuses(), (Rows{{"mst_ledger", "c1", "f1", "complete", "1", "NULL"}}));
  // The analytics table made for the rows has a column for every value they carry.
  const auto creations = analytics.creations();
  ASSERT_FALSE(creations.empty());
  EXPECT_EQ(creations.back(), build_clickhouse_create_table("mst_ledger", earlier["master"][0]));
  EXPECT_EQ(analytics.rows()["mst_ledger"].at(0)["old_code"], 7);
}

TEST_F(ClickhouseSync, ATableWithoutRowsForThePairEndsComplete) {
  import_tables();
  mark("trn_voucher", "pending", "c1", "f2");
  core::out::Capture capture;
  // The local voucher is f1's, so nothing is found for f2. No delete is sent either, since no
  // whole export was marked for the table.
  sync(std::string("c1"), std::string("f2"));
  EXPECT_THAT(capture.out_lines(), Contains("No data to sync for table trn_voucher"));
  EXPECT_EQ(statuses(), (Rows{{"trn_voucher", "c1", "f2", "complete", "0", "NULL"}}));
  EXPECT_EQ(analytics.insert_attempts("trn_voucher"), 0);
  EXPECT_THAT(analytics.deletes(), IsEmpty());
}

TEST_F(ClickhouseSync, TheConfigTableIsSyncedWhenPending) {
  import_tables();
  mark("config", "pending");
  mark("config", "pending", "c1", "f2");
  // c1/f1 alone gets a company row. The two marks are alike, so the difference in the results
  // comes from the row.
  store::save_company_info(db.pool(), "c1", "f1", "Morvane & Sons", "2024-04-01", "2025-03-31", context.clock());

  core::out::Capture capture;
  sync(std::string("c1"), std::nullopt);
  const auto lines = capture.out_lines();
  EXPECT_THAT(lines, Contains("Processing config table (attempt 1/3)"));
  EXPECT_THAT(lines, Contains("Successfully synced config table"));
  EXPECT_THAT(lines, Contains("No config data found for this client/firm"));  // c1/f2 has no row
  // Without a row the pair's mark stays pending, although its delete was sent and taken.
  EXPECT_EQ(statuses(),
            (Rows{{"config", "c1", "f1", "complete", "1", "NULL"}, {"config", "c1", "f2", "pending", "NULL", "NULL"}}));
  // Every earlier copy of a pair's row goes once the new one is in; a pair
  // without a row keeps none.
  const auto deletes = analytics.deletes();
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0], build_replaced_rows_delete("config", "c1", "f1", version_of(deletes[0]), Replacement::whole));
  EXPECT_EQ(deletes[1], build_replaced_rows_delete("config", "c1", "f2", version_of(deletes[1]), Replacement::whole));
  EXPECT_EQ(analytics.accepted(), (std::vector<std::string>{"insert config", "delete", "delete"}));

  const auto rows = analytics.rows();
  ASSERT_EQ(rows.at("config").size(), 1u);
  EXPECT_EQ(rows.at("config")[0]["company_name"], "Morvane & Sons");
  EXPECT_EQ(rows.at("config")[0]["period_to"], "2025-03-31");
  ASSERT_FALSE(analytics.creations().empty());
  EXPECT_EQ(analytics.creations()[0],
            build_clickhouse_create_table(
                "config", {{"fields",
                            {text_field("client_id"), text_field("firm_id"), text_field("update_timestamp"),
                             text_field("company_name"), text_field("period_from"), text_field("period_to")}}}));
}

TEST_F(ClickhouseSync, AConfigRowThatCannotBeReadIsRetriedAndThenSkipped) {
  import_tables();  // no local config table
  mark("config", "pending");
  core::out::Capture capture;
  // The table is named as failed to the caller, while its mark stays pending as it was; an upload
  // that fails changes the mark to failed.
  EXPECT_THAT(sync(), ElementsAre("config"));
  const auto lines = capture.out_lines();
  EXPECT_EQ(count(lines, "Error fetching config data: no such table: config"), 3);
  EXPECT_EQ(lines.back(), "Skipping config table after 3 failed attempts");
  EXPECT_EQ(statuses(), (Rows{{"config", "c1", "f1", "pending", "NULL", "NULL"}}));
}

TEST(ReplacedRowsDelete, QuotesTheTableAndEveryValue) {
  // C++ halves the backslashes: the firm f\1 stands in the statement as f\\1 and the client c'1 as
  // c\'1. The backtick in the table's name gets a backslash as well.
  const std::string pair = "firm_id = 'f\\\\1' AND client_id = 'c\\'1'";
  const std::string older =
      "DELETE FROM morvane_tally.`raw\\`trn` WHERE " + pair + " AND sync_version < '2025-05-23 09:41:07.250'";
  EXPECT_EQ(build_replaced_rows_delete("raw`trn", "c'1", "f\\1", "2025-05-23 09:41:07.250", Replacement::whole), older);
  // This mode adds a condition: an older row goes only if its guid also has a row at or after the
  // version. A guid that was not uploaded keeps its old row.
  EXPECT_EQ(
      build_replaced_rows_delete("raw`trn", "c'1", "f\\1", "2025-05-23 09:41:07.250", Replacement::uploaded_guids),
      older + " AND guid IN (SELECT guid FROM morvane_tally.`raw\\`trn` WHERE " + pair +
          " AND sync_version >= '2025-05-23 09:41:07.250')");
}

TEST_F(ClickhouseSync, OnceEveryBatchIsInTheOlderRowsOfItsGuidsGo) {
  import_tables();
  mark("mst_ledger", "pending");
  mark("trn_voucher", "pending");
  analytics.script_inserts("trn_voucher", std::vector<standins::PeerResponse>(3, reply(500, "Code: 1. no")));
  core::out::Capture quiet;
  EXPECT_THAT(sync(), ElementsAre("trn_voucher"));

  // One delete, after the ledger's insert; none for the voucher table, whose
  // upload failed: the copy never has fewer rows than before.
  EXPECT_EQ(analytics.accepted(), (std::vector<std::string>{"insert mst_ledger", "delete"}));
  const auto deletes = analytics.deletes();
  ASSERT_EQ(deletes.size(), 1u);
  const std::string version = version_of(deletes[0]);
  EXPECT_EQ(deletes[0], build_replaced_rows_delete("mst_ledger", "c1", "f1", version, Replacement::uploaded_guids));
  // Taken before the first batch: no uploaded row is older than it.
  const auto rows = analytics.rows();
  // Comparing as text works because the stamps run from year to millisecond at fixed width. Equal
  // is allowed: the delete takes rows below the version, so a row stamped exactly with it stays.
  for (const auto& row : rows.at("mst_ledger")) EXPECT_LE(version, row["sync_version"].get<std::string>());
}

TEST_F(ClickhouseSync, AWholeExportReplacesEveryOlderRowOfThePairOnce) {
  import_tables();
  // This mark changes the kind of delete: rows of the pair go by version alone, without the guid
  // condition, so entries gone from the source leave the copy too.
  mark_whole_export("mst_ledger");
  mark("mst_ledger", "pending");
  core::out::Capture capture;
  EXPECT_THAT(sync(), IsEmpty());
  ASSERT_EQ(analytics.deletes().size(), 1u);
  const std::string first = analytics.deletes()[0];
  EXPECT_EQ(first, build_replaced_rows_delete("mst_ledger", "c1", "f1", version_of(first), Replacement::whole));
  EXPECT_FALSE(whole_replacement_due("mst_ledger"));

  // A whole export that found nothing empties the pair's copy.
  db.exec("DELETE FROM mst_ledger WHERE firm_id = 'f1' AND client_id = 'c1'");
  // Needed again, because the first sync's successful delete cleared the mark. There are no local
  // rows now, so the second sync sends a delete and no insert.
  mark_whole_export("mst_ledger");
  mark("mst_ledger", "pending");
  EXPECT_THAT(sync(), IsEmpty());
  ASSERT_EQ(analytics.deletes().size(), 2u);
  const std::string second = analytics.deletes()[1];
  EXPECT_EQ(second, build_replaced_rows_delete("mst_ledger", "c1", "f1", version_of(second), Replacement::whole));
  // A later run must take a later version, or its delete would miss the rows of the run before.
  EXPECT_LT(version_of(first), version_of(second));
  EXPECT_EQ(analytics.accepted(), (std::vector<std::string>{"insert mst_ledger", "delete", "delete"}));
  EXPECT_THAT(capture.out_lines(), Contains("No data to sync for table mst_ledger"));
  EXPECT_EQ(statuses(), (Rows{{"mst_ledger", "c1", "f1", "complete", "0", "NULL"}}));
  EXPECT_FALSE(whole_replacement_due("mst_ledger"));
}

TEST_F(ClickhouseSync, AFailedRemovalFailsTheTableLikeAFailedUpload) {
  import_tables();
  mark_whole_export("mst_ledger");
  mark("mst_ledger", "pending");
  const std::string refused = "Code: 341. DB::Exception: mutation failed";
  // The uploads succeed here and the delete after each is refused, once per attempt. Rows that
  // arrived do not make the table complete while the older ones are still there.
  analytics.script_deletes(std::vector<standins::PeerResponse>(3, reply(500, refused)));
  core::out::Capture capture;
  EXPECT_THAT(sync(), ElementsAre("mst_ledger"));
  EXPECT_EQ(count(capture.out_lines(),
                  "Failed to remove replaced rows from ClickHouse for table mst_ledger: "
                  "ClickHouse query failed: " +
                      refused),
            3);
  EXPECT_EQ(statuses(), (Rows{{"mst_ledger", "c1", "f1", "failed", "NULL", "ClickHouse query failed: " + refused}}));
  // The replacement is still due: the next sync does it.
  EXPECT_TRUE(whole_replacement_due("mst_ledger"));
  // The script is used up, so the delete passes. The table needs no new mark: failed tables are
  // taken up like pending ones.
  EXPECT_THAT(sync(), IsEmpty());
  EXPECT_EQ(statuses(), (Rows{{"mst_ledger", "c1", "f1", "complete", "2", "NULL"}}));
  EXPECT_FALSE(whole_replacement_due("mst_ledger"));
}

// Against a server that stops answering, a sync costs one time-out: the
// table that timed out ends failed, every table not yet attempted stays as
// it was, and neither further rounds nor the caller's tables follow.
TEST_F(ClickhouseSync, AStalledServerEndsTheSyncAtItsFirstTimeOut) {
  import_tables();
  mark("mst_ledger", "pending");
  mark("trn_voucher", "failed");
  mark("mst_ledger", "pending", "c1", "f2");
  context.timing.analytics_request_timeout = 1s;
  standins::PeerResponse stalled = reply(500, "late");
  stalled.delay = 5s;  // past the 1 s time-out
  analytics.script_inserts("mst_ledger", {stalled});
  bool asked = false;
  // Captures of a coroutine lambda live in the lambda and not in the coroutine's frame, so the
  // function object has to outlive the task it returns, and asked has to outlive both.
  const PairTables reports = [&asked](const store::ClientFirm&) -> core::Task<PairTablesResult> {
    asked = true;
    co_return PairTablesResult{};
  };
  core::out::Capture capture;
  EXPECT_THAT(sync(std::string("c1"), std::nullopt, std::nullopt, reports), ElementsAre("mst_ledger"));
  EXPECT_EQ(analytics.insert_attempts("mst_ledger"), 1);
  EXPECT_EQ(analytics.insert_attempts("trn_voucher"), 0);
  EXPECT_FALSE(asked);
  EXPECT_EQ(capture.out_lines().back(),
            "ClickHouse did not answer in time: the sync stops, and the tables not yet synced stay pending");
  // Whichever pair came first: its mst_ledger timed out, the other pair's
  // is untouched, and so is trn_voucher, which came after it.
  Rows rows = statuses();
  ASSERT_EQ(rows.size(), 3u);
  // The ORDER BY puts the ledger rows of f1 and f2 first, in that order, but either may be the one
  // that timed out. After the swap row 0 is the failed one.
  if (rows[0][3] == "pending") std::swap(rows[0], rows[1]);
  EXPECT_EQ(rows[0][3], "failed");
  EXPECT_THAT(rows[0][5], testing::HasSubstr("timed out"));
  EXPECT_EQ(rows[1][3], "pending");
  // It was marked failed before the sync; the NULL message shows that this run did not touch it.
  EXPECT_EQ(rows[2], (std::vector<std::string>{"trn_voucher", "c1", "f1", "failed", "NULL", "NULL"}));
}

// A coroutine keeps its by-value parameter in its own frame, so names stays valid after the plain
// lambda below has returned.
core::Task<PairTablesResult> failed_tables(std::vector<std::string> names) {
  co_return PairTablesResult{std::move(names)};
}

// trn_voucher is reported three times, by the sync's own failure for c1/f1 and by the callback for
// both pairs, and must be in the result once. An ordinary failure, unlike a time-out, does not
// keep the callback from being asked.
TEST_F(ClickhouseSync, TheCallersTablesOfEachPairFollowAndTheirFailuresAreNamed) {
  import_tables();
  mark("trn_voucher", "pending");
  mark("mst_ledger", "pending", "c1", "f2");
  analytics.script_inserts("trn_voucher", std::vector<standins::PeerResponse>(3, reply(500, "Code: 1. no")));
  std::vector<std::string> asked;
  const PairTables reports = [&asked](const store::ClientFirm& pair) {
    asked.push_back(pair.client_id + "/" + pair.firm_id);
    return failed_tables({"tally_cash_flow", "trn_voucher"});
  };
  core::out::Capture quiet;
  // Each failed table once, whichever pair it failed for.
  EXPECT_THAT(sync(std::string("c1"), std::nullopt, std::nullopt, reports),
              UnorderedElementsAreArray({"trn_voucher", "tally_cash_flow"}));
  EXPECT_THAT(asked, UnorderedElementsAreArray({"c1/f1", "c1/f2"}));
}

}  // namespace
}  // namespace morvane::analytics
