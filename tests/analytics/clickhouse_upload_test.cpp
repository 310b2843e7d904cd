/*
 * Checks how rows are stamped with upload fields, written as JSON lines and posted to ClickHouse
 * in batches that shrink when the server refuses them as too large. The row tests hold
 * write_upload_lines against a two-step reference made of add_upload_fields and
 * serialize_json_lines. The upload tests run upload_batches against a scripted HTTP server: serve
 * has to come first, because it starts the server and points the settings at it; then the task is
 * run to its end, and the recorded requests and captured output lines are examined. The fixture's
 * clock moves on with every reading, which makes the versions in the sent rows predictable.
 */
#include "analytics/upload.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/out.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "support/scripted_server.hpp"
#include "support/test_settings.hpp"

namespace morvane::analytics {
namespace {

namespace http = core::http;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = core::Json;
using morvane::test::reply;
using morvane::test::ScriptedServer;

// Splits on newlines and parses each piece, so an empty body gives no rows and a raw newline
// inside a value would show up as a parse failure or an extra row.
std::vector<Json> rows_of(const std::string& body) {
  std::vector<Json> rows;
  std::istringstream stream(body);
  for (std::string line; std::getline(stream, line);) rows.push_back(Json::parse(line));
  return rows;
}

// Each row carries its own index, which lets a test read order, gaps and repeats straight from the
// sent bodies.
std::vector<Json> numbered_rows(int count) {
  std::vector<Json> rows;
  for (int i = 0; i < count; ++i) rows.push_back({{"i", i}});
  return rows;
}

// The next `count` of `total` numbered rows, noting how many were asked for.
core::Task<std::vector<Json>> numbered_draw(std::vector<std::size_t>& draws, int& next, std::size_t count, int total) {
  // Recorded before any row is made, so a draw that comes back short still shows the full count
  // asked for. Both draws and next are references held by the coroutine and must outlive the task.
  draws.push_back(count);
  std::vector<Json> rows;
  // Stops at whichever comes first, the count or the total: with next at 5500 and a total of 6000,
  // asking for 5000 gives 500 rows.
  for (std::size_t i = 0; i < count && next < total; ++i) rows.push_back({{"i", next++}});
  co_return rows;
}

// The reference for write_upload_lines, in two plain steps: copies of the
// rows with the stamped fields added ...
std::vector<Json> add_upload_fields(std::span<const Json> rows, std::string_view version, std::string_view client_id,
                                    std::string_view firm_id) {
  boost::uuids::random_generator generate;
  std::vector<Json> upload;
  upload.reserve(rows.size());
  for (const auto& row : rows) {
    Json& copy = upload.emplace_back(row);
    // Arrays, strings, numbers and null have no place for fields, so they go through unchanged.
    if (!copy.is_object()) continue;
    // The version and firm_id overwrite whatever the row brought, unlike client_id and guid below,
    // where the row's own value can win.
    copy["sync_version"] = std::string(version);
    copy["firm_id"] = std::string(firm_id);
    // Only a missing key is filled in. A client_id that is present but null counts as the row's
    // own and stays null.
    if (!copy.contains("client_id")) copy["client_id"] = std::string(client_id);
    // Here null is treated like a missing key, but other values are kept, even an empty string or
    // a number such as 7.
    if (auto guid = copy.find("guid"); guid == copy.end() || guid->is_null()) {
      copy["guid"] = boost::uuids::to_string(generate());
    }
  }
  return upload;
}

// ... then written as compact JSON lines, a row that cannot be written as {}.
std::string serialize_json_lines(std::span<const Json> rows) {
  std::string body;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The newline goes before every row except the first, so the body has no trailing newline and
    // n rows hold n - 1 separators.
    if (i > 0) body.push_back('\n');
    // Taken after the separator, so that rolling back to it drops the half-written row but keeps
    // the line break before it.
    const std::size_t mark = body.size();
    try {
      core::append_json(body, rows[i]);
    } catch (const std::invalid_argument&) {
      // Part of the row may already be in the body when the exception comes. For
      // {"a":1,"b":<binary>} the text written so far has to go, or the {} would follow a fragment
      // and spoil the line.
      body.resize(mark);
      body.append("{}");
    }
  }
  return body;
}

// Accepts only the lower-case, dashed, 36-character form. Index 14 holds the version digit and
// index 19 the variant, which for this kind is one of 8, 9, a or b.
bool is_uuid_v4(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // The length is tested first, which keeps the indexing of 14 and 19 within the string.
  if (text.size() != 36 || text[14] != '4' || std::string_view("89ab").find(text[19]) == std::string_view::npos) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(ClickhouseUploadRows, StampsObjectsAndLeavesOtherValuesAlone) {
  const std::vector<Json> rows = {
      {{"a", 1}},
      {{"firm_id", "other"}, {"client_id", "kept"}, {"guid", "g1"}, {"sync_version", "old"}},
      {{"client_id", nullptr}, {"guid", nullptr}},
      {{"guid", ""}},
      {{"guid", 7}},
      {1, 2},
      "text",
      nullptr,
  };
  const auto upload = add_upload_fields(rows, "2025-05-23 09:41:07.250", "c1", "f1");
  ASSERT_EQ(upload.size(), rows.size());

  const Json stamped = {{"sync_version", "2025-05-23 09:41:07.250"}, {"firm_id", "f1"}};
  // Builds the wanted row from the fields that should survive: the stamps are laid over it,
  // client_id is filled in only when absent, and the guid is passed in because a generated one
  // cannot be known beforehand.
  auto expect = [&](Json row, const Json& guid) {
    row.update(stamped);
    if (!row.contains("client_id")) row["client_id"] = "c1";
    row["guid"] = guid;
    return row;
  };
  EXPECT_TRUE(is_uuid_v4(upload[0]["guid"])) << core::write_json(upload[0]);
  // The generated guid is fed back as its own expectation, so this line checks the other fields;
  // its form was checked just above.
  EXPECT_EQ(upload[0], expect({{"a", 1}}, upload[0]["guid"]));
  EXPECT_EQ(upload[1], expect({{"client_id", "kept"}}, "g1"));
  EXPECT_TRUE(is_uuid_v4(upload[2]["guid"])) << core::write_json(upload[2]);
  EXPECT_EQ(upload[2], expect({{"client_id", nullptr}}, upload[2]["guid"]));
  // Two rows of the same call must not share a generated guid.
  EXPECT_NE(upload[0]["guid"], upload[2]["guid"]);
  EXPECT_EQ(upload[3], expect(Json::object(), ""));
  EXPECT_EQ(upload[4], expect(Json::object(), 7));
  EXPECT_EQ(upload[5], rows[5]);
  EXPECT_EQ(upload[6], rows[6]);
  EXPECT_EQ(upload[7], rows[7]);
}

// Pins down the reference writer by itself, so that the later byte-for-byte comparison rests on
// known output.
TEST(ClickhouseUploadRows, SerializesOneCompactLinePerRow) {
  EXPECT_EQ(serialize_json_lines({}), "");
  const std::vector<Json> rows = {
      {{"b", 1}, {"a", "x\ny\"\xC3\xA9"}},
      {1, 2.0, nullptr},
      // No JSON form: the row becomes {} and leaves nothing half-written.
      {{"a", 1}, {"b", Json::binary({1, 2})}, {"c", 3}},
      "last",
  };
  // Object keys come out in sorted order, a before b although b was given first. The 2.0 keeps its
  // decimal, non-ASCII bytes are not escaped, and the row with the binary value leaves just {}.
  EXPECT_EQ(serialize_json_lines(rows), "{\"a\":\"x\\ny\\\"\xC3\xA9\",\"b\":1}\n[1,2.0,null]\n{}\n\"last\"");
}

// The body written straight from the rows is the one the two steps give, byte
// for byte, with the stamped keys falling before, between, on and after the
// row's own keys; generated guids differ, so they are compared as "<uuid>".
TEST(ClickhouseUploadRows, WritingStraightFromTheRowsGivesTheBodyOfTheTwoSteps) {
  // Several keys sit right beside a stamped one in byte order: firm_i sorts just before firm_id,
  // client_ie just after client_id, and guid_ just after guid. A merge that compared only prefixes
  // would misplace them. The guid inside nested is null but must stay so, as only top-level fields
  // are stamped.
  const std::vector<Json> rows = {
      {{"a", 1}},
      Json::object(),
      {{"A", "upper"}, {"~", "after every stamped key"}},
      {{"firm_id", "other"}, {"client_id", "kept"}, {"guid", "g1"}, {"sync_version", "old"}},
      {{"client_id", nullptr}, {"guid", nullptr}, {"client_ie", 1}, {"firm_i", 2}, {"guid_", 3}, {"sync", 4}},
      {{"guid", ""}, {"client", true}, {"firm_idx", false}, {"sync_version_", 1.5}},
      {{"guid", 7}, {"nested", {{"guid", nullptr}, {"list", {1, "two\n", nullptr}}}}},
      {{"guid", {{"z", 1}, {"a", "\"q\""}}}},
      // Replaced values are never written, so a binary one there is no failure ...
      {{"firm_id", Json::binary({1})}, {"sync_version", Json::binary({2})}, {"x", 1}},
      // ... a binary value that stays makes the row {}.
      {{"a", 1}, {"guid", Json::binary({3})}},
      {{"client_id", Json::binary({4})}},
      {{"é", "ü\u2028"}, {"\x01", "\x1f"}},
      {1, 2.0, nullptr},
      "text",
      nullptr,
      0.1,
  };
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto masked = [&](const std::string& body) { return std::regex_replace(body, uuid, "<uuid>"); };
  // The second set needs JSON escaping in the version and firm id, and has an empty client id,
  // which must still be written as a value.
  for (const auto& [version, client_id, firm_id] :
       {std::tuple{"2025-05-23 09:41:07.250", "c1", "f1"}, std::tuple{"v\"1\\", "", "f\n\x02"}}) {
    SCOPED_TRACE(version);
    const std::string straight = write_upload_lines(rows, version, client_id, firm_id);
    EXPECT_EQ(masked(straight), masked(serialize_json_lines(add_upload_fields(rows, version, client_id, firm_id))));
    // A set, so a guid used for two rows would lower the count. Six rows qualify: {"a":1}, the
    // empty object, the "A"/"~" row, the one with a null guid, the one whose binary values are
    // replaced, and the "é" row. Rows that end up as {} contribute none.
    std::set<std::string> guids;
    for (auto found = std::sregex_iterator(straight.begin(), straight.end(), uuid); found != std::sregex_iterator();
         ++found) {
      guids.insert(found->str());
    }
    // One new guid for each object row that is written and has none or null.
    EXPECT_EQ(guids.size(), 6U) << straight;
  }
  EXPECT_EQ(write_upload_lines({}, "v", "c", "f"), "");
}

// Holds what an upload needs: settings, context, runtime and a server that each test scripts
// through serve. Member order matters, since context is built from settings and the members are
// destroyed in reverse.
class ClickhouseUpload : public ::testing::Test {
 protected:
  ClickhouseUpload() {
    core::Timing timing;
    // Generous: a loaded machine running sanitized builds can take seconds
    // for a batch; the test of a stalled server sets its own short limit.
    timing.analytics_request_timeout = 30s;
    // No wait between batches, so tests that send several are not slowed down.
    timing.analytics_batch_pause = 0ms;
    context.timing = timing;
    // The first reading is 09:41:07.000 and the next 09:41:07.001. The lambda reads ticks through
    // this, so the clock is usable only while the fixture lives.
    context.clock = [this] {
      return core::TimePoint(std::chrono::sys_days(std::chrono::year(2025) / 5 / 23)) + 9h + 41min + 7s +
             std::chrono::milliseconds(ticks++);
    };
    settings.set("CLICKHOUSE_USERNAME", "analyst");
    settings.set("CLICKHOUSE_PASSWORD", "pa55");
  }

  // Can be called again within one test: emplace destroys the earlier server and starts a new one,
  // and the URL is set anew to follow it. Locals that a script captures by reference must last as
  // long as requests can arrive.
  void serve(ScriptedServer::Script script) {
    server.emplace(std::move(script));
    settings.set("CLICKHOUSE_URL", server->url());
  }

  // Runs an upload that is expected to fail and returns the error text. Only core::Error is
  // caught, so another kind of exception escapes to the test; an upload that succeeds is recorded
  // as a test failure and gives an empty string.
  std::string error_of(std::vector<Json> rows, const std::string& table = "t") {
    try {
      runtime.run(upload_batches(context, table, std::move(rows), "c1", "f1"));
    } catch (const core::Error& error) {
      return error.what();
    }
    ADD_FAILURE() << "expected a failure";
    return {};
  }

  // One entry per request in the order recorded, including those the server refused, so a batch
  // that was sent again appears more than once.
  std::vector<std::vector<Json>> sent_batches() const {
    std::vector<std::vector<Json>> batches;
    for (const auto& request : server->requests()) batches.push_back(rows_of(request.body));
    return batches;
  }

  // Each call of the clock is a millisecond later, so every version differs.
  std::atomic<int> ticks{0};
  // Empty until serve is called; reading requests or the URL before that would dereference an
  // empty optional.
  std::optional<ScriptedServer> server;
  morvane::test::TestSettings settings;
  Context context{settings.settings(), core::Timing{}, core::system_clock()};
  // Declared last and so destroyed first, while the server, settings and context it worked with
  // still exist.
  core::Runtime runtime{2};
};

TEST_F(ClickhouseUpload, NoRowsMeansNoRequestAndNoLine) {
  // An error answer, so a request sent by mistake would also make the upload itself fail.
  serve([](const http::ServerRequest&) { return reply(500, "must not be asked"); });
  core::out::Capture capture;
  const auto result = runtime.run(upload_batches(context, "t", {}, "c1", "f1"));
  EXPECT_EQ(core::write_json(result), R"({"table":"t","success":true,"count":0,"error":null})");
  EXPECT_THAT(server->requests(), IsEmpty());
  EXPECT_THAT(capture.out_lines(), IsEmpty());
}

TEST_F(ClickhouseUpload, InsertsStampedRowsUnderOneStatementWhateverTheNames) {
  serve([](const http::ServerRequest&) { return reply(200, ""); });
  // The name passes through two layers of escaping. The backtick first becomes \` inside the
  // quoted identifier, then the whole statement is percent-encoded, giving %5C%60 for that pair,
  // %26 for & and %3D for =. Left raw, the & would end the query parameter.
  const std::string table = "a`b&c=d";
  const std::string client = "c'); DROP TABLE x; --";
  // Written without escaping, this value would close its row and begin another on a new line; the
  // check for exactly three parsed rows would then fail.
  const std::string firm = "f\"}\n{\"firm_id\":\"evil";
  core::out::Capture capture;
  const auto result = runtime.run(upload_batches(
      context, table, {Json{{"v", "\xE6\x9D\xB1"}}, Json{{"v", 2}}, Json{{"v", nullptr}}}, client, firm));
  EXPECT_EQ(result.table, table);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.count, 3u);

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/?query=INSERT%20INTO%20morvane_tally.%60a%5C%60b%26c%3Dd%60%20FORMAT%20JSONEachRow");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), http::basic_authorization("analyst", "pa55"));
  const auto rows = rows_of(requests[0].body);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row["firm_id"], firm);
    EXPECT_EQ(row["client_id"], client);
    EXPECT_EQ(row["sync_version"], "2025-05-23 09:41:07.000");  // one version for the whole batch
  }
  EXPECT_EQ(rows[0]["v"], "\xE6\x9D\xB1");
  EXPECT_THAT(capture.out_lines(),
              ElementsAre("Starting batch upload for 3 rows to ClickHouse table " + table,
                          "Using initial batch size of 5000 records",
                          "Processing batch with 3 records for table " + table + " (batch size: 5000)",
                          "Successfully uploaded 3 records for table " + table));
}

TEST_F(ClickhouseUpload, SendsBatchesOf5000InRowOrder) {
  serve([](const http::ServerRequest&) { return reply(200, ""); });
  core::out::Capture capture;
  EXPECT_EQ(runtime.run(upload_batches(context, "t", numbered_rows(12345), "c1", "f1")).count, 12345u);
  const auto batches = sent_batches();
  ASSERT_EQ(batches.size(), 3u);
  // First and last index of each batch, both inclusive, so the last one holds 12344 - 10000 + 1 =
  // 2345 rows.
  const std::pair<int, int> expected[] = {{0, 4999}, {5000, 9999}, {10000, 12344}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(batches[i].front()["i"], expected[i].first);
    EXPECT_EQ(batches[i].back()["i"], expected[i].second);
    EXPECT_EQ(batches[i].size(), static_cast<std::size_t>(expected[i].second - expected[i].first + 1));
  }
  EXPECT_THAT(capture.out_lines(), ElementsAre("Starting batch upload for 12345 rows to ClickHouse table t",
                                               "Using initial batch size of 5000 records",
                                               "Processing batch with 5000 records for table t (batch size: 5000)",
                                               "Successfully uploaded 5000 records for table t",
                                               "Processing batch with 5000 records for table t (batch size: 5000)",
                                               "Successfully uploaded 5000 records for table t",
                                               "Processing batch with 2345 records for table t (batch size: 5000)",
                                               "Successfully uploaded 2345 records for table t"));
}

TEST_F(ClickhouseUpload, ABatchTooLargeIsSentAgainOneSizeSmaller) {
  // The server takes at most 50 rows a request.
  serve([](const http::ServerRequest& request) {
    return rows_of(request.body).size() > 50 ? reply(413, "too big") : reply(200, "");
  });
  core::out::Capture capture;
  EXPECT_EQ(runtime.run(upload_batches(context, "t", numbered_rows(120), "c1", "f1")).count, 120u);

  const auto batches = sent_batches();
  ASSERT_EQ(batches.size(), 5u);
  // At sizes 5000 and 500 all 120 rows fit in one batch and are refused twice; at 50 they go as
  // 50, 50 and 20. The smaller size is kept after a success, not raised again.
  const std::size_t sizes[] = {120, 120, 50, 50, 20};
  const int firsts[] = {0, 0, 0, 50, 100};
  std::set<Json> versions;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    EXPECT_EQ(batches[i].size(), sizes[i]);
    EXPECT_EQ(batches[i].front()["i"], firsts[i]);
    versions.insert(batches[i].front()["sync_version"]);
  }
  EXPECT_EQ(versions.size(), 5u);  // every attempt carries its own version

  EXPECT_THAT(capture.out_lines(),
              ElementsAre("Starting batch upload for 120 rows to ClickHouse table t",
                          "Using initial batch size of 5000 records",
                          "Processing batch with 120 records for table t (batch size: 5000)",
                          "Error uploading batch for table t: Status 413 Payload Too Large, too big",
                          "Request too large for table t. Reducing batch size to 500",
                          "Processing batch with 120 records for table t (batch size: 500)",
                          "Error uploading batch for table t: Status 413 Payload Too Large, too big",
                          "Request too large for table t. Reducing batch size to 50",
                          "Processing batch with 50 records for table t (batch size: 50)",
                          "Successfully uploaded 50 records for table t",
                          "Processing batch with 50 records for table t (batch size: 50)",
                          "Successfully uploaded 50 records for table t",
                          "Processing batch with 20 records for table t (batch size: 50)",
                          "Successfully uploaded 20 records for table t"));
}

TEST_F(ClickhouseUpload, RowsAreDrawnOnlyAsTheBatchesNeedThem) {
  // The server takes at most 500 rows (lines) a request.
  serve([](const http::ServerRequest& request) {
    // Newlines only separate rows, so 500 rows have 499 of them and pass, while 501 rows have 500
    // and are refused.
    return std::count(request.body.begin(), request.body.end(), '\n') >= 500 ? reply(413, "too big") : reply(200, "");
  });
  std::vector<std::size_t> draws;
  int next = 0;
  // Captures draws and next by reference; both outlive the upload because run returns only when it
  // has ended.
  RowSource source = [&](std::size_t count) { return numbered_draw(draws, next, count, 6000); };
  core::out::Capture quiet;
  EXPECT_EQ(runtime.run(upload_batches(context, "t", 6000, std::move(source), "c1", "f1")).count, 6000u);

  // The rows refused at 5000 go again at 500 before any more are drawn.
  EXPECT_THAT(draws, ElementsAre(5000u, 500u, 500u));
  int expected = 0;
  for (const auto& batch : sent_batches()) {
    // The refused batch of 5000 is passed over, since its rows come again in the smaller ones.
    // What is left must count from 0 to 5999 with no gap or repeat.
    if (batch.size() > 500) continue;
    for (const auto& row : batch) EXPECT_EQ(row["i"], expected++);
  }
  EXPECT_EQ(expected, 6000);
}

TEST_F(ClickhouseUpload, TooLargeEvenForOneRowFails) {
  serve([](const http::ServerRequest&) { return reply(413, ""); });
  core::out::Capture capture;
  EXPECT_EQ(error_of(numbered_rows(3)), "ClickHouse error: Request too large even with smallest batch size");

  std::vector<std::size_t> sizes;
  for (const auto& batch : sent_batches()) sizes.push_back(batch.size());
  // Three rows fit in one batch at sizes 5000, 500, 50 and 10, so the same three are sent four
  // times. At size 1 a single row goes out, and its refusal ends the upload before the other two
  // are tried alone.
  EXPECT_THAT(sizes, ElementsAre(3u, 3u, 3u, 3u, 1u));
  const auto lines = capture.out_lines();
  std::vector<std::string> reductions;
  for (const auto& line : lines) {
    if (line.starts_with("Request too large")) reductions.push_back(line);
  }
  EXPECT_THAT(reductions, ElementsAre("Request too large for table t. Reducing batch size to 500",
                                      "Request too large for table t. Reducing batch size to 50",
                                      "Request too large for table t. Reducing batch size to 10",
                                      "Request too large for table t. Reducing batch size to 1"));
  // The last line is the error itself, with no further reduction announced. The empty body leaves
  // the text ending in a comma and a space.
  EXPECT_EQ(lines.back(), "Error uploading batch for table t: Status 413 Payload Too Large, ");
}

TEST_F(ClickhouseUpload, ErrorAnswersEitherShrinkTheBatchOrEndTheUpload) {
  struct Case {
    unsigned status;
    std::string body;
    bool too_large;
  };
  // Too large is recognised from the body as well as the status: a 413 anywhere in the text is
  // enough, even as a row number, and so is the phrase "Request Entity Too Large", but only in
  // that exact case.
  const Case cases[] = {
      {400, "Code: 27. Cannot parse input at row 413", true},
      {500, "<html>Request Entity Too Large</html>", true},
      {500, "request entity too large", false},
      {500, "Code: 1000. DB::Exception: boom", false},
      {404, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    bool answered = false;
    serve([&](const http::ServerRequest&) {
      // exchange returns the old value, so the first request gets the error and later ones
      // succeed. An upload that wrongly tried again would therefore pass and be noticed.
      return std::exchange(answered, true) ? reply(200, "") : reply(c.status, c.body);
    });
    core::out::Capture capture;
    const std::string error_line =
        "Error uploading batch for table t: Status " + http::status_line(c.status) + ", " + c.body;
    if (c.too_large) {
      EXPECT_EQ(runtime.run(upload_batches(context, "t", numbered_rows(2), "c1", "f1")).count, 2u);
      EXPECT_EQ(server->requests().size(), 2u);
      EXPECT_THAT(capture.out_lines(), testing::Contains(error_line));
    } else {
      EXPECT_EQ(error_of(numbered_rows(2)), "ClickHouse error: " + c.body);
      EXPECT_EQ(server->requests().size(), 1u);
      EXPECT_EQ(capture.out_lines().back(), error_line);
    }
  }
}

// An answer over the 1 MiB cap is judged by its status alone, its body left
// unread; an error text under the cap is shown cut.
TEST_F(ClickhouseUpload, LargeAnswersAreJudgedByTheirStatus) {
  // One byte over the cap: 1048576 + 1.
  const std::string huge((std::size_t{1} << 20) + 1, 'x');
  {
    bool answered = false;
    serve([&](const http::ServerRequest&) {
      // Covers both directions: an oversized 413 still shrinks the batch, and an oversized 200
      // still counts as success.
      return std::exchange(answered, true) ? reply(200, huge) : reply(413, huge);
    });
    core::out::Capture capture;
    EXPECT_EQ(runtime.run(upload_batches(context, "t", numbered_rows(2), "c1", "f1")).count, 2u);
    EXPECT_THAT(capture.out_lines(),
                testing::Contains("Error uploading batch for table t: Status 413 Payload Too Large, ClickHouse's "
                                  "answer is larger than 1048576 bytes"));
  }
  {
    // A 500 whose body is too long to read ends the upload after one request, with the size
    // message standing in for the server's text.
    serve([&](const http::ServerRequest&) { return reply(500, huge); });
    core::out::Capture capture;
    EXPECT_EQ(error_of(numbered_rows(2)), "ClickHouse error: ClickHouse's answer is larger than 1048576 bytes");
    EXPECT_EQ(server->requests().size(), 1u);
  }
  {
    // Well below the cap, so the body is read in full and then shortened by cut_peer_text, in the
    // thrown error and the printed line alike.
    const std::string error(100000, 'e');
    serve([&](const http::ServerRequest&) { return reply(500, error); });
    core::out::Capture capture;
    EXPECT_EQ(error_of(numbered_rows(2)), "ClickHouse error: " + core::cut_peer_text(error));
    EXPECT_EQ(capture.out_lines().back(),
              "Error uploading batch for table t: Status 500 Internal Server Error, " + core::cut_peer_text(error));
  }
}

TEST_F(ClickhouseUpload, ALaterFailureKeepsNothingBack) {
  int answered = 0;
  serve([&](const http::ServerRequest&) {
    return answered++ == 0 ? reply(200, "") : reply(500, "Code: 241. Memory limit exceeded");
  });
  core::out::Capture capture;
  // 5001 rows make a batch of 5000 and one of a single row. The second fails and the whole call
  // throws, yet the first has already been sent and reported as uploaded.
  EXPECT_EQ(error_of(numbered_rows(5001)), "ClickHouse error: Code: 241. Memory limit exceeded");
  EXPECT_EQ(server->requests().size(), 2u);
  EXPECT_THAT(capture.out_lines(), testing::Contains("Successfully uploaded 5000 records for table t"));
}

TEST_F(ClickhouseUpload, NoAnswerIsARequestError) {
  // Shorter than the two-second stall below, so the client gives up before the answer comes.
  context.timing.analytics_request_timeout = 500ms;
  standins::PeerResponse hang_up;
  hang_up.close_without_answer = true;
  standins::PeerResponse stall = reply(200, "");
  stall.delay = 2s;
  for (const auto& answer : {hang_up, stall}) {
    serve([&](const http::ServerRequest&) { return answer; });
    core::out::Capture capture;
    const std::string error = error_of(numbered_rows(2));
    EXPECT_THAT(error, StartsWith("Request error: error sending request for url (" + server->url() +
                                  "/?query=INSERT%20INTO%20morvane_tally.%60t%60%20FORMAT%20JSONEachRow): "));
    // "Request error: " is 15 characters long; the printed line carries the same text without that
    // prefix.
    EXPECT_EQ(capture.out_lines().back(), "Failed to send batch for table t: " + error.substr(15));
    EXPECT_EQ(server->requests().size(), 1u);
  }
  // A time-out is told apart: a sync ends at it.
  serve([stall](const http::ServerRequest&) { return stall; });
  // error_of above sees this time-out through its base, core::Error; here the exact type is
  // checked, which callers can use to tell it from other failures.
  EXPECT_THROW(runtime.run(upload_batches(context, "t", numbered_rows(2), "c1", "f1")), TimedOut);

  // An error answer whose body breaks off: the client's text, nothing printed.
  standins::PeerResponse cut = reply(500, "Code: 1000. DB::Exception");
  cut.cut_body = 4;
  serve([&](const http::ServerRequest&) { return cut; });
  core::out::Capture capture;
  // No "ClickHouse error: " prefix here, because the server's message never arrived whole.
  EXPECT_THAT(error_of(numbered_rows(2)), StartsWith("error reading response body: "));
  // The three are the starting line, the initial batch size and the processing line; no error line
  // follows them.
  EXPECT_EQ(capture.out_lines().size(), 3u);
}

}  // namespace
}  // namespace morvane::analytics
