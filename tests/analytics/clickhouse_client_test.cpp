/*
 * Checks the ClickHouse client's quoting, its reading of JSON lines, the availability probe, query
 * execution and the settings behind them. Scripted HTTP servers play the database: a test points
 * the address setting at one, runs an operation to its end and compares the result, the printed
 * lines and the request the server saw. Because settings are read again for every operation, one
 * context can be moved from server to server within a test. The last test runs the operations
 * through several kinds of failure to show that the password stays out of all messages.
 */
#include "analytics/client.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/query.hpp"
#include "analytics/sync.hpp"
#include "analytics/tables.hpp"
#include "analytics/upload.hpp"
#include "core/error.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "store/sync_status.hpp"
#include "store/tables.hpp"
#include "store/temp_database.hpp"
#include "support/scripted_server.hpp"
#include "support/test_settings.hpp"

namespace morvane::analytics {
namespace {

namespace http = core::http;
using namespace std::chrono_literals;
using morvane::test::reply;
using morvane::test::ScriptedServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// An address on which nothing listens any more.
std::string closed_address() {
  // The server gets a working address and is destroyed on return, after its address has been
  // copied into the result. A connection to that address is then refused.
  http::Server server([](const http::ServerRequest&) { return http::ServerResponse{}; });
  return server.url();
}

// The suites below are aliases of this one fixture, so they share its set-up and differ in nothing
// but the name they report.
class ClickhouseClientTest : public ::testing::Test {
 protected:
  // Both time-outs are far below the 2 s for which stalled answers are held back, so such tests
  // end after about 300 ms. The pauses are zero so that rounds and batches do not slow the tests
  // down.
  ClickhouseClientTest() {
    core::Timing timing;
    timing.analytics_probe_timeout = 300ms;
    timing.analytics_request_timeout = 300ms;
    timing.analytics_round_pause = 0ms;
    timing.analytics_batch_pause = 0ms;
    context.timing = timing;
    settings.set("CLICKHOUSE_USERNAME", "analyst");
    settings.set("CLICKHOUSE_PASSWORD", "pa55");
  }

  // Runs a task that has to fail and returns its message. Success is reported as a test failure,
  // and an exception that is not a core::Error passes through to the caller.
  template <class T>
  std::string error_of(core::Task<T> task) {
    try {
      runtime.run(std::move(task));
    } catch (const core::Error& error) {
      return error.what();
    }
    ADD_FAILURE() << "expected a failure";
    return {};
  }

  // Must stay declared before context, which is initialised from it. Later calls to set() are seen
  // through the same context.
  morvane::test::TestSettings settings;
  Context context{settings.settings(), core::Timing{}, core::system_clock()};
  core::Runtime runtime{2};
};

using ClickhouseQuoting = ClickhouseClientTest;
using ClickhouseJsonLines = ClickhouseClientTest;
using ClickhouseAvailability = ClickhouseClientTest;
using ClickhouseExecuteQuery = ClickhouseClientTest;
using ClickhouseSettings = ClickhouseClientTest;

TEST_F(ClickhouseQuoting, EveryTextStaysOneLiteralOrOneIdentifier) {
  struct Case {
    std::string text, literal, identifier;
  };
  // Both forms double the backslash, but each escapes just its own closing mark: the literal the
  // single quote, the identifier the backtick. So \' becomes '\\\'' as a literal and `\\'` as an
  // identifier. Bytes outside ASCII stay unchanged.
  const Case cases[] = {
      {"plain", "'plain'", "`plain`"},
      {"", "''", "``"},
      {"it's", R"('it\'s')", "`it's`"},
      {"a`b", "'a`b'", R"(`a\`b`)"},
      // A final backslash must not escape the closing quote.
      {R"(ends\)", R"('ends\\')", R"(`ends\\`)"},
      {R"(\')", R"('\\\'')", R"(`\\'`)"},
      {"x' OR 1=1 --", R"('x\' OR 1=1 --')", "`x' OR 1=1 --`"},
      {"t`; DROP TABLE y; --", "'t`; DROP TABLE y; --'", R"(`t\`; DROP TABLE y; --`)"},
      {"Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC", "'Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC'",
       "`Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quote_clickhouse_string(c.text), c.literal);
    EXPECT_EQ(quote_clickhouse_identifier(c.text), c.identifier);
  }
}

TEST_F(ClickhouseQuoting, PercentEncodingKeepsOnlyUnreservedBytes) {
  // Slash, plus and ampersand are encoded too, so a statement cannot end its query parameter early
  // or have a plus read as a space. Encoding goes byte by byte: the two bytes of é become %C3%A9.
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {" `&=?#%+/;'", "%20%60%26%3D%3F%23%25%2B%2F%3B%27"},
      {"\xC3\xA9\n", "%C3%A9%0A"},
      {"INSERT INTO morvane_tally.`a&b` FORMAT JSONEachRow",
       "INSERT%20INTO%20morvane_tally.%60a%26b%60%20FORMAT%20JSONEachRow"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode(text), encoded) << text;
}

TEST_F(ClickhouseJsonLines, ReadsOneValuePerNonBlankLine) {
  struct Case {
    const char* label;
    std::string body;
    std::vector<core::Json> values;
  };
  // Blank includes Unicode spaces such as the no-break space C2 A0 and the ideographic space E3 80
  // 80. Such lines are skipped without a message, which the captured output checks. A line may
  // hold any JSON value, not just an object.
  const Case cases[] = {
      {"empty", "", {}},
      {"a line break alone", "\r\n", {}},
      {"blank line between, no final line feed",
       "{\"a\":1}\r\n  \n{\"b\":2}",
       {core::Json{{"a", 1}}, core::Json{{"b", 2}}}},
      {"Unicode blanks only", "\xC2\xA0\xE3\x80\x80\n\t\n", {}},
      {"any JSON value, blanks around it", "1\n [2,3] \n\"x\"\nnull\n", {1, {2, 3}, "x", nullptr}},
      {"carriage return of a last line without line feed", "{\"a\":1}\r", {core::Json{{"a", 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    core::out::Capture capture;
    EXPECT_EQ(parse_json_lines(c.body), c.values);
    EXPECT_THAT(capture.error_lines(), IsEmpty());
    EXPECT_THAT(capture.out_lines(), IsEmpty());
  }
}

TEST_F(ClickhouseJsonLines, LeavesOutALineThatIsNotJsonAndSaysSoOnStandardError) {
  // Nested too deep to copy or write safely.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  // deep.c_str() keeps the elements of the braced list at one type, const char*, which the loop
  // needs to deduce the list. 1e999 is well-formed JSON, but too large for a double.
  for (const std::string bad : {"not json", "{\"a\":1} trailing", "1e999", deep.c_str()}) {
    SCOPED_TRACE(bad);
    core::out::Capture capture;
    // The bad line stands between two good ones, and both survive: one unreadable line does not
    // cost the rest of the answer.
    EXPECT_EQ(parse_json_lines("{\"a\":1}\r\n" + bad + "\r\n[2]"), (std::vector<core::Json>{{{"a", 1}}, {2}}));
    // Two lines are printed, the parser's message and the offending text. The text goes through
    // cut_peer_text, so a line of 40000 brackets does not flood the output.
    EXPECT_THAT(capture.error_lines(), ElementsAre(StartsWith("Error parsing JSON line: [json.exception."),
                                                   "Problematic line: " + core::cut_peer_text(bad)));
    EXPECT_THAT(capture.out_lines(), IsEmpty());
  }
}

TEST_F(ClickhouseAvailability, TrueOnlyForASuccessAnswerInTime) {
  standins::PeerResponse stall = reply(200, "Ok.\n");
  stall.delay = 2s;
  struct Case {
    const char* label;
    standins::PeerResponse answer;
    bool available;
  };
  // The status alone decides, and 204 counts as success like 200. The error cases give a plain
  // false with nothing printed, so a caller cannot tell a wrong password from a server that is
  // down.
  const Case cases[] = {
      {"200 with a body", reply(200, "Ok.\n"), true},
      {"204 without one", reply(204, ""), true},
      {"401, wrong password", reply(401, "Code: 516. Authentication failed"), false},
      {"500", reply(500, "Code: 1000"), false},
      {"no answer within the probe time-out", stall, false},
      // The body is not read: one over the probe's cap tells by its status too.
      {"200 with a large body", reply(200, std::string(10000, 'x')), true},
      {"401 with a large body", reply(401, std::string(10000, 'x')), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new server for each case, so the request count below starts from zero and shows that the
    // probe does not try again.
    ScriptedServer server([&](const http::ServerRequest&) { return c.answer; });
    settings.set("CLICKHOUSE_URL", server.url());
    core::out::Capture capture;
    EXPECT_EQ(runtime.run(clickhouse_is_available(context)), c.available);
    EXPECT_THAT(capture.out_lines(), IsEmpty());
    EXPECT_THAT(capture.error_lines(), IsEmpty());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/");
    EXPECT_EQ(requests[0].header("Authorization"), http::basic_authorization("analyst", "pa55"));
    EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  }

  // A refused connection and an address that cannot be parsed both give false; neither reaches the
  // caller as an exception.
  settings.set("CLICKHOUSE_URL", closed_address());
  EXPECT_FALSE(runtime.run(clickhouse_is_available(context)));
  settings.set("CLICKHOUSE_URL", "not a url");
  EXPECT_FALSE(runtime.run(clickhouse_is_available(context)));
}

TEST_F(ClickhouseExecuteQuery, PostsTheQueryUnchangedAndReadsJsonLines) {
  ScriptedServer server([](const http::ServerRequest&) { return reply(200, "{\"n\":1}\n{\"n\":2}\n"); });
  // The address ends in a slash, yet the request below must go to "/" and not to "//".
  settings.set("CLICKHOUSE_URL", server.url() + "/");
  const std::string query = "  SELECT n FROM morvane_tally.t FORMAT JSONEachRow;  ";
  // The blanks around the query and its semicolon must reach the server as they are, so the text
  // is compared whole further down.
  EXPECT_EQ(runtime.run(execute_clickhouse_query(context, query)), (std::vector<core::Json>{{{"n", 1}}, {{"n", 2}}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(requests[0].header("Authorization"), http::basic_authorization("analyst", "pa55"));
  EXPECT_EQ(requests[0].body, query);
}

TEST_F(ClickhouseExecuteQuery, FailuresCarryTheServersOrTheClientsText) {
  // The cut answer has status 200 and starts normally, so the failure arises while the body is
  // read. That is why its message says "read" where a stall or a refused connection says
  // "execute".
  standins::PeerResponse cut = reply(200, "{\"n\":1}\n{\"n\":2}\n");
  cut.cut_body = 4;
  standins::PeerResponse stall = reply(200, "{}");
  stall.delay = 2s;
  standins::PeerResponse empty = reply(200, "");
  const std::string missing = "Code: 60. DB::Exception: Table morvane_tally.t does not exist. (UNKNOWN_TABLE)\n";

  ScriptedServer answers_404([&](const http::ServerRequest&) { return reply(404, missing); });
  settings.set("CLICKHOUSE_URL", answers_404.url());
  // The server's complaint is passed on whole, final line feed included.
  EXPECT_EQ(error_of(execute_clickhouse_query(context, "SELECT 1")), "ClickHouse query failed: " + missing);

  ScriptedServer cuts([&](const http::ServerRequest&) { return cut; });
  settings.set("CLICKHOUSE_URL", cuts.url());
  EXPECT_THAT(error_of(execute_clickhouse_query(context, "SELECT 1")),
              StartsWith("Failed to read ClickHouse response: "));

  ScriptedServer stalls([&](const http::ServerRequest&) { return stall; });
  settings.set("CLICKHOUSE_URL", stalls.url());
  const std::string timed_out = error_of(execute_clickhouse_query(context, "SELECT 1"));
  EXPECT_THAT(timed_out, StartsWith("Failed to execute ClickHouse query: "));
  EXPECT_THAT(timed_out, HasSubstr("timed out"));
  // A time-out is told apart: a sync ends at it.
  EXPECT_THROW(runtime.run(execute_clickhouse_query(context, "SELECT 1")), TimedOut);

  // An answer over its cap is refused unread, a huge error text cut.
  const AnswerCap cap{100, "MORVANE_SOME_MAX_BYTES"};
  // 101 bytes is one more than the cap. The status chooses the prefix, the rest of the message is
  // the same, and it names the setting that raises the cap.
  for (const auto& [status, error] :
       {std::pair{200u, "Failed to read ClickHouse response: "}, std::pair{500u, "ClickHouse query failed: "}}) {
    ScriptedServer large([&](const http::ServerRequest&) { return reply(status, std::string(101, 'x')); });
    settings.set("CLICKHOUSE_URL", large.url());
    EXPECT_EQ(error_of(execute_clickhouse_query(context, "SELECT 1", cap)),
              std::string(error) + "ClickHouse's answer is larger than 100 bytes (MORVANE_SOME_MAX_BYTES)");
  }
  // Called without a cap argument, so this long error text is not refused but shortened by
  // cut_peer_text.
  ScriptedServer huge_error([&](const http::ServerRequest&) { return reply(500, std::string(100000, 'e')); });
  settings.set("CLICKHOUSE_URL", huge_error.url());
  EXPECT_EQ(error_of(execute_clickhouse_query(context, "SELECT 1")),
            "ClickHouse query failed: " + core::cut_peer_text(std::string(100000, 'e')));

  settings.set("CLICKHOUSE_URL", closed_address());
  EXPECT_THAT(error_of(execute_clickhouse_query(context, "SELECT 1")),
              StartsWith("Failed to execute ClickHouse query: error sending request"));

  // An empty body with a success status is a valid answer with no values, as statements without a
  // result give.
  ScriptedServer answers_empty([&](const http::ServerRequest&) { return empty; });
  settings.set("CLICKHOUSE_URL", answers_empty.url());
  EXPECT_THAT(runtime.run(execute_clickhouse_query(context, "SELECT 1")), IsEmpty());
}

TEST_F(ClickhouseSettings, DefaultsStandInForUnsetOrNonUtf8Values) {
  // Erased, not set to an empty text: the fixture has given the user and password values, and an
  // empty password counts as set.
  settings.erase("CLICKHOUSE_URL");
  settings.erase("CLICKHOUSE_USERNAME");
  settings.erase("CLICKHOUSE_PASSWORD");
  Settings unset = read_settings(settings.settings());
  EXPECT_EQ(unset.url, "http://localhost:8123");
  EXPECT_EQ(unset.user, "default");
  EXPECT_EQ(unset.password, "");

  // Three ways to break UTF-8: a byte that occurs in no UTF-8 text, a lead byte without its
  // follower, and a surrogate. Each value falls back to its default as if it were unset, without
  // an error.
  settings.set("CLICKHOUSE_URL", "http://ch.example:8123/\xFF");
  settings.set("CLICKHOUSE_USERNAME", "\xC3");
  settings.set("CLICKHOUSE_PASSWORD", "\xED\xA0\x80");  // an encoded surrogate
  Settings broken = read_settings(settings.settings());
  EXPECT_EQ(broken.url, "http://localhost:8123");
  EXPECT_EQ(broken.user, "default");
  EXPECT_EQ(broken.password, "");

  // The URL is kept as written, and base_url() is what drops the final slash. An empty password is
  // used as it is.
  settings.set("CLICKHOUSE_URL", "https://ch.example:8443/");
  settings.set("CLICKHOUSE_USERNAME", "J\xC3\xBCrgen");
  settings.set("CLICKHOUSE_PASSWORD", "");
  Settings set = read_settings(settings.settings());
  EXPECT_EQ(set.url, "https://ch.example:8443/");
  EXPECT_EQ(set.base_url(), "https://ch.example:8443");
  EXPECT_EQ(set.user, "J\xC3\xBCrgen");
  EXPECT_EQ(set.authorization(), http::basic_authorization("J\xC3\xBCrgen", ""));
}

TEST_F(ClickhouseSettings, AreReadAgainForEveryOperation) {
  ScriptedServer first([](const http::ServerRequest&) { return reply(200, ""); });
  ScriptedServer second([](const http::ServerRequest&) { return reply(200, ""); });

  settings.set("CLICKHOUSE_URL", first.url());
  EXPECT_TRUE(runtime.run(clickhouse_is_available(context)));
  // Address, user and password change between two operations on the same context. One request at
  // each server shows that nothing read for the first operation is reused for the second.
  settings.set("CLICKHOUSE_URL", second.url() + "/");
  settings.set("CLICKHOUSE_USERNAME", "other");
  settings.set("CLICKHOUSE_PASSWORD", "changed");
  runtime.run(execute_clickhouse_query(context, "SELECT 1"));

  ASSERT_EQ(first.requests().size(), 1u);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].target, "/");
  EXPECT_EQ(second.requests()[0].header("Authorization"), http::basic_authorization("other", "changed"));
}

// Every analytics operation, failing in every way a server or network can
// make it fail: the password shows up in no printed line and no error text.
TEST_F(ClickhouseSettings, ThePasswordReachesNoLineAndNoError) {
  // An unusual text, so that finding it in a message cannot be chance.
  const std::string password = "Sw0rdf1sh-7c1e";
  settings.set("CLICKHOUSE_PASSWORD", password);
  // Drops the six characters "Basic " and keeps the Base64 part, which would give the password
  // away just as well as its plain text.
  const std::string credentials = http::basic_authorization("analyst", password).substr(6);

  test::TempDatabase db;
  db.exec(store::kCreateSyncStatusTable);
  db.exec("CREATE TABLE t (client_id TEXT, firm_id TEXT, v TEXT)");
  db.exec("INSERT INTO t VALUES ('c', 'f', 'x')");
  // Marks t as pending, so that the sync run below has a table to work on.
  store::update_sync_status(db.pool(), "t", "c", "f", "pending", std::nullopt, std::nullopt, context.clock());
  const core::Json document = {{"master", {{{"name", "t"}, {"fields", {{{"name", "v"}}}}}}}};

  // The probe passes, everything else is refused with the server's complaint.
  const auto refuse = [](const http::ServerRequest& request) {
    if (request.method == "GET") return reply(200, "Ok.\n");
    if (request.body.starts_with("SELECT 1 FROM system.tables")) return reply(200, "1\n");
    return reply(401, "Code: 516. DB::Exception: analyst: Authentication failed");
  };
  standins::PeerResponse cut = reply(500, "a body cut short");
  cut.cut_body = 3;
  standins::PeerResponse stall = reply(200, "");
  stall.delay = 2s;

  std::vector<std::string> seen;
  // Runs the operations once against the current address and adds each error text and printed line
  // to seen. The capture lives for one run, so its lines are copied out before it ends.
  const auto run_all = [&] {
    core::out::Capture capture;
    seen.push_back(runtime.run(clickhouse_is_available(context)) ? "available" : "offline");
    // Catches std::exception rather than core::Error, so that the message of an unexpected kind of
    // failure is checked as well.
    const auto record = [&](auto task) {
      try {
        runtime.run(std::move(task));
      } catch (const std::exception& error) {
        seen.push_back(error.what());
      }
    };
    record(execute_clickhouse_query(context, "SELECT 1"));
    record(ensure_clickhouse_table(context, "t", document["master"][0]));
    record(upload_batches(context, "t", {core::Json{{"v", 1}}}, "c", "f"));
    record(run_query(context, QueryRequest{"SELECT 1"}));
    record(sync_pending_tables(context, runtime, db.pool(), document, "c", "f", 1));
    for (const auto& line : capture.out_lines()) seen.push_back(line);
    for (const auto& line : capture.error_lines()) seen.push_back(line);
  };

  ScriptedServer refusing(refuse);
  settings.set("CLICKHOUSE_URL", refusing.url());
  run_all();
  ScriptedServer cutting([&](const http::ServerRequest&) { return cut; });
  settings.set("CLICKHOUSE_URL", cutting.url());
  run_all();
  ScriptedServer stalling([&](const http::ServerRequest&) { return stall; });
  settings.set("CLICKHOUSE_URL", stalling.url());
  run_all();
  settings.set("CLICKHOUSE_URL", closed_address());
  run_all();
  // Credentials written into the address itself stay out of messages too.
  settings.set("CLICKHOUSE_URL", "http://analyst:" + password + "@" + closed_address().substr(7));
  // The password is now part of the address, so a message that quotes the address in full would
  // reveal it.
  run_all();

  // Guards against an empty success: if no error text had been collected, the loop below would
  // pass without checking anything.
  EXPECT_THAT(seen, ::testing::Contains(HasSubstr("Authentication failed")));  // the errors did get through
  for (const auto& text : seen) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(password)));
    EXPECT_THAT(text, ::testing::Not(HasSubstr(credentials)));
  }
}

}  // namespace
}  // namespace morvane::analytics
