// The real ClickHouse engine behind its HTTP interface answers as the server
// does: errors with their status, code header and text, the credentials it
// takes and refuses, the output format asked for in the address, and a
// statement split between the address and the body.

#include "support/clickhouse_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/http.hpp"
#include "core/runtime.hpp"

namespace morvane::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The engine is one object shared by the tests, so SetUp resets it before a test runs; the runtime
// belongs to the single test. Requests go over real HTTP, so statuses and headers are checked as a
// client sees them.
class ClickHouseEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.reset(); }

  // Adds no credentials of its own: a test that leaves the headers out asks as nobody. The target
  // is appended to the engine's address as it stands, so blanks and signs in it must already be
  // percent-encoded.
  core::http::Response send(std::string method, const std::string& target, std::string body = {},
                            core::http::Headers headers = {}) {
    core::http::Request request{.method = std::move(method),
                                .url = engine_.url() + target,
                                .headers = std::move(headers),
                                .body = std::move(body)};
    // Blocks until the request's coroutine has finished, for 30 seconds at the longest, so a test
    // can read the response on its next line.
    return runtime_.run(core::http::request(std::move(request), std::chrono::seconds(30)));
  }
  core::http::Headers login() const {
    return {{"Authorization", core::http::basic_authorization(engine_.user(), engine_.password())}};
  }
  // The statement travels in the body; a target with parameters can carry settings beside it.
  core::http::Response post(std::string sql, const std::string& target = "/") {
    return send("POST", target, std::move(sql), login());
  }

  const ClickHouseEngine& engine_ = ClickHouseEngine::shared();
  core::Runtime runtime_{1};
};

TEST_F(ClickHouseEngineTest, AnErrorCarriesItsStatusCodeHeaderAndTheEnginesMessage) {
  struct Case {
    std::string method, target, body;
    unsigned status;
    std::string code, name, text;
  };
  // The last case is about the method: a GET is read-only, so a CREATE TABLE that parses well is
  // still refused, with 500 rather than 400 or 404. %20 is a blank and %3D the equals sign.
  const Case cases[] = {
      {"POST", "/", "SELEC 1", 400, "62", "SYNTAX_ERROR", "Syntax error"},
      {"POST", "/", "SELECT 1; SELECT 2", 400, "62", "SYNTAX_ERROR", "Multi-statements are not allowed"},
      {"POST", "/", "SELECT * FROM morvane_tally.nowhere", 404, "60", "UNKNOWN_TABLE", "nowhere"},
      {"POST", "/", "SELECT 1 FROM nodb.t", 404, "81", "UNKNOWN_DATABASE", "Database nodb does not exist"},
      {"POST", "/", "SELECT nofunction(1)", 404, "46", "UNKNOWN_FUNCTION", "nofunction"},
      {"GET", "/?query=CREATE%20TABLE%20morvane_tally.t%20(a%20Int64)%20ENGINE%20%3D%20Memory", "", 500, "164",
       "READONLY", "method GET implies readonly"},
  };
  for (const auto& c : cases) {
    // The GET case has an empty body, so the target is added to tell the cases apart.
    SCOPED_TRACE(c.body + c.target);
    const auto answer = send(c.method, c.target, c.body, login());
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("X-ClickHouse-Exception-Code"), c.code);
    EXPECT_THAT(answer.body, StartsWith("Code: " + c.code + ". DB::Exception: "));
    EXPECT_THAT(answer.body, HasSubstr(c.text));
    // The pattern accepts whatever version number the engine reports, but the $ ties the name and
    // the version to the end of the text.
    EXPECT_THAT(answer.body, ContainsRegex("\\(" + c.name + "\\) \\(version [0-9.]+\\)\n$"));
  }
  // Nothing of the refused statement ran.
  EXPECT_EQ(post("EXISTS TABLE morvane_tally.t").body, "0\n");
}

TEST_F(ClickHouseEngineTest, AWrongPasswordIsRefusedAndEveryWayOfLoggingInIsTaken) {
  const auto refused =
      send("POST", "/", "SELECT 1", {{"Authorization", core::http::basic_authorization(engine_.user(), "wrong")}});
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.header("X-ClickHouse-Exception-Code"), "516");
  EXPECT_THAT(refused.body, StartsWith("Code: 516. DB::Exception: morvane-engine: Authentication failed: password "
                                       "is incorrect, or there is no user with such name. (AUTHENTICATION_FAILED)"));
  // No credentials at all is the default user with no password: refused too.
  EXPECT_EQ(send("POST", "/", "SELECT 1").status, 403u);

  // The same user and password in two headers of the server's own, with no Authorization header.
  EXPECT_EQ(
      send("POST", "/", "SELECT 1", {{"X-ClickHouse-User", engine_.user()}, {"X-ClickHouse-Key", engine_.password()}})
          .body,
      "1\n");
  // Address parameters are percent-decoded before the check: %3A, %20 and %27 stand for a colon, a
  // blank and a quote in the password.
  EXPECT_EQ(send("GET", "/?query=SELECT%202&user=morvane-engine&password=engine%3A%20s3cret%20%27quoted%27").body,
            "2\n");
  // One way at a time, as the server takes them.
  const auto mixed = send("GET", "/?query=SELECT%201&user=morvane-engine", {}, login());
  EXPECT_EQ(mixed.status, 403u);
  EXPECT_THAT(mixed.body, HasSubstr("Invalid authentication: it is not allowed to use Authorization HTTP header and "
                                    "authentication via parameters simultaneously. (AUTHENTICATION_FAILED)"));
  // The health answers need none.
  for (const std::string target : {"/", "/ping"}) {
    const auto ok = send("GET", target);
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, "Ok.\n");
  }
}

TEST_F(ClickHouseEngineTest, TheAnswerTakesTheFormatAskedForInTheAddressUnlessTheStatementNamesOne) {
  // The C++ \t puts a real tab into the string. In the answer a real tab parts the columns, while
  // the one inside the value comes back as a backslash and a t.
  EXPECT_EQ(post("SELECT 1 AS x, 'a\tb' AS y").body, "1\ta\\tb\n");
  const auto json = post("SELECT 1 AS x, 'a\tb' AS y", "/?default_format=JSONEachRow");
  EXPECT_EQ(json.body, "{\"x\":1,\"y\":\"a\\tb\"}\n");
  EXPECT_THAT(json.header("Content-Type").value_or(""), StartsWith("application/x-ndjson"));
  // The statement's FORMAT wins over default_format: the answer has a line of names and no JSON.
  EXPECT_EQ(post("SELECT 1 AS x FORMAT TabSeparatedWithNames", "/?default_format=JSONEachRow").body, "x\n1\n");
  // Other settings and the database last for their request only.
  EXPECT_EQ(post("SELECT currentDatabase(), getSetting('max_threads')", "/?database=morvane_tally&max_threads=3").body,
            "morvane_tally\t3\n");
  EXPECT_EQ(post("SELECT currentDatabase()").body, "default\n");
  EXPECT_EQ(post("SELECT 1", "/?no_such_setting=1").status, 404u);
}

TEST_F(ClickHouseEngineTest, AnInsertJoinsTheStatementInTheAddressAndTheRowsInTheBody) {
  post("CREATE TABLE morvane_tally.t (k String, v Nullable(Float64)) ENGINE = MergeTree ORDER BY k");
  // The semicolon in a;b is row data and must not end the statement; the JSON null is read back
  // below as \N.
  const auto inserted = post("{\"k\":\"a;b\",\"v\":1.5}\n{\"k\":\"c\",\"v\":null}",
                             "/?query=INSERT%20INTO%20morvane_tally.t%20FORMAT%20JSONEachRow");
  EXPECT_EQ(inserted.status, 200u) << inserted.body;
  EXPECT_EQ(engine_.query("SELECT k, v FROM morvane_tally.t ORDER BY k"), "a;b\t1.5\nc\t\\N\n");
  // The address part, a line feed, then the body: one statement.
  EXPECT_EQ(post("count() FROM morvane_tally.t", "/?query=SELECT").body, "2\n");
  // query() throws where post() would hand back a response with an error status.
  EXPECT_THROW(engine_.query("SELEC 1"), std::runtime_error);
}

}  // namespace
}  // namespace morvane::test
