#include "analytics/analytics_standin.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace morvane::standins {
namespace {

using namespace std::chrono_literals;
using core::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The table shape the program creates: identifying columns, a version and
// nullable fields, ReplacingMergeTree keyed on the identifiers.
const std::string kCreateStatement =
    "CREATE TABLE IF NOT EXISTS morvane_tally.`tally_ledger` (\n"
    "  firm_id String NOT NULL,\n"
    "  client_id String NOT NULL,\n"
    "  guid String NOT NULL DEFAULT '',\n"
    "  sync_version DateTime64(3) NOT NULL,\n"
    "  `name` Nullable(String),\n"
    "  `amount` Nullable(Float64),\n"
    "  `alter_id` Nullable(Int64)\n"
    ") ENGINE = ReplacingMergeTree(sync_version)\n"
    "ORDER BY (firm_id, client_id, guid)\n"
    "SETTINGS allow_nullable_key = 1";

// The statement percent-encoded as the program sends it in the address.
std::string encode(std::string_view text) {
  // Works on unsigned char because std::isalnum is undefined for negative values, and a negative
  // byte would not format as two hex digits. A space becomes %20 and a backtick %60, while
  // letters, digits and the four marks tested below pass through.
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so tables, scripted faults and recorded
// requests do not carry over. The helpers layer: query() and insert() go through post(), and
// post() goes through send().
class AnalyticsStandinTest : public ::testing::Test {
 protected:
  // Creates the database by a direct call, not by a request, so the recorded requests start with
  // the first statement a test sends itself.
  void SetUp() override { analytics_.create_database("morvane_tally"); }

  // Blocks until the answer is complete. An HTTP error status comes back as a normal response,
  // while a refused connection, a time-out or a cut body surfaces as an HttpError. The target has
  // to begin with a slash, as it is appended to the server's address; std::nullopt leaves the
  // Authorization header out altogether.
  core::http::Response send(std::string method, std::string target, std::string body,
                            std::optional<std::string> authorization, core::Duration timeout = 5s) {
    core::http::Request request{
        .method = std::move(method), .url = analytics_.url() + target, .headers = {}, .body = std::move(body)};
    if (authorization) request.headers.emplace_back("Authorization", *authorization);
    return runtime_.run(core::http::request(std::move(request), timeout));
  }
  // Uses the same user and password that analytics_ is built with below; if the two drift apart,
  // every statement sent this way is answered with 403.
  core::http::Response post(std::string sql, std::string target = "/", core::Duration timeout = 5s) {
    return send("POST", std::move(target), std::move(sql), core::http::basic_authorization("morvane", "s3cret"),
                timeout);
  }
  // For statements that must succeed. EXPECT is used since ASSERT cannot return from a function
  // with a result; after a failure the error text is returned, so the caller's comparison fails
  // too and shows it.
  std::string query(std::string sql) {
    const auto response = post(std::move(sql));
    EXPECT_EQ(response.status, 200u) << response.body;
    return response.body;
  }
  // The statement goes into the address and the rows into the body, one JSON object per line. The
  // whole response is returned so that refusals can be checked. The table name is put between
  // backticks unescaped, so it must not hold a backtick or backslash itself.
  core::http::Response insert(const std::string& table, std::string lines) {
    return post(std::move(lines), "/?query=" + encode("INSERT INTO morvane_tally.`" + table + "` FORMAT JSONEachRow"));
  }
  // Can be called again within a test, because the statement says IF NOT EXISTS.
  void create_ledger() { query(kCreateStatement); }
  // The program's existence probe, with the table name already written as a literal.
  std::string exists(const std::string& name_literal) {
    // The answer is "1\n" when the table is there and an empty body when it is not. The argument
    // must bring its own quotes and escapes, which lets a test choose how the name is spelled.
    return query("SELECT 1 FROM system.tables WHERE database = 'morvane_tally' AND name = " + name_literal);
  }
  // A ledger row of client c1, firm f1.
  static std::string row(const std::string& guid, const std::string& version, const std::string& name) {
    // Leaves amount and alter_id out, so they are stored as NULL. The result has no final line
    // feed; callers put "\n" between rows themselves.
    return Json{{"firm_id", "f1"}, {"client_id", "c1"}, {"guid", guid}, {"sync_version", version}, {"name", name}}
        .dump();
  }

  core::Runtime runtime_{2};
  // Declared after runtime_, so it is destroyed before it.
  AnalyticsStandin analytics_{"morvane", "s3cret"};
};

TEST_F(AnalyticsStandinTest, AnswersHealthChecksWithoutCredentialsAndQueriesOnlyWithThem) {
  // The health check is answered before any credentials are asked for, on both paths.
  for (const auto* target : {"/", "/ping"}) {
    const auto health = send("GET", target, "", std::nullopt);
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body, "Ok.\n");
  }

  // The error names the user who tried to log in, here morvane, and does not tell a wrong password
  // from an unknown user.
  const auto wrong = send("POST", "/", "SELECT 1", core::http::basic_authorization("morvane", "guess"));
  EXPECT_EQ(wrong.status, 403u);
  EXPECT_EQ(wrong.body,
            "Code: 516. DB::Exception: morvane: Authentication failed: password is incorrect, or there is no user "
            "with such name. (AUTHENTICATION_FAILED)\n");
  // A request without the header is treated as coming from the user "default", which is why that
  // name opens the message.
  const auto anonymous = send("POST", "/", "SELECT 1", std::nullopt);
  EXPECT_EQ(anonymous.status, 403u);
  EXPECT_THAT(anonymous.body, HasSubstr("default: Authentication failed"));

  EXPECT_EQ(query("SELECT 1"), "1\n");
  // GET runs queries read-only.
  const auto auth = core::http::basic_authorization("morvane", "s3cret");
  EXPECT_EQ(send("GET", "/?query=" + encode("SELECT 1"), "", auth).body, "1\n");
  // The credentials are right and the statement is valid, so the refusal comes from the method
  // alone: code 164 is ClickHouse's read-only error.
  const auto create = send("GET", "/?query=" + encode(kCreateStatement), "", auth);
  EXPECT_EQ(create.status, 500u);
  EXPECT_THAT(create.body, StartsWith("Code: 164."));
}

TEST_F(AnalyticsStandinTest, ExistenceProbeMatchesOnlyTheExactEscapedName) {
  EXPECT_EQ(exists("'tally_ledger'"), "");
  create_ledger();
  EXPECT_EQ(exists("'tally_ledger'"), "1\n");
  EXPECT_EQ(exists("'tally_ledge'"), "");

  // Quote and backslash, written as the program's literal and identifier rules write them.
  query("CREATE TABLE morvane_tally.`it's\\\\odd\\`` (k String) ENGINE = MergeTree ORDER BY k");
  // Both spellings mean the name it's\odd`. The identifier above escapes the backslash and the
  // backtick, the literal here the backslash and the single quote. Once C++ has removed its own
  // layer of escapes, the literal sent is 'it\'s\\odd`'.
  EXPECT_EQ(exists("'it\\'s\\\\odd`'"), "1\n");
  EXPECT_EQ(exists("'it\\'s'"), "");
  // The same table name under another database finds nothing, so the database condition counts as
  // well as the name.
  EXPECT_EQ(query("SELECT 1 FROM system.tables WHERE database = 'default' AND name = 'tally_ledger'"), "");
}

TEST_F(AnalyticsStandinTest, CreateIfNotExistsLeavesAnExistingTableAndPlainCreateRefusesIt) {
  create_ledger();
  // The row stored between the two creates is the witness: had the second create replaced the
  // table, the count below would be 0.
  ASSERT_EQ(insert("tally_ledger", row("g1", "2025-01-01 00:00:00.000", "Cash")).status, 200u);
  create_ledger();
  EXPECT_EQ(analytics_.rows("morvane_tally", "tally_ledger").size(), 1u);

  // The columns differ from the ledger's, but the name alone decides. This spelling without
  // backticks reaches the same table as the quoted one.
  const auto again = post("CREATE TABLE morvane_tally.tally_ledger (k String) ENGINE = MergeTree ORDER BY k");
  EXPECT_EQ(again.status, 500u);
  EXPECT_EQ(again.body,
            "Code: 57. DB::Exception: Table morvane_tally.tally_ledger already exists. (TABLE_ALREADY_EXISTS)\n");
}

TEST_F(AnalyticsStandinTest, CreateRefusesWhatClickHouseRefuses) {
  // start holds just the beginning of the expected body, so a case fixes the error code, and
  // sometimes the message, without tying down the rest of the text.
  struct Case {
    std::string statement;
    unsigned status;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE morvane_tally.t (k Text2) ENGINE = MergeTree ORDER BY k", 404,
       "Code: 50. DB::Exception: Unknown data type family: Text2."},
      {"CREATE TABLE nowhere.t (k String) ENGINE = MergeTree ORDER BY k", 404,
       "Code: 81. DB::Exception: Database nowhere does not exist."},
      {"CREATE TABLE morvane_tally.t (k String) ENGINE = ReplacingMergeTree(k)", 500, "Code: 42."},
      {"CREATE TABLE morvane_tally.t (k Nullable(String)) ENGINE = MergeTree ORDER BY k", 400, "Code: 44."},
      {"CREATE TABLE morvane_tally.t (k String, v Nullable(Int64)) ENGINE = ReplacingMergeTree(v) ORDER BY k", 500,
       "Code: 169."},
      {"CREATE TABLE morvane_tally.t (k String) ENGINE = ReplacingMergeTree(v) ORDER BY k", 500, "Code: 16."},
      {"CREATE TABLE morvane_tally.t (k String, k Int64) ENGINE = MergeTree ORDER BY k", 400, "Code: 15."},
      {"CREATE TABLE morvane_tally.t (k String) ENGINE = MergeTree ORDER BY (k, j)", 404, "Code: 47."},
      {"CREATE TABLE morvane_tally.t (k String ENGINE = MergeTree ORDER BY k", 400,
       "Code: 62. DB::Exception: Syntax error"},
      {"CREATE TABLE morvane_tally.t (k UInt8) ENGINE = MergeTree ORDER BY k", 501, "Code: 48."},
  };
  for (const auto& c : cases) {
    const auto response = post(c.statement);
    EXPECT_EQ(response.status, c.status) << c.statement << "\n" << response.body;
    EXPECT_THAT(response.body, StartsWith(c.start)) << c.statement;
  }
  // The cases in morvane_tally all use the name t, so this one probe shows that no refused
  // statement left a table behind.
  EXPECT_EQ(exists("'t'"), "");
}

TEST_F(AnalyticsStandinTest, InsertReadsValuesAsTheColumnTypesDo) {
  create_ledger();
  const auto response =
      insert("tally_ledger", R"({"firm_id":"f1","client_id":"c1","sync_version":"2025-05-23 09:41:07.25",)"
                             R"("name":12.5,"amount":"1250.5","alter_id":"7"})"
                             "\n\n"
                             R"({"firm_id":"f1","client_id":null,"guid":"g2","sync_version":"2025-05-23 09:41:08",)"
                             R"("name":null,"amount":1250,"alter_id":true})");
  ASSERT_EQ(response.status, 200u) << response.body;

  // rows() gives typed JSON values, not query output: alter_id is the number 7 here, while FORMAT
  // JSONEachRow would write it as a quoted string. The blank line between the two objects adds no
  // row.
  const auto rows = analytics_.rows("morvane_tally", "tally_ledger");
  ASSERT_EQ(rows.size(), 2u);
  // A missing NOT NULL column and null in one take the column default.
  EXPECT_EQ(rows[0], (Json{{"firm_id", "f1"},
                           {"client_id", "c1"},
                           {"guid", ""},
                           {"sync_version", "2025-05-23 09:41:07.250"},
                           {"name", "12.5"},
                           {"amount", 1250.5},
                           {"alter_id", 7}}));
  // null stays null in name, which is Nullable, but turns into an empty string in client_id, which
  // is not. true is read as 1 by the Int64 column.
  EXPECT_EQ(rows[1], (Json{{"firm_id", "f1"},
                           {"client_id", ""},
                           {"guid", "g2"},
                           {"sync_version", "2025-05-23 09:41:08.000"},
                           {"name", nullptr},
                           {"amount", 1250.0},
                           {"alter_id", 1}}));
}

TEST_F(AnalyticsStandinTest, InsertRefusesTheWholeBatchOnOneBadRow) {
  create_ledger();
  // Goes in front of the bad row in each batch, so a row has already been read when the error
  // occurs and has to be dropped again.
  const auto good = row("g1", "2025-01-01 00:00:00.000", "Cash");
  struct Case {
    std::string bad_row;
    unsigned status;
    std::string start;
  };
  // The codes tell the stages apart: 117 for a field the table lacks, 41 for a text that is no
  // date and time (30 February included), 6 for a value its number column cannot take, such as 1.5
  // for Int64, and 27 for a line that is not a complete JSON object.
  const std::vector<Case> cases = {
      {R"({"firm_id":"f1","client_id":"c1","sync_version":"2025-01-01 00:00:00","extra":1})", 400,
       "Code: 117. DB::Exception: Unknown field found while parsing JSONEachRow format: extra: (at row 2)"},
      {R"({"firm_id":"f1","client_id":"c1","sync_version":"2025-02-30 00:00:00"})", 400, "Code: 41."},
      {R"({"firm_id":"f1","client_id":"c1","sync_version":"01/04/2025"})", 400, "Code: 41."},
      {R"({"firm_id":"f1","client_id":"c1","sync_version":"2025-01-01 00:00:00","alter_id":1.5})", 400, "Code: 6."},
      {R"({"firm_id":"f1","client_id":"c1","sync_version":"2025-01-01 00:00:00","amount":"lots"})", 400, "Code: 6."},
      {R"(["f1","c1"])", 400, "Code: 27."},
      {R"({"firm_id":"f1",)", 400, "Code: 27."},
  };
  for (const auto& c : cases) {
    const auto response = insert("tally_ledger", good + "\n" + c.bad_row);
    EXPECT_EQ(response.status, c.status) << c.bad_row << "\n" << response.body;
    EXPECT_THAT(response.body, StartsWith(c.start)) << c.bad_row;
  }
  // Checked once after the loop: each case sent the good row as well, so a batch stored in part
  // would leave at least one row here.
  EXPECT_TRUE(analytics_.rows("morvane_tally", "tally_ledger").empty());

  const auto missing = insert("tally_nothing", good);
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body,
            "Code: 60. DB::Exception: Table morvane_tally.tally_nothing does not exist. (UNKNOWN_TABLE)\n");
}

TEST_F(AnalyticsStandinTest, BodiesOverTheSizeLimitGet413AndStoreNothing) {
  create_ledger();
  const auto line = row("g1", "2025-01-01 00:00:00.000", "Cash");
  // Exactly the size of two rows and the line feed between them. Three rows need 3 * size + 2
  // bytes and are over the limit; two fit to the byte.
  analytics_.set_max_body_size(2 * line.size() + 1);

  const auto too_large = insert("tally_ledger", line + "\n" + line + "\n" + line);
  EXPECT_EQ(too_large.status, 413u);
  EXPECT_THAT(too_large.body, HasSubstr("Request Entity Too Large"));
  EXPECT_TRUE(analytics_.rows("morvane_tally", "tally_ledger").empty());

  // A body of exactly the limit is accepted. Both rows count although they are identical, since
  // duplicates stay until a merge.
  EXPECT_EQ(insert("tally_ledger", line + "\n" + line).status, 200u);
  EXPECT_EQ(analytics_.rows("morvane_tally", "tally_ledger").size(), 2u);
}

TEST_F(AnalyticsStandinTest, ArgMaxReadBackTakesTheGreatestVersionOfExactlyThatClientAndFirm) {
  // Here the sorting key columns are themselves Nullable, which is accepted because of
  // allow_nullable_key = 1; without it the answer would be code 44.
  query(
      "CREATE TABLE IF NOT EXISTS morvane_tally.`tally_trial_balance` (\n  sync_version DateTime64(3) NOT NULL,\n"
      "  `client_id` Nullable(String),\n  `firm_id` Nullable(String),\n  `guid` Nullable(String),\n"
      "  `data` Nullable(String)\n) ENGINE = ReplacingMergeTree(sync_version)\nORDER BY (firm_id, client_id, guid)\n"
      "SETTINGS allow_nullable_key = 1");
  // data is JSON text held in a String column, so it is escaped once more whenever the row itself
  // is written as JSON.
  const auto stored = [](const std::string& client, const std::string& version, const std::string& data) {
    return Json{{"client_id", client}, {"firm_id", "f1"}, {"guid", "x"}, {"sync_version", version}, {"data", data}}
        .dump();
  };
  // The later extraction arrives first: the version decides, not the order.
  ASSERT_EQ(insert("tally_trial_balance", stored("o'k\\", "2025-05-23 10:00:00.500", R"({"v":"new/er"})") + "\n" +
                                              stored("o'k\\", "2025-05-23 10:00:00.499", R"({"v":"old"})") + "\n" +
                                              stored("o'k", "2025-05-23 11:00:00.000", R"({"v":"other"})"))
                .status,
            200u);

  // The argument is a complete SQL literal with quotes and escapes, so the odd client names test
  // how literals are decoded as well as how rows are compared.
  const auto read_back = [&](const std::string& client_literal) {
    return query(
        "SELECT\n    argMax(data, sync_version) as json_data\nFROM\n    morvane_tally.tally_trial_balance\nWHERE\n"
        "    client_id = " +
        client_literal + " AND firm_id = 'f1'\nGROUP BY\n    client_id, firm_id\nFORMAT JSONEachRow");
  };
  // The literal stands for o'k\, whose two rows lie one millisecond apart: .500 wins over .499.
  // The client o'k has a later row still, at 11:00, which must not leak in. The slash of "new/er"
  // comes back as \/ because the output format escapes it.
  EXPECT_EQ(read_back("'o\\'k\\\\'"), "{\"json_data\":\"{\\\"v\\\":\\\"new\\/er\\\"}\"}\n");
  EXPECT_EQ(read_back("'o\\'k'"), "{\"json_data\":\"{\\\"v\\\":\\\"other\\\"}\"}\n");
  // With GROUP BY, no matching row means no group, so the body is empty instead of holding one row
  // with an empty value.
  EXPECT_EQ(read_back("'nobody'"), "");
  // The read-back form with quoted names, as the report read-backs write it.
  EXPECT_EQ(query("SELECT argMax(data, sync_version) AS json_data FROM `morvane_tally`.`tally_trial_balance` "
                  "WHERE client_id = 'o\\'k' AND firm_id = 'f1' GROUP BY client_id, firm_id FORMAT JSONEachRow"),
            "{\"json_data\":\"{\\\"v\\\":\\\"other\\\"}\"}\n");
}

TEST_F(AnalyticsStandinTest, WritesTabSeparatedAndJsonEachRowAsClickHouseDoes) {
  create_ledger();
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; if the value passed through one on
  // its way in or out, it would come back as 9007199254740992.
  ASSERT_EQ(
      insert("tally_ledger", R"({"firm_id":"f1","client_id":"c1","guid":"a","sync_version":"2025-01-01 00:00:00",)"
                             R"("name":"tab\there\nline \\ it's a/b","amount":1250.5,"alter_id":9007199254740993})"
                             "\n"
                             R"({"firm_id":"f1","client_id":"c1","guid":"b","sync_version":"2025-01-01 00:00:00",)"
                             R"("name":null,"amount":1250,"alter_id":null})")
          .status,
      200u);

  // In tab-separated output a tab, line feed, backslash or single quote inside a value is escaped,
  // so it cannot be taken for a column or row end; the slash stays as it is. NULL is written as
  // \N, and the Float64 1250 without a decimal point.
  EXPECT_EQ(query("SELECT guid, name, amount, alter_id, sync_version FROM morvane_tally.tally_ledger ORDER BY guid "
                  "FORMAT TabSeparatedWithNames"),
            "guid\tname\tamount\talter_id\tsync_version\n"
            "a\ttab\\there\\nline \\\\ it\\'s a/b\t1250.5\t9007199254740993\t2025-01-01 00:00:00.000\n"
            "b\t\\N\t1250\t\\N\t2025-01-01 00:00:00.000\n");
  // 64-bit integers quoted, "/" escaped, NULL as null, keys in select order.
  EXPECT_EQ(query("SELECT name, alter_id AS id, amount, count() AS n FROM morvane_tally.tally_ledger "
                  "WHERE guid = 'a' GROUP BY name, alter_id, amount FORMAT JSONEachRow"),
            "{\"name\":\"tab\\there\\nline \\\\ it's a\\/b\",\"id\":\"9007199254740993\",\"amount\":1250.5,"
            "\"n\":\"1\"}\n");
  // A Float64 stays an unquoted number in JSON, in contrast to the 64-bit integers above.
  EXPECT_EQ(query("SELECT name, amount FROM morvane_tally.tally_ledger WHERE guid = 'b' FORMAT JSONEachRow"),
            "{\"name\":null,\"amount\":1250}\n");
  // Literal escapes decode as ClickHouse reads them (\c for any other c is c); NUL escapes again on output.
  EXPECT_EQ(query("SELECT 'nul\\0 \\x41\\q'"), "nul\\0 Aq\n");
}

TEST_F(AnalyticsStandinTest, AddColumnKeepsEarlierRowsAndListsTheColumn) {
  create_ledger();
  // Has to be stored before the ALTER, as the test is about rows written while the new columns did
  // not exist.
  ASSERT_EQ(insert("tally_ledger", row("g1", "2025-01-01 00:00:00.000", "old")).status, 200u);
  // One statement with three commands: name is already there and is skipped thanks to IF NOT
  // EXISTS, while state and days are added. days is not Nullable, so older rows need a default
  // value for it, 0.
  query(
      "ALTER TABLE morvane_tally.`tally_ledger` ADD COLUMN IF NOT EXISTS `state` Nullable(String), "
      "ADD COLUMN IF NOT EXISTS `name` Nullable(String), ADD COLUMN `days` Int64");
  // A row that knew nothing of the new columns reads NULL, or the type's default.
  EXPECT_EQ(query("SELECT guid, name, state, days FROM morvane_tally.tally_ledger FORMAT JSONEachRow"),
            R"({"guid":"g1","name":"old","state":null,"days":"0"})"
            "\n");
  Json later = Json::parse(row("g2", "2025-01-02 00:00:00.000", "new"));
  later["state"] = "Goa";
  ASSERT_EQ(insert("tally_ledger", later.dump()).status, 200u);
  // FINAL keeps both rows because their guids differ, and the unset state of g1 is still NULL
  // after it.
  EXPECT_EQ(query("SELECT guid, state FROM morvane_tally.tally_ledger FINAL ORDER BY guid"), "g1\t\\N\ng2\tGoa\n");
  // The columns come back in table order, with the added ones last, not in the order in which the
  // condition names them.
  EXPECT_EQ(query("SELECT name, type FROM system.columns WHERE database = 'morvane_tally' AND table = 'tally_ledger' "
                  "AND (name = 'state' OR name = 'days' OR name = 'guid')"),
            "guid\tString\nstate\tNullable(String)\ndays\tInt64\n");
}

TEST_F(AnalyticsStandinTest, AlterRefusesWhatClickHouseRefuses) {
  create_ledger();
  struct Case {
    std::string statement;
    unsigned status;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"ALTER TABLE morvane_tally.tally_ledger ADD COLUMN name Nullable(String)", 400,
       "Code: 44. DB::Exception: Cannot add column `name`: column with this name already exists."},
      // Nothing of a refused ALTER is applied, the valid command before it neither.
      {"ALTER TABLE morvane_tally.tally_ledger ADD COLUMN a String, ADD COLUMN a Int64", 400, "Code: 44."},
      {"ALTER TABLE morvane_tally.nothing ADD COLUMN IF NOT EXISTS a String", 404, "Code: 60."},
      {"ALTER TABLE nowhere.t ADD COLUMN a String", 404, "Code: 81."},
      {"ALTER TABLE morvane_tally.tally_ledger ADD COLUMN b Nullable(Nullable(String))", 500, "Code: 43."},
      {"ALTER TABLE morvane_tally.tally_ledger ADD COLUMN b", 400, "Code: 62."},
      {"ALTER TABLE morvane_tally.tally_ledger DROP COLUMN name", 501, "Code: 48."},
      {"ALTER TABLE system.tables ADD COLUMN b String", 501, "Code: 48."},
  };
  for (const auto& c : cases) {
    const auto response = post(c.statement);
    EXPECT_EQ(response.status, c.status) << c.statement << "\n" << response.body;
    EXPECT_THAT(response.body, StartsWith(c.start)) << c.statement;
  }
  // Looks for a and b together: a from the statement whose second command failed, b from those
  // refused for their type, syntax or target.
  EXPECT_EQ(query("SELECT name FROM system.columns WHERE table = 'tally_ledger' AND (name = 'a' OR name = 'b')"), "");

  // The ALTER itself is valid, so what is refused is changing anything through GET.
  const auto read_only = send("GET", "/?query=" + encode("ALTER TABLE morvane_tally.tally_ledger ADD COLUMN c String"),
                              "", core::http::basic_authorization("morvane", "s3cret"));
  EXPECT_EQ(read_only.status, 500u);
  EXPECT_THAT(read_only.body, StartsWith("Code: 164."));
}

TEST_F(AnalyticsStandinTest, KeepsEveryVersionUntilMergedAndFinalReadsTheMergedState) {
  create_ledger();
  // g1 has two versions, so the greater one must win. g2 has two rows of equal version, so the
  // order of insertion has to decide.
  ASSERT_EQ(
      insert("tally_ledger",
             row("g1", "2025-01-01 00:00:00.000", "old") + "\n" + row("g1", "2025-01-02 00:00:00.000", "new") + "\n" +
                 row("g2", "2025-01-01 00:00:00.000", "first") + "\n" + row("g2", "2025-01-01 00:00:00.000", "second"))
          .status,
      200u);

  // A plain read sees all stored rows, replaced versions included.
  EXPECT_EQ(query("SELECT count() FROM morvane_tally.tally_ledger"), "4\n");
  // Among equal versions the last inserted stays.
  const std::string merged = "g1\tnew\ng2\tsecond\n";
  EXPECT_EQ(query("SELECT guid, name FROM morvane_tally.tally_ledger FINAL ORDER BY guid"), merged);
  // FINAL collapses rows for that one read; the four stored rows stay as they were.
  EXPECT_EQ(analytics_.rows("morvane_tally", "tally_ledger").size(), 4u);

  // Now the stored rows themselves are collapsed, so the read below gives the same result without
  // FINAL.
  analytics_.merge();
  EXPECT_EQ(query("SELECT guid, name FROM morvane_tally.tally_ledger ORDER BY guid"), merged);

  query("CREATE TABLE morvane_tally.plain (k String) ENGINE = MergeTree ORDER BY k");
  // A plain MergeTree has no rule for which row replaces another, so FINAL is an error there
  // rather than being ignored.
  const auto final_on_plain = post("SELECT * FROM morvane_tally.plain FINAL");
  EXPECT_EQ(final_on_plain.status, 500u);
  EXPECT_THAT(final_on_plain.body, StartsWith("Code: 181."));
}

// The sync's two deletes: the older rows of the guids uploaded since a
// version, and every older row of a client and firm.
TEST_F(AnalyticsStandinTest, ALightweightDeleteRemovesTheRowsItsConditionPicksAtOnce) {
  create_ledger();
  // Four rows, each with its own part: g1 old is to be deleted, g1 new is the upload that replaces
  // it, g2 was not uploaded again, and the row of f2 shares its guid and version with the one to
  // be deleted.
  std::string lines = row("g1", "2025-01-01 00:00:00.000", "old") + "\n" + row("g1", "2025-01-02 00:00:00.000", "new") +
                      "\n" + row("g2", "2025-01-01 00:00:00.000", "untouched") + "\n" +
                      Json{{"firm_id", "f2"},
                           {"client_id", "c1"},
                           {"guid", "g1"},
                           {"sync_version", "2025-01-01 00:00:00.000"},
                           {"name", "other firm"}}
                          .dump();
  ASSERT_EQ(insert("tally_ledger", lines).status, 200u);

  const std::string pair = "firm_id = 'f1' AND client_id = 'c1'";
  // The subquery yields g1, the one guid of this pair with a version from 2 January on. The outer
  // condition then picks g1's row of 1 January. The pair is needed in the outer part too: without
  // it, the old g1 row of firm f2 would match as well.
  query("DELETE FROM morvane_tally.`tally_ledger` WHERE " + pair +
        " AND sync_version < '2025-01-02 00:00:00.000' AND guid IN (SELECT guid FROM morvane_tally.`tally_ledger` "
        "WHERE " +
        pair + " AND sync_version >= '2025-01-02 00:00:00.000')");
  EXPECT_EQ(query("SELECT firm_id, guid, name FROM morvane_tally.tally_ledger ORDER BY firm_id, name"),
            "f1\tg1\tnew\nf1\tg2\tuntouched\nf2\tg1\tother firm\n");
  // The subquery again yields g1. NOT IN drops that guid for both firms, as nothing here restricts
  // the firm, and g2 is left.
  EXPECT_EQ(query("SELECT name FROM morvane_tally.tally_ledger WHERE guid NOT IN (SELECT guid FROM "
                  "morvane_tally.tally_ledger WHERE name = 'new')"),
            "untouched\n");

  // Without the guid condition g2 goes too, since it was not uploaded again. The row dated exactly
  // 2 January stays because the comparison is strict. A final semicolon is accepted.
  query("DELETE FROM morvane_tally.tally_ledger WHERE " + pair + " AND sync_version < '2025-01-02 00:00:00.000';");
  EXPECT_EQ(query("SELECT name FROM morvane_tally.tally_ledger ORDER BY name"), "new\nother firm\n");

  struct Case {
    std::string method;
    std::string sql;
    unsigned status;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"GET", "DELETE FROM morvane_tally.tally_ledger WHERE guid = 'g1'", 500, "Code: 164."},
      {"POST", "DELETE FROM morvane_tally.tally_ledger", 400, "Code: 62."},
      {"POST", "DELETE FROM morvane_tally.missing WHERE guid = 'g1'", 404, "Code: 60."},
      {"POST", "DELETE FROM system.tables WHERE name = 'tally_ledger'", 400, "Code: 36."},
      {"POST",
       "DELETE FROM morvane_tally.tally_ledger WHERE guid IN (SELECT guid, name FROM morvane_tally.tally_ledger)", 500,
       "Code: 20."},
      {"POST", "DELETE FROM morvane_tally.tally_ledger WHERE guid IN ('g1')", 501, "Code: 48."},
  };
  for (const auto& c : cases) {
    const auto response = c.method == "GET" ? send("GET", "/?query=" + encode(c.sql), "",
                                                   core::http::basic_authorization("morvane", "s3cret"))
                                            : post(c.sql);
    EXPECT_EQ(response.status, c.status) << c.sql << "\n" << response.body;
    EXPECT_THAT(response.body, StartsWith(c.start)) << c.sql;
  }
  // The two rows left by the deletes above are still there, so none of the refused statements
  // removed anything.
  EXPECT_EQ(query("SELECT count() FROM morvane_tally.tally_ledger"), "2\n");
}

TEST_F(AnalyticsStandinTest, RunsTheSelectSubsetAndRefusesWhatLiesOutsideIt) {
  create_ledger();
  std::string lines;
  // Guids 1 to 5 with amounts 10 to 50; 1, 3 and 5 belong to firm "odd", 2 and 4 to "even".
  for (int i = 1; i <= 5; ++i) {
    lines += Json{{"firm_id", i % 2 == 0 ? "even" : "odd"},
                  {"client_id", "c1"},
                  {"guid", std::to_string(i)},
                  {"sync_version", "2025-01-01 00:00:00"},
                  {"amount", i * 10}}
                 .dump() +
             "\n";
  }
  ASSERT_EQ(insert("tally_ledger", lines).status, 200u);

  // The condition picks 3 and 5 from the odd firm (1 has exactly 10, which is not greater) and 2
  // by its guid. Sorted by amount downwards that is 5, 3, 2, and LIMIT cuts off the 2.
  EXPECT_EQ(query("SELECT guid FROM morvane_tally.tally_ledger WHERE (firm_id = 'odd' AND amount > '10') OR guid = '2' "
                  "ORDER BY amount DESC LIMIT 2;"),
            "5\n3\n");
  EXPECT_EQ(query("SELECT firm_id, count() AS n FROM morvane_tally.tally_ledger GROUP BY firm_id ORDER BY n DESC"),
            "odd\t3\neven\t2\n");

  struct Case {
    std::string sql;
    unsigned status;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"SELECT firm_id, count() FROM morvane_tally.tally_ledger", 500, "Code: 215."},
      {"SELECT amount FROM morvane_tally.tally_ledger WHERE firm_id = 1", 500, "Code: 43."},
      {"SELECT nothing FROM morvane_tally.tally_ledger", 404, "Code: 47."},
      {"SELECT sum(amount) FROM morvane_tally.tally_ledger", 501, "Code: 48."},
      {"SELECT guid FROM morvane_tally.tally_ledger FORMAT Pretty", 501, "Code: 48."},
      {"SELECT guid FROM morvane_tally.tally_ledger format JSONEachRow FORMAT TabSeparatedWithNames", 400, "Code: 62."},
      {" FORMAT TabSeparatedWithNames", 400, "Code: 62."},
      {"DROP TABLE morvane_tally.tally_ledger", 501, "Code: 48."},
  };
  for (const auto& c : cases) {
    const auto response = post(c.sql);
    EXPECT_EQ(response.status, c.status) << c.sql << "\n" << response.body;
    EXPECT_THAT(response.body, StartsWith(c.start)) << c.sql;
  }
}

TEST_F(AnalyticsStandinTest, ScriptedFaultsHitTheChosenRequestsAndEveryRequestIsRecorded) {
  create_ledger();
  // The script is a queue, and each request takes the next entry: one passes, then come an error
  // answer, a refusal, a stall and a cut. The table is created before this, so that request uses
  // up no entry.
  analytics_.pass_next(1);
  analytics_.fail_next(1, AnalyticsStandin::Fault::http_error(500, "Code: 241. DB::Exception: Memory limit"));
  analytics_.fail_next(1, AnalyticsStandin::Fault::refused());
  analytics_.fail_next(1, AnalyticsStandin::Fault::stalled(2s));
  analytics_.fail_next(1, AnalyticsStandin::Fault::cut(1));

  const auto line = row("g1", "2025-01-01 00:00:00.000", "Cash");
  EXPECT_EQ(insert("tally_ledger", line).status, 200u);
  const auto error = insert("tally_ledger", line);
  EXPECT_EQ(error.status, 500u);
  EXPECT_EQ(error.body, "Code: 241. DB::Exception: Memory limit");
  EXPECT_THROW(insert("tally_ledger", line), core::http::HttpError);
  try {
    // 200 ms is well below the scripted stall of 2 s, so the client gives up first.
    post("SELECT 1", "/", 200ms);
    ADD_FAILURE() << "the stalled request was answered in time";
  } catch (const core::http::HttpError& failure) {
    EXPECT_EQ(failure.kind(), core::http::ErrorKind::timeout);
  }
  try {
    // The full answer would be the two bytes "1\n", so cutting it at 1 leaves a body shorter than
    // announced.
    post("SELECT 1");
    ADD_FAILURE() << "the cut body was read whole";
  } catch (const core::http::HttpError& failure) {
    EXPECT_EQ(failure.kind(), core::http::ErrorKind::body);
  }
  // The script is used up, and requests are answered normally again.
  EXPECT_EQ(query("SELECT 1"), "1\n");
  // Refused and error answers ran nothing: only the first insert is stored.
  EXPECT_EQ(analytics_.rows("morvane_tally", "tally_ledger").size(), 1u);

  const auto requests = analytics_.requests();
  // The create, three inserts and three SELECT 1. Requests that ended in an error, a refusal or a
  // time-out are recorded as well.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0].body, kCreateStatement);
  EXPECT_EQ(requests[1].method, "POST");
  // query holds the statement decoded, target the address as it was sent, still percent-encoded.
  EXPECT_EQ(requests[1].query, "INSERT INTO morvane_tally.`tally_ledger` FORMAT JSONEachRow");
  EXPECT_THAT(requests[1].target, StartsWith("/?query=INSERT%20INTO%20morvane_tally.%60tally_ledger%60"));
  EXPECT_EQ(requests[1].body, line);
  EXPECT_EQ(requests[3].body, line);
}

}  // namespace
}  // namespace morvane::standins
