/*
 * Checks how table definitions become ClickHouse statements and how a table is brought in line
 * with its definition. The first tests compare the text from build_clickhouse_create_table
 * directly. The fixture tests run ensure_clickhouse_table against a scripted HTTP server and
 * compare the requests it sends: a probe for the table, then either a CREATE, or a column list
 * followed by an ALTER when fields are missing. The last test sends the same calls to a real
 * engine, uploads rows and reads them back, so statements that merely look right would fail there.
 */
#include "analytics/tables.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/upload.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/out.hpp"
#include "support/clickhouse_engine.hpp"
#include "support/scripted_server.hpp"
#include "support/test_settings.hpp"

namespace morvane::analytics {
namespace {

namespace http = core::http;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = core::Json;
using morvane::test::reply;
using morvane::test::ScriptedServer;

// Splits with getline, so a final newline adds no empty line at the end; end()[-2] on the result
// therefore means the second to last real line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The column lines of a statement, without their indent and final comma.
std::vector<std::string> columns_of(const std::string& statement) {
  auto lines = lines_of(statement);
  std::vector<std::string> columns;
  // Skips the CREATE line in front and the three closing lines (ENGINE, ORDER BY, SETTINGS). A
  // statement of 11 lines yields indexes 1 to 7, seven columns. A change to the number of closing
  // lines in the builder has to be matched here.
  for (std::size_t i = 1; i + 3 < lines.size(); ++i) {
    // The builder indents columns by two spaces; substr throws if a column line is shorter than
    // that.
    std::string line = lines[i].substr(2);
    if (line.ends_with(',')) line.pop_back();
    columns.push_back(line);
  }
  return columns;
}

// Takes Json rather than strings so that cases can pass a null or numeric name or type.
Json field(const Json& name, const Json& type) { return {{"name", name}, {"type", type}}; }

// Covers the full text for two shapes. Here the definition itself names firm_id, client_id and
// guid, so they appear once, as nullable columns in the definition's order, and sync_version is
// the one column put in front. The sort key then consists of nullable columns, which ClickHouse
// refuses unless allow_nullable_key is set.
TEST(ClickhouseCreateTable, WritesTheWholeStatement) {
  const Json profit_loss = {
      {"name", "tally_profit_loss"},
      {"fields",
       {field("client_id", "text"), field("firm_id", "text"), field("guid", "text"),
        field("extraction_timestamp", "text"), field("company_name", "text"), field("data", "text")}}};
  EXPECT_EQ(build_clickhouse_create_table("tally_profit_loss", profit_loss),
            "CREATE TABLE IF NOT EXISTS morvane_tally.`tally_profit_loss` (\n"
            "  sync_version DateTime64(3) NOT NULL,\n"
            "  `client_id` Nullable(String),\n"
            "  `firm_id` Nullable(String),\n"
            "  `guid` Nullable(String),\n"
            "  `extraction_timestamp` Nullable(String),\n"
            "  `company_name` Nullable(String),\n"
            "  `data` Nullable(String)\n"
            ") ENGINE = ReplacingMergeTree(sync_version)\n"
            "ORDER BY (firm_id, client_id, guid)\n"
            "SETTINGS allow_nullable_key = 1");

  // A raw_trn_ table also gets line_id, both as first column and as last part of the sort key, so
  // lines sharing a guid stay separate rows when the engine merges. The column is named after
  // "name"; "collection" and "field" leave no trace in the statement.
  const Json voucher = {
      {"name", "raw_trn_voucher"},
      {"collection", "Voucher"},
      {"fields", {{{"name", "guid"}, {"field", "Guid"}, {"type", "text"}}, field("amount", "amount")}}};
  EXPECT_EQ(build_clickhouse_create_table("raw_trn_voucher", voucher),
            "CREATE TABLE IF NOT EXISTS morvane_tally.`raw_trn_voucher` (\n"
            "  line_id Int64 NOT NULL,\n"
            "  firm_id String NOT NULL,\n"
            "  client_id String NOT NULL,\n"
            "  sync_version DateTime64(3) NOT NULL,\n"
            "  `guid` Nullable(String),\n"
            "  `amount` Nullable(Float64)\n"
            ") ENGINE = ReplacingMergeTree(sync_version)\n"
            "ORDER BY (firm_id, client_id, guid, line_id)\n"
            "SETTINGS allow_nullable_key = 1");
}

TEST(ClickhouseCreateTable, ColumnsFollowTheDefinitionsNamesAndTypes) {
  // The columns a table gets when its definition names none of them. They come before the
  // definition's own columns.
  const std::vector<std::string> fixed = {"firm_id String NOT NULL", "client_id String NOT NULL",
                                          "guid String NOT NULL DEFAULT ''", "sync_version DateTime64(3) NOT NULL"};
  // Builds the expected list in the builder's order: line_id if asked for, then the fixed columns,
  // then the extras.
  const auto with = [&](std::vector<std::string> extra, bool line_id = false) {
    std::vector<std::string> columns;
    if (line_id) columns.push_back("line_id Int64 NOT NULL");
    columns.insert(columns.end(), fixed.begin(), fixed.end());
    columns.insert(columns.end(), extra.begin(), extra.end());
    return columns;
  };
  struct Case {
    const char* label;
    std::string table;
    Json definition;
    std::vector<std::string> columns;
  };
  // Type words match exactly, so "rate" gives Float64 while "Rate", a missing type or a number
  // falls back to String. Of several fields with one name the first wins: x stays Float64 although
  // a text x follows, and the four nameless entries collapse into one `unknown` that keeps the
  // Int64 of the first. A definition that is no object, or whose fields are no list, counts as
  // having no fields.
  const Case cases[] = {
      {"no fields", "mst_group", Json::object(), fixed},
      {"fields not a list", "mst_group", {{"fields", "name"}}, fixed},
      {"not an object", "mst_group", nullptr, fixed},
      {"types by exact word",
       "mst_stock",
       {{"fields",
         {field("a", "rate"),
          field("b", "Rate"),
          field("c", "quantity"),
          field("d", "number"),
          field("e", "logical"),
          field("f", "date"),
          {{"name", "g"}},
          field("h", 5),
          field("i", "amount")}}},
       with({"`a` Nullable(Float64)", "`b` Nullable(String)", "`c` Nullable(Float64)", "`d` Nullable(Int64)",
             "`e` Nullable(Int64)", "`f` Nullable(String)", "`g` Nullable(String)", "`h` Nullable(String)",
             "`i` Nullable(Float64)"})},
      {"taken names are left out",
       "raw_trn_bill",
       {{"fields",
         {field("line_id", "number"), field("sync_version", "text"), field("x", "rate"), field("x", "text")}}},
       with({"`x` Nullable(Float64)"}, true)},
      {"entries without a text name become one unknown column",
       "mst_ledger",
       {{"fields", {{{"type", "number"}}, 5, field(nullptr, "text"), field(7, "text")}}},
       with({"`unknown` Nullable(Int64)"})},
      {"an identifying column named by the definition is its own",
       "mst_ledger",
       {{"fields", {field("name", "text"), field("firm_id", "number")}}},
       {"client_id String NOT NULL", "guid String NOT NULL DEFAULT ''", "sync_version DateTime64(3) NOT NULL",
        "`name` Nullable(String)", "`firm_id` Nullable(Int64)"}},
      {"prefix is case-sensitive", "RAW_TRN_X", Json::object(), fixed},
      {"prefix must be whole", "raw_tr", Json::object(), fixed},
      {"a field name cannot break out of its identifier",
       "mst_group",
       {{"fields", {field("x` String, evil Int64) ENGINE = Log --", "text")}}},
       with({R"(`x\` String, evil Int64) ENGINE = Log --` Nullable(String))"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string statement = build_clickhouse_create_table(c.table, c.definition);
    EXPECT_THAT(columns_of(statement), ElementsAreArray(c.columns));
    // The second to last line is the sort key. Of the tables above, raw_trn_bill alone has the
    // prefix that adds line_id to it.
    EXPECT_EQ(lines_of(statement).end()[-2], c.table == "raw_trn_bill" ? "ORDER BY (firm_id, client_id, guid, line_id)"
                                                                       : "ORDER BY (firm_id, client_id, guid)");
  }
  EXPECT_THAT(build_clickhouse_create_table("it's`x", Json::object()),
              StartsWith("CREATE TABLE IF NOT EXISTS morvane_tally.`it's\\`x` (\n"));
}

// Runs ensure_clickhouse_table against a scripted server that is replaced on each call to ensure,
// so recorded requests belong to the latest call. A test may assign definition before calling
// ensure; otherwise it has the single field amount.
class ClickhouseEnsureTable : public ::testing::Test {
 protected:
  ClickhouseEnsureTable() {
    core::Timing timing;
    // Bounds how long a test can wait for an answer that does not come.
    timing.analytics_request_timeout = 300ms;
    context.timing = timing;
    settings.set("CLICKHOUSE_USERNAME", "analyst");
    settings.set("CLICKHOUSE_PASSWORD", "pa55");
  }

  // Runs ensure_clickhouse_table against a server that answers the existence
  // test with `probe`, the column list with `columns` (by default every
  // field's column) and the creation or alteration with `creation`; the
  // error text, if any.
  std::optional<std::string> ensure(const std::string& table, standins::PeerResponse probe,
                                    standins::PeerResponse creation, bool trailing_slash = false,
                                    standins::PeerResponse columns = reply(200, "{\"name\":\"amount\"}\n")) {
    // Captures by copy because the server outlives this call and its parameters: tests read its
    // requests afterwards.
    server.emplace([=](const http::ServerRequest& request) {
      // Requests are told apart by how their body starts. Whatever is neither the probe nor the
      // column list gets the creation answer, so that one parameter serves both CREATE and ALTER.
      if (request.body.starts_with("SELECT 1 FROM system.tables")) return probe;
      return request.body.starts_with("SELECT name FROM system.columns") ? columns : creation;
    });
    // Set on each call since every new server has its own address; the context, built earlier, has
    // to see the new value.
    settings.set("CLICKHOUSE_URL", server->url() + (trailing_slash ? "/" : ""));
    core::out::Capture capture;
    std::optional<std::string> failure;
    try {
      runtime.run(ensure_clickhouse_table(context, table, definition));
    } catch (const core::Error& error) {
      failure = error.what();
    }
    // Failures must reach the caller as an error and not be printed as well, so both streams stay
    // empty on success and on failure.
    EXPECT_THAT(capture.out_lines(), IsEmpty());
    EXPECT_THAT(capture.error_lines(), IsEmpty());
    return failure;
  }

  // Bodies in the order the server recorded them, for the latest ensure call. Needs a prior call,
  // as server is empty until then.
  std::vector<std::string> bodies() const {
    std::vector<std::string> sent;
    for (const auto& request : server->requests()) sent.push_back(request.body);
    return sent;
  }

  Json definition = {{"fields", {field("amount", "amount")}}};
  std::optional<ScriptedServer> server;
  morvane::test::TestSettings settings;
  // Declared after settings because it is initialised from them; members are built in declaration
  // order.
  Context context{settings.settings(), core::Timing{}, core::system_clock()};
  core::Runtime runtime{2};
};

TEST_F(ClickhouseEnsureTable, CreatesOnlyWhenTheProbeFindsNothing) {
  const std::string probe_text = "SELECT 1 FROM system.tables WHERE database = 'morvane_tally' AND name = 'trn_x'";
  const std::string create_text = build_clickhouse_create_table("trn_x", definition);

  // A non-blank probe body means the table exists. The listed column amount covers the sole field,
  // so no third request follows; if one did, the 500 would surface as an error text.
  EXPECT_EQ(ensure("trn_x", reply(200, "1\n"), reply(500, "must not be asked")), std::nullopt);
  EXPECT_THAT(bodies(), ElementsAre(probe_text,
                                    "SELECT name FROM system.columns WHERE database = 'morvane_tally' "
                                    "AND table = 'trn_x' FORMAT JSONEachRow"));
  const auto probe = server->requests()[0];
  EXPECT_EQ(probe.method, "POST");
  EXPECT_EQ(probe.target, "/");
  EXPECT_EQ(probe.header("Content-Type"), "text/plain");
  EXPECT_EQ(probe.header("Authorization"), http::basic_authorization("analyst", "pa55"));

  // A body of nothing but whitespace counts as no table, also when the whitespace is not ASCII.
  // After a CREATE the columns are not listed, hence two requests.
  for (const std::string empty : {"", " \r\n", "\xE2\x80\x83"}) {
    SCOPED_TRACE(testing::PrintToString(empty));
    EXPECT_EQ(ensure("trn_x", reply(200, empty), reply(200, "")), std::nullopt);
    EXPECT_THAT(bodies(), ElementsAre(probe_text, create_text));
  }

  // A "/" at the end of the address is not doubled.
  EXPECT_EQ(ensure("trn_x", reply(200, ""), reply(200, ""), true), std::nullopt);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[1].target, "/");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), "text/plain");
  EXPECT_EQ(requests[1].header("Authorization"), http::basic_authorization("analyst", "pa55"));
}

TEST_F(ClickhouseEnsureTable, AnExistingTableGainsTheFieldsItHasNoColumnFor) {
  definition = {{"fields",
                 {field("amount", "amount"), field("it`s", "number"), field("note", "date"), field("line_id", "text"),
                  field("sync_version", "text")}}};
  // Writes one JSON object per line, the JSONEachRow form that the column query asks for. An empty
  // list gives an empty body, meaning no columns.
  const auto listed = [](std::initializer_list<const char*> names) {
    std::string lines;
    for (const char* name : names) lines += core::write_json(Json{{"name", name}}) + "\n";
    return reply(200, lines);
  };
  const auto columns_query = [](const std::string& table) {
    return "SELECT name FROM system.columns WHERE database = 'morvane_tally' AND table = '" + table +
           "' FORMAT JSONEachRow";
  };

  // Fixed columns and fields the table has are left alone; a column that the
  // definition no longer names stays.
  EXPECT_EQ(ensure("raw_trn_x", reply(200, "1\n"), reply(200, ""), false,
                   listed({"line_id", "firm_id", "client_id", "guid", "sync_version", "amount", "old"})),
            std::nullopt);
  // One ALTER carries both missing fields. line_id and sync_version are fixed columns of a
  // raw_trn_ table, so the definition's text versions of them are not added. The listed name it`s
  // is compared unescaped; the backslash appears in the statement alone.
  EXPECT_THAT(bodies(), ElementsAre(testing::_, columns_query("raw_trn_x"),
                                    "ALTER TABLE morvane_tally.`raw_trn_x` ADD COLUMN IF NOT EXISTS `it\\`s` "
                                    "Nullable(Int64), ADD COLUMN IF NOT EXISTS `note` Nullable(String)"));
  EXPECT_EQ(server->requests()[2].target, "/");

  // Without the raw_trn_ prefix line_id is an ordinary field, so it must be in the list for
  // nothing to be missing.
  EXPECT_EQ(ensure("t", reply(200, "1\n"), reply(500, "must not be asked"), false,
                   listed({"firm_id", "client_id", "guid", "sync_version", "amount", "it`s", "note", "line_id"})),
            std::nullopt);
  EXPECT_EQ(server->requests().size(), 2u);

  // A failed column list stops the work before any ALTER, and its message differs from that of a
  // failed ALTER.
  EXPECT_EQ(ensure("t", reply(200, "1\n"), reply(200, ""), false, reply(404, "Code: 60. no access")),
            "Failed to read ClickHouse table columns: Code: 60. no access");
  EXPECT_EQ(ensure("t", reply(200, "1\n"), reply(500, "Code: 497. Not enough privileges"), false, listed({})),
            "Failed to add ClickHouse table columns: Code: 497. Not enough privileges");
}

// The same name is quoted in two ways: in a string literal the single quotes are escaped and the
// backtick is left, in an identifier it is the reverse.
TEST_F(ClickhouseEnsureTable, ATableNameStaysOneLiteralAndOneIdentifier) {
  const std::string name = "it's`x' OR '1'='1";
  EXPECT_EQ(ensure(name, reply(200, ""), reply(200, "")), std::nullopt);
  const auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0],
            R"(SELECT 1 FROM system.tables WHERE database = 'morvane_tally' AND name = 'it\'s`x\' OR \'1\'=\'1')");
  EXPECT_THAT(sent[1], StartsWith(R"(CREATE TABLE IF NOT EXISTS morvane_tally.`it's\`x' OR '1'='1` ()"));
}

TEST_F(ClickhouseEnsureTable, FailuresCarryTheServersOrTheClientsText) {
  const std::string denied = "Code: 516. DB::Exception: analyst: Authentication failed. (AUTHENTICATION_FAILED)\n";
  // Two ways for the connection to fail: hang_up breaks the request itself, cut breaks the reading
  // of the body. The client words them differently, and neither text gets a "Failed to ..."
  // prefix.
  standins::PeerResponse hang_up;
  hang_up.close_without_answer = true;
  standins::PeerResponse cut = reply(200, "1\n");
  cut.cut_body = 0;

  // An error answer to the probe is no proof that the table exists.
  EXPECT_EQ(ensure("trn_x", reply(401, denied), reply(200, "")), "Failed to check ClickHouse table: " + denied);
  // Just the probe was sent. Its error body is not blank, so without a look at the status it would
  // pass for an existing table.
  EXPECT_EQ(server->requests().size(), 1u);
  // With an empty error body the message ends right after the colon and space.
  EXPECT_EQ(ensure("trn_x", reply(500, ""), reply(200, "")), "Failed to check ClickHouse table: ");

  EXPECT_EQ(ensure("trn_x", reply(200, ""), reply(500, "Code: 81. Database morvane_tally does not exist")),
            "Failed to create ClickHouse table: Code: 81. Database morvane_tally does not exist");
  EXPECT_THAT(ensure("trn_x", reply(200, ""), hang_up), testing::Optional(StartsWith("error sending request for url")));
  EXPECT_THAT(ensure("trn_x", hang_up, reply(200, "")), testing::Optional(StartsWith("error sending request for url")));
  EXPECT_THAT(ensure("trn_x", cut, reply(200, "")), testing::Optional(StartsWith("error reading response body")));
}

// The real engine takes every shape of table the program writes, an added
// field included, and the upload's rows fit it.
TEST(ClickhouseTablesOnTheEngine, EveryShapeIsCreatedGrowsAndTakesRows) {
  core::out::Capture quiet;
  const auto& engine = morvane::test::ClickHouseEngine::shared();
  // The engine is shared, so tables left from earlier use would otherwise be found by the probe
  // and skip the CREATE.
  engine.reset();
  morvane::test::TestSettings settings;
  morvane::test::set_engine_settings(settings);
  const Context context{settings.settings(), core::Timing{}, core::system_clock()};
  core::Runtime runtime{2};
  // Mixes every type word with awkward names: null and 7 both fall to the one `unknown` column,
  // rate and Rate are separate columns, and line_id and sync_version clash with fixed ones.
  const Json all_types = {field("guid", "text"),    field("amount", "amount"), field("rate", "rate"),
                          field("qty", "quantity"), field("count", "number"),  field("on", "logical"),
                          field("when", "date"),    field(nullptr, "text"),    field(7, "text"),
                          field("Rate", "Rate"),    field("line_id", "text"),  field("sync_version", "text")};
  const std::vector<std::pair<std::string, Json>> shapes = {
      {"tally_profit_loss",
       {{"fields",
         {field("client_id", "text"), field("firm_id", "text"), field("guid", "text"),
          field("extraction_timestamp", "text"), field("company_name", "text"), field("data", "text")}}}},
      {"raw_trn_voucher", {{"fields", all_types}}},
      {"mst_ledger", {{"fields", all_types}}},
      {"it's`x\\ \"y\" {z}", {{"fields", {field("a`b\\c", "amount")}}}},
      {"config", Json::object()},
  };
  for (const auto& [name, definition] : shapes) {
    SCOPED_TRACE(name);
    // The first call creates the table; the second, with one more field, finds it and has to alter
    // it.
    runtime.run(ensure_clickhouse_table(context, name, definition));
    Json grown = definition;
    // The config shape has no fields list, so this also creates one.
    grown["fields"].push_back(field("added later", "number"));
    runtime.run(ensure_clickhouse_table(context, name, grown));

    Json row = {{"added later", 3}};
    // line_id is NOT NULL and part of the sort key in raw_trn_ tables, so the row supplies it.
    if (name.starts_with("raw_trn")) row["line_id"] = 1;
    // Both rows are identical, and the client and firm ids hold a quote and a backslash to test
    // escaping on the way in. The expected answer shows 3 + 3 = 6 and those characters escaped
    // again, as ClickHouse does in tab-separated output.
    runtime.run(upload_batches(context, name, {row, row}, "c'1", "f\\1"));
    const std::string table = "morvane_tally." + quote_clickhouse_identifier(name);
    // ReplacingMergeTree drops rows with equal sort keys only when parts merge. Forcing the merge
    // makes the count meaningful; before it, two rows could merely be duplicates not yet removed.
    engine.query("OPTIMIZE TABLE " + table + " FINAL");
    // Each row got a guid of its own, so the merge keeps both.
    EXPECT_EQ(engine.query("SELECT count(), sum(`added later`), any(client_id), any(firm_id) FROM " + table),
              "2\t6\tc\\'1\tf\\\\1\n");
  }
}

}  // namespace
}  // namespace morvane::analytics
