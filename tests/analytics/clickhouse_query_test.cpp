/*
 * Sends ad hoc SQL texts through run_query and checks both what reaches the server and what the
 * caller gets back. Most tests put a scripted server behind CLICKHOUSE_URL: serve() starts it and
 * stores its address, query() runs the coroutine to its end, and the server's recorded requests
 * show the text that was sent. Refusals arrive as core::Error, whose text error_of() returns for
 * comparison. The settings link the parts, so an address or a cap must be set before the query it
 * is meant for. The last test asks the shared real engine instead.
 */
#include "analytics/query.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/client.hpp"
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
using morvane::test::reply;
using morvane::test::ScriptedServer;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class ClickhouseAdHocQuery : public ::testing::Test {
 protected:
  ClickhouseAdHocQuery() {
    // The query has no time-out of its own: the analytics ones must not apply.
    core::Timing timing;
    timing.analytics_probe_timeout = 50ms;
    timing.analytics_request_timeout = 50ms;
    context.timing = timing;
    settings.set("CLICKHOUSE_USERNAME", "analyst");
    settings.set("CLICKHOUSE_PASSWORD", "pa55");
  }

  // Starting a new server destroys the one before, along with the requests it recorded, so
  // requests() speaks of the latest serve() call. The suffix lets a test end the address with a
  // slash.
  void serve(ScriptedServer::Script script, const std::string& suffix = "") {
    server.emplace(std::move(script));
    settings.set("CLICKHOUSE_URL", server->url() + suffix);
  }

  QueryResponse query(std::string text) { return runtime.run(run_query(context, QueryRequest{std::move(text)})); }

  // Catches core::Error alone; another exception type leaves the helper and fails the test. If the
  // query succeeds, ADD_FAILURE marks the test failed before the empty text is returned, so a
  // success cannot pass for an error with an empty message.
  std::string error_of(std::string text) {
    try {
      query(std::move(text));
    } catch (const core::Error& error) {
      return error.what();
    }
    ADD_FAILURE() << "expected a failure";
    return {};
  }

  std::optional<ScriptedServer> server;
  // Declared before context, whose initializer calls settings.settings(): members are built in
  // this order.
  morvane::test::TestSettings settings;
  Context context{settings.settings(), core::Timing{}, core::system_clock()};
  core::Runtime runtime{2};
};

TEST_F(ClickhouseAdHocQuery, CleansTheTextAndAddsTheFormatOnlyWhenItHasNone) {
  const std::string tsv = " FORMAT TabSeparatedWithNames";
  // Outer white space goes first, then the semicolons at the end, and what they leave is not
  // trimmed again. In "SELECT 1 FORMAT JSON ;" the blank after JSON stays, so the clause no longer
  // ends the text and a second one is added. A clause counts when upper-case FORMAT, white space
  // and one word close the text: JSON-Compact fails on its hyphen. INSERT is matched in lower case
  // too, but as a whole word. The escaped spaces are U+3000, U+00A0 and U+2003.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT 1;", "SELECT 1" + tsv},
      {" \n SELECT 1;;;\t\n", "SELECT 1" + tsv},
      {"SELECT 1 ;", "SELECT 1 " + tsv},  // the blank before the semicolon stays
      {"   ", tsv},
      {"SELECT 1 FORMAT JSONEachRow", "SELECT 1 FORMAT JSONEachRow"},
      {"SELECT 1 FORMAT JSONEachRow;;", "SELECT 1 FORMAT JSONEachRow"},
      {"SELECT 1 FORMAT\n\tCSV\n", "SELECT 1 FORMAT\n\tCSV"},
      {"SELECT 1 FORMAT JSON ;", "SELECT 1 FORMAT JSON " + tsv},
      {"SELECT 1 format JSON", "SELECT 1 format JSON" + tsv},
      {"SELECT 1 FORMAT JSON-Compact", "SELECT 1 FORMAT JSON-Compact" + tsv},
      {"SELECT 'FORMAT CSV' AS x", "SELECT 'FORMAT CSV' AS x" + tsv},
      // After an INSERT comes its data: nothing is added there.
      {" insert INTO t VALUES (1);", "insert INTO t VALUES (1)"},
      {"INSERT\nINTO t FORMAT JSONEachRow\n{\"a\":1}", "INSERT\nINTO t FORMAT JSONEachRow\n{\"a\":1}"},
      {"INSERTS", "INSERTS" + tsv},
      // White space and word characters are Unicode ones.
      {"\xE3\x80\x80SELECT 1\xC2\xA0;", "SELECT 1\xC2\xA0" + tsv},
      {"SELECT 1\xE2\x80\x83", "SELECT 1" + tsv},
      {"SELECT 1 FORMAT\xC2\xA0JSON", "SELECT 1 FORMAT\xC2\xA0JSON"},
      {"SELECT 1 FORMAT Caf\xC3\xA9", "SELECT 1 FORMAT Caf\xC3\xA9"},
  };
  // One server takes the whole list, so requests[i] belongs to cases[i].
  serve([](const http::ServerRequest&) { return reply(200, ""); });
  for (const auto& [typed, sent] : cases) query(typed);

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].body, cases[i].second) << cases[i].first;
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/");
    EXPECT_EQ(requests[i].header("Content-Type"), "text/plain");
    EXPECT_EQ(requests[i].header("Authorization"), http::basic_authorization("analyst", "pa55"));
  }
}

TEST_F(ClickhouseAdHocQuery, AnswersBelow400ComeBackAsTheyAre) {
  standins::PeerResponse latin1 = reply(200, "name\nCaf\xE9\n");
  // Byte E9 is é in ISO-8859-1. The text must come back as UTF-8, C3 A9, so the charset in this
  // header has to be honoured.
  latin1.headers = {{"Content-Type", "text/tab-separated-values; charset=ISO-8859-1"}};
  standins::PeerResponse slow = reply(200, "1\n");
  slow.delay = 300ms;  // longer than every analytics time-out
  const std::pair<standins::PeerResponse, std::string> cases[] = {
      {reply(200, ""), R"({"text":"","status":200})"},
      {reply(200, "x\ty\n1\t2\n"), R"({"text":"x\ty\n1\t2\n","status":200})"},
      {reply(202, "queued"), R"({"text":"queued","status":202})"},
      {reply(302, "moved"), R"({"text":"moved","status":302})"},
      {latin1, "{\"text\":\"name\\nCaf\xC3\xA9\\n\",\"status\":200}"},
      {slow, R"({"text":"1\n","status":200})"},
  };
  for (const auto& [answer, json] : cases) {
    SCOPED_TRACE(json);
    // The address ends with a slash here, and the target checked below is still a single one.
    serve([&](const http::ServerRequest&) { return answer; }, "/");
    core::out::Capture capture;
    EXPECT_EQ(core::write_json(query("SELECT 1")), json);
    EXPECT_EQ(server->requests().at(0).target, "/");
    EXPECT_THAT(capture.out_lines(), IsEmpty());
  }
}

TEST_F(ClickhouseAdHocQuery, FailuresAreTheirExactTexts) {
  // A working server is up, so the empty request list proves the text was refused before anything
  // was sent. Blanks alone are not empty in this sense: they go out as the bare format clause.
  serve([](const http::ServerRequest&) { return reply(200, "must not be asked"); });
  EXPECT_EQ(error_of(""), "Invalid SQL query: Query cannot be empty");
  EXPECT_THAT(server->requests(), IsEmpty());

  const std::string unknown = "Code: 60. DB::Exception: Unknown table expression identifier 'nope'. (UNKNOWN_TABLE)\n";
  for (unsigned status : {400u, 404u, 500u}) {
    serve([&](const http::ServerRequest&) { return reply(status, unknown); });
    EXPECT_EQ(error_of("SELECT * FROM nope"), unknown) << status;
  }
  serve([](const http::ServerRequest&) { return reply(503, ""); });
  EXPECT_EQ(error_of("SELECT 1"), "");

  standins::PeerResponse cut = reply(200, "x\ty\n1\t2\n");
  // The answer has begun when it breaks off, so the failure is one of reading; the hang-up below
  // gives no answer at all and counts as a failure to execute.
  cut.cut_body = 3;
  serve([&](const http::ServerRequest&) { return cut; });
  EXPECT_THAT(error_of("SELECT 1"), StartsWith("Failed to read response: error reading response body: "));

  standins::PeerResponse hang_up;
  hang_up.close_without_answer = true;
  serve([&](const http::ServerRequest&) { return hang_up; });
  EXPECT_THAT(error_of("SELECT 1"), StartsWith("Failed to execute query: error sending request for url ("));
  settings.set("CLICKHOUSE_URL", "localhost:8123");  // no scheme: not an address the client can use
  EXPECT_THAT(error_of("SELECT 1"), StartsWith("Failed to execute query: "));
}

TEST_F(ClickhouseAdHocQuery, AnswersOverTheCapAreRefusedWithAHintToLimit) {
  // Exactly 1000 bytes pass and 1001 do not: the cap itself is still allowed.
  serve([](const http::ServerRequest& request) {
    return reply(200, request.body.starts_with("SELECT small") ? std::string(1000, 'x') : std::string(1001, 'x'));
  });
  settings.set("MORVANE_QUERY_MAX_BYTES", "1000");
  EXPECT_EQ(query("SELECT small").text.size(), 1000u);
  EXPECT_EQ(error_of("SELECT large"),
            "The query's answer is larger than 1000 bytes (MORVANE_QUERY_MAX_BYTES). Add a LIMIT to the query to fetch "
            "fewer rows.");
  // Signs, blanks, exponents and zero are refused, not rounded or trimmed. The query is the one
  // that passed under a valid cap, so the setting alone causes the failure.
  for (const char* wrong : {"", "0", "-5", "+5", "1e6", "ten", " 1000"}) {
    SCOPED_TRACE(wrong);
    settings.set("MORVANE_QUERY_MAX_BYTES", wrong);
    EXPECT_EQ(error_of("SELECT small"), "MORVANE_QUERY_MAX_BYTES must be a whole number of bytes, 1 or more");
  }
  // An absent setting means the default, while one set to an empty text is an error.
  settings.erase("MORVANE_QUERY_MAX_BYTES");
  EXPECT_EQ(read_settings(context.settings).query_max_bytes, 100'000'000u);
}

TEST_F(ClickhouseAdHocQuery, WithoutAnAddressTheDefaultOneIsAsked) {
  // The default port is fixed, so another program may hold it; the test then skips rather than
  // fails.
  std::optional<ScriptedServer> local;
  try {
    local.emplace([](const http::ServerRequest&) { return reply(200, "1\n"); }, 8123);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 8123 is taken on this machine";
  }
  settings.erase("CLICKHOUSE_URL");
  settings.erase("CLICKHOUSE_USERNAME");
  settings.erase("CLICKHOUSE_PASSWORD");
  EXPECT_EQ(query("SELECT 1").text, "1\n");
  ASSERT_EQ(local->requests().size(), 1u);
  EXPECT_EQ(local->requests()[0].header("Host"), "localhost:8123");
  EXPECT_EQ(local->requests()[0].header("Authorization"), http::basic_authorization("default", ""));
}

// The SQL editor's queries as the real engine answers them: the added format
// clause, a format of the query's own, statements that change data (sent by
// POST, so the engine runs them), and its refusals passed on unchanged.
TEST_F(ClickhouseAdHocQuery, TheRealEngineAnswersTheCleanedText) {
  // The fixture set made-up credentials, so the engine's own settings go in before the first
  // query.
  morvane::test::ClickHouseEngine::shared().reset();
  morvane::test::set_engine_settings(settings);
  const auto answered = [&](std::string text) {
    const auto response = query(std::move(text));
    EXPECT_EQ(response.status, 200u);
    return response.text;
  };
  EXPECT_EQ(answered("  SELECT number AS n, [n, 1] AS pair FROM numbers(2) ;;  "), "n\tpair\n0\t[0,1]\n1\t[1,1]\n");
  EXPECT_EQ(answered("SELECT quantile(0.5)(number) AS median FROM (SELECT number FROM numbers(3))"), "median\n1\n");
  EXPECT_EQ(answered("SELECT 'it''s' AS t FORMAT JSONEachRow;"), "{\"t\":\"it's\"}\n");
  EXPECT_EQ(answered("CREATE TABLE morvane_tally.notes (n String) ENGINE = MergeTree ORDER BY n"), "");
  EXPECT_EQ(answered("INSERT INTO morvane_tally.notes VALUES ('a'), ('b');"), "");
  EXPECT_EQ(answered("SELECT count() AS c FROM morvane_tally.notes"), "c\n2\n");

  // A lower-case format clause gets the suffix too: two clauses, which the engine refuses.
  EXPECT_THAT(error_of("SELECT 1 format JSONEachRow"), StartsWith("Code: 62. DB::Exception: Syntax error"));
  EXPECT_THAT(error_of("   "), StartsWith("Code: 62. DB::Exception: Syntax error"));
  EXPECT_THAT(error_of("SELECT * FROM morvane_tally.nowhere"), StartsWith("Code: 60. DB::Exception: "));
}

}  // namespace
}  // namespace morvane::analytics
