// The two insight commands through the command table: the newest commentary
// kept per client, firm, section and company, failures reported inside the
// answer or as error texts, and the key kept out of every line and answer.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/ai_standin.hpp"
#include "app/command_call.hpp"
#include "core/json.hpp"
#include "core/out.hpp"

namespace morvane::test {
namespace {

using core::Json;
using standins::AiStandin;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "sk-ant-secret-7f3e";

Json generate_args(std::string report_type, std::string company = "ACME") {
  return {{"reportType", std::move(report_type)},
          {"clientId", "c1"},
          {"firmId", "f1"},
          {"companyName", std::move(company)}};
}

Json saved_args(std::string report_type, std::string company = "ACME") {
  return {{"clientId", "c1"},
          {"firmId", "f1"},
          {"reportType", std::move(report_type)},
          {"companyName", std::move(company)}};
}

Outcome saved(const std::string& text) {
  return resolves(R"({"success":true,"message":"Retrieved saved insights successfully","insights":)" +
                  core::write_json(Json(text)) + R"(,"error":null})");
}

const Outcome kNothingSaved =
    resolves(R"({"success":false,"message":"No saved insights found","insights":null,"error":null})");

class InsightCommandsTest : public testing::Test {
 protected:
  InsightCommandsTest() {
    environment_.set("MORVANE_AI_URL", ai_.url());
    environment_.set("CLAUDE_API_KEY", std::string(kKey));
  }

  Outcome generate(const Json& args) { return environment_.call("generate_financial_insights", args); }
  Outcome read(const Json& args) { return environment_.call("get_saved_insights", args); }

  // The stored rows: id, report_type, company_name, insights, created_at.
  std::vector<std::vector<std::string>> rows() {
    SQLite::Database database(environment_.database_file());
    SQLite::Statement query(database,
                            "SELECT id, report_type, company_name, insights, created_at FROM financial_insights "
                            "ORDER BY id");
    std::vector<std::vector<std::string>> result;
    while (query.executeStep()) {
      auto& row = result.emplace_back();
      for (int i = 0; i < 5; ++i) row.push_back(query.getColumn(i).getString());
    }
    return result;
  }

  AiStandin ai_{std::string(kKey)};
  CommandEnvironment environment_;
};

// The answer of a generation, fields in record order, compared as text.
Outcome generated_answer(const std::string& text) {
  return resolves(R"({"success":true,"message":"Successfully generated insights","insights":)" +
                  core::write_json(Json(text)) + R"(,"error":null})");
}

TEST_F(InsightCommandsTest, AGeneratedCommentaryIsAnsweredKeptExactlyAndReadBack) {
  const std::string text = "## Cash\n\n* Liquidity is tight.  \n* Collect faster.\n";
  ai_.script(AiStandin::Reply::text_blocks({text}));
  core::out::Capture capture;
  EXPECT_EQ(generate(generate_args("cashFlow")), generated_answer(text));
  EXPECT_EQ(capture.out_lines().at(0), "Generating insights for report type: cashFlow");
  EXPECT_EQ(read(saved_args("cashFlow")), saved(text));

  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][3], text);
  // The database's own UTC time, in whole seconds.
  EXPECT_THAT(stored[0][4], ContainsRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$"));
}

TEST_F(InsightCommandsTest, OnlyTheNewestIsKeptPerClientFirmSectionAndCompany) {
  ai_.script(AiStandin::Reply::text_blocks({"first"}));
  ai_.script(AiStandin::Reply::text_blocks({"second"}));
  ai_.script(AiStandin::Reply::text_blocks({"ratios"}));
  ASSERT_TRUE(generate(generate_args("cashFlow")).resolved);
  const std::string first_id = rows().at(0)[0];
  ASSERT_TRUE(generate(generate_args("cashFlow")).resolved);
  ASSERT_TRUE(generate(generate_args("ratioAnalysis")).resolved);

  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0][0], first_id);  // replaced in place
  EXPECT_EQ(stored[0][3], "second");
  EXPECT_EQ(stored[1][3], "ratios");
  EXPECT_EQ(read(saved_args("cashFlow")), saved("second"));
  EXPECT_EQ(read(saved_args("ratioAnalysis")), saved("ratios"));
  // Every key part must match exactly.
  EXPECT_EQ(read(saved_args("cashFlow", "ACME Ltd")), kNothingSaved);
  EXPECT_EQ(read(saved_args("cashflow")), kNothingSaved);
  Json other_firm = saved_args("cashFlow");
  other_firm["firmId"] = "f2";
  EXPECT_EQ(read(other_firm), kNothingSaved);
}

TEST_F(InsightCommandsTest, AFailedGenerationIsReportedInsideTheAnswerAndLeavesTheKeptOne) {
  ai_.script(AiStandin::Reply::text_blocks({"kept"}));
  ASSERT_TRUE(generate(generate_args("trialBalance")).resolved);

  const std::string body = R"({"error":{"message":"Overloaded","type":"overloaded_error"},"type":"error"})";
  ai_.script(AiStandin::Reply::raw(529, body));
  core::out::Capture capture;
  const std::string failure = "Failed to generate insights: Error from Claude API: " + body;
  EXPECT_EQ(generate(generate_args("trialBalance")),
            resolves(R"({"success":false,"message":)" + core::write_json(Json(failure)) +
                     R"(,"insights":null,"error":)" + core::write_json(Json(failure)) + "}"));
  EXPECT_EQ(capture.out_lines().back(), failure);
  EXPECT_EQ(read(saved_args("trialBalance")), saved("kept"));
}

TEST_F(InsightCommandsTest, WithoutADatabaseTheCommentaryIsStillAnsweredButCannotBeReadBack) {
  // A folder where the database file should be: it cannot be opened.
  std::filesystem::create_directories(environment_.database_file());
  ai_.script(AiStandin::Reply::text_blocks({"fresh"}));
  core::out::Capture capture;
  EXPECT_EQ(generate(generate_args("salesRegister")), generated_answer("fresh"));
  for (const auto& line : capture.out_lines()) EXPECT_THAT(line, Not(StartsWith("Warning: ")));
  const Outcome answer = read(saved_args("salesRegister"));
  EXPECT_FALSE(answer.resolved);
  EXPECT_THAT(answer.text, StartsWith("Failed to get database pool: Failed to initialize database: "));
}

TEST_F(InsightCommandsTest, ATableOfAnotherShapeIsReportedButTheCommentaryStillAnswered) {
  ASSERT_TRUE(environment_.call("init_sqlite_database").resolved);
  {
    SQLite::Database database(environment_.database_file(), SQLite::OPEN_READWRITE);
    database.exec(
        "CREATE TABLE financial_insights (id INTEGER PRIMARY KEY, client_id TEXT, firm_id TEXT, "
        "report_type TEXT, company_name TEXT, text TEXT)");
  }
  ai_.script(AiStandin::Reply::text_blocks({"unsaved"}));
  core::out::Capture capture;
  EXPECT_EQ(generate(generate_args("billsPayable")), generated_answer("unsaved"));
  EXPECT_THAT(capture.out_lines().back(), StartsWith("Warning: Failed to save insights to database: "));
  EXPECT_EQ(read(saved_args("billsPayable")), rejects("Database error: no such column: insights"));
}

TEST_F(InsightCommandsTest, TheDataAndSummaryArgumentsReachThePromptWhenGiven) {
  Json args = generate_args("profitAndLoss");
  args["data"] = nullptr;
  args["summary"] = nullptr;
  ASSERT_TRUE(generate(args).resolved);
  EXPECT_THAT(ai_.requests().back().body, Not(HasSubstr("Here is the data")));
  EXPECT_THAT(ai_.requests().back().body, Not(HasSubstr("Additional context")));

  args["data"] = {{"accounts", {{{"name", "Sales"}, {"amount", 1200.5}}}}};
  args["summary"] = R"({"net":1200.5})";
  ASSERT_TRUE(generate(args).resolved);
  EXPECT_THAT(ai_.requests().back().body,
              HasSubstr(R"(```json\n{\"accounts\":[{\"amount\":1200.5,\"name\":\"Sales\"}]}\n```\n\n)"
                        R"(Additional context about the data:\n{\"net\":1200.5}"}]}],"system")"));

  args["summary"] = true;
  EXPECT_EQ(generate(args), rejects("invalid args `summary` for command `generate_financial_insights`: invalid type: "
                                    "boolean `true`, expected a string"));
  EXPECT_EQ(generate(Json::object()), rejects("invalid args `reportType` for command `generate_financial_insights`: "
                                              "command generate_financial_insights missing required key reportType"));
  EXPECT_EQ(read(Json::object()), rejects("invalid args `clientId` for command `get_saved_insights`: command "
                                          "get_saved_insights missing required key clientId"));
}

TEST_F(InsightCommandsTest, TheKeyIsInNoPrintedLineAndNoAnswer) {
  core::out::Capture capture;
  std::vector<Outcome> answers;
  answers.push_back(generate(generate_args("cashFlow")));  // the template commentary
  ai_.script(AiStandin::Reply::error(401, "authentication_error", "invalid x-api-key"));
  answers.push_back(generate(generate_args("cashFlow")));
  ai_.script(AiStandin::Reply::raw(200, "not json"));
  answers.push_back(generate(generate_args("cashFlow")));
  answers.push_back(read(saved_args("cashFlow")));
  ai_.stop();
  answers.push_back(generate(generate_args("cashFlow")));  // the service is down
  for (const auto& answer : answers) EXPECT_THAT(answer.text, Not(HasSubstr(kKey)));
  for (const auto& line : capture.out_lines()) EXPECT_THAT(line, Not(HasSubstr(kKey)));
  for (const auto& line : capture.error_lines()) EXPECT_THAT(line, Not(HasSubstr(kKey)));
  EXPECT_GE(capture.out_lines().size(), 10u);
}

TEST_F(InsightCommandsTest, UnscriptedTheStandInCommentsOnTheFiguresItIsSent) {
  Json args = generate_args("cashFlow");
  args["data"] = {{"accounts", {{{"name", "Sales"}, {"amount", 1200.5}}, {{"name", "Rent"}, {"amount", "-300"}}}}};
  const Outcome answer = generate(args);
  ASSERT_TRUE(answer.resolved);
  const std::string text = Json::parse(answer.text)["insights"];
  EXPECT_THAT(text,
              StartsWith("## Cash Flow review for ACME\n\n* 2 figures were reviewed; together they come to 900.50."));
  EXPECT_THAT(text, HasSubstr("* Sales amount stands out at 1200.50.\n* Rent amount stands out at -300.00."));
}

}  // namespace
}  // namespace morvane::test
