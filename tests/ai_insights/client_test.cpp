// The AI service's client: its settings, the request it sends (body and
// headers), the address rule, and what it makes of each kind of answer.

#include "ai_insights/client.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/ai_standin.hpp"
#include "app/command_call.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "support/test_services.hpp"
#include "support/test_settings.hpp"

namespace morvane::ai_insights {
namespace {

using core::Json;
using standins::AiStandin;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "sk-test-0123";

// The cash-flow prompt for ACME, as it stands inside the body's JSON text.
constexpr std::string_view kEscapedCashFlowPrompt =
    R"(Act as a Chief Financial Officer (CFO) analyzing financial data for a company named 'ACME'. Based on the Cash )"
    R"(Flow data provided, prepare a concise and insightful analysis highlighting:\n\n* Cash flow patterns and )"
    R"(liquidity position\n* Operating cash flow health\n* Investment and financing activities impact\n* Cash )"
    R"(conversion efficiency\n* Potential cash flow risks or constraints\n* Recommendations for cash flow )"
    R"(optimization\n\nFormat your analysis as concise bullet points that are easy to read at a glance. Focus on )"
    R"(delivering actionable insights rather than mere data description. Maintain a professional, boardroom-level )"
    R"(tone throughout.)";

std::string expected_body(std::string_view escaped_prompt) {
  return std::string(R"({"model":"claude-3-opus-20240229","max_tokens":4000,"temperature":0.7,)"
                     R"("messages":[{"role":"user","content":[{"type":"text","text":")") +
         std::string(escaped_prompt) +
         R"("}]}],"system":"You are a Chief Financial Officer (CFO) specialized in analyzing financial data and )"
         R"(providing actionable insights."})";
}

InsightRequest cash_flow(std::optional<Json> data = std::nullopt, std::optional<std::string> summary = std::nullopt) {
  return {"cashFlow", "c1", "f1", "ACME", std::move(data), std::move(summary)};
}

class AiClientTest : public testing::Test {
 protected:
  AiClient client_for(std::string key, std::string address) {
    return {.api_key = std::move(key),
            .endpoint = address + "/v1/messages",
            .model = std::string(kDefaultAiModel),
            .timeout = 20s};
  }
  AiClient client() { return client_for(std::string(kKey), ai_.url()); }

  core::Outcome<std::string> ask(const AiClient& client, const InsightRequest& request = cash_flow()) {
    return runtime_.run(core::outcome(request_ai_insights(client, request)));
  }

  AiStandin ai_{std::string(kKey)};
  core::Runtime runtime_{2};
};

TEST_F(AiClientTest, SendsTheBodyByteForByteAndPrintsWhatItSends) {
  const struct {
    InsightRequest request;
    std::string body;
  } cases[] = {
      {cash_flow(), expected_body(kEscapedCashFlowPrompt)},
      {cash_flow(Json::parse(R"({"b":1.0,"a":["x\"y"]})"), R"({"total":3})"),
       expected_body(std::string(kEscapedCashFlowPrompt) +
                     R"(\n\nHere is the data to analyze:\n```json\n{\"a\":[\"x\\\"y\"],\"b\":1.0}\n```)"
                     R"(\n\nAdditional context about the data:\n{\"total\":3})")},
  };
  for (const auto& c : cases) {
    core::out::Capture capture;
    ASSERT_TRUE(ask(client(), c.request));
    ASSERT_FALSE(ai_.requests().empty());
    EXPECT_EQ(ai_.requests().back().body, c.body);
    ASSERT_GE(capture.out_lines().size(), 2u);
    EXPECT_EQ(capture.out_lines()[0], "Sending request to Claude API for financial insights");
    EXPECT_EQ(capture.out_lines()[1], "Request: " + c.body);
  }
}

TEST_F(AiClientTest, LeavesOutASystemTextWithoutValue) {
  AiRequest request = make_ai_request("m", "p");
  request.system.reset();
  EXPECT_EQ(write_ai_request(request), R"({"model":"m","max_tokens":4000,"temperature":0.7,)"
                                       R"("messages":[{"role":"user","content":[{"type":"text","text":"p"}]}]})");
}

TEST_F(AiClientTest, SendsTheFourHeadersInOrderToTheMessagesPath) {
  ASSERT_TRUE(ask(client()));
  const auto request = ai_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/messages");
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : request.headers) {
    if (name != "Host" && name != "User-Agent" && name != "Content-Length" && name != "Connection") {
      ours.emplace_back(name, value);
    }
  }
  EXPECT_THAT(ours, ElementsAre(std::pair<std::string, std::string>("Authorization", "Bearer sk-test-0123"),
                                std::pair<std::string, std::string>("x-api-key", "sk-test-0123"),
                                std::pair<std::string, std::string>("content-type", "application/json"),
                                std::pair<std::string, std::string>("anthropic-version", "2023-06-01")));
}

TEST_F(AiClientTest, AKeyWithAControlByteOtherThanTabIsRefusedBeforeAnythingIsPrintedOrSent) {
  using namespace std::string_literals;
  const struct {
    std::string key;
    bool valid;
  } cases[] = {
      {"sk\nkey", false},  {"sk\rkey", false}, {"\x01", false},      {"sk\x1f", false}, {"sk\x7f", false},
      {"sk\0key"s, false}, {"sk\tkey", true},  {"sk\x80\xff", true}, {"~ !", true},     {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    EXPECT_EQ(is_valid_header_value(c.key), c.valid);
    const auto before = ai_.requests().size();
    core::out::Capture capture;
    const auto answer = ask(client_for(c.key, ai_.url()));
    if (c.valid) {
      // Sent: the stand-in refuses all but its own key.
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error().text(), StartsWith("Error from Claude API: "));
      EXPECT_EQ(ai_.requests().size(), before + 1);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().text(), "failed to parse header value");
      EXPECT_TRUE(capture.out_lines().empty());
      EXPECT_EQ(ai_.requests().size(), before);
    }
  }
}

TEST_F(AiClientTest, TakesTheFirstContentBlocksTextOrReportsWhatWentWrong) {
  const std::string refusal =
      R"({"error":{"message":"invalid x-api-key","type":"authentication_error"},"type":"error"})";
  const struct {
    AiStandin::Reply reply;
    std::optional<std::string> text;
    std::string error;
  } cases[] = {
      // Only the first block counts, unchanged, its blanks and line breaks kept.
      {AiStandin::Reply::text_blocks({"  ## Cash\n* tight  \n", "second"}), "  ## Cash\n* tight  \n", ""},
      {AiStandin::Reply::raw(201, R"({"content":[{"type":"text","text":"made"}]})"), "made", ""},
      {AiStandin::Reply::raw(401, refusal), std::nullopt, "Error from Claude API: " + refusal},
      {AiStandin::Reply::error(429, "rate_limit_error", "slow down"), std::nullopt,
       R"(Error from Claude API: {"error":{"message":"slow down","type":"rate_limit_error"},"type":"error"})"},
      {AiStandin::Reply::raw(500, "upstream broke\n"), std::nullopt, "Error from Claude API: upstream broke\n"},
      {AiStandin::Reply::without_text(), std::nullopt, "Failed to extract insights from Claude API response"},
      {AiStandin::Reply::raw(200, R"({"content":[]})"), std::nullopt,
       "Failed to extract insights from Claude API response"},
      {AiStandin::Reply::raw(200, R"({"content":[{"type":"text","text":7}]})"), std::nullopt,
       "Failed to extract insights from Claude API response"},
      {AiStandin::Reply::raw(200, R"(["text"])"), std::nullopt, "Failed to extract insights from Claude API response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    ai_.script(c.reply);
    const auto answer = ask(client());
    if (c.text) {
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(*answer, *c.text);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().text(), c.error);
    }
  }
}

TEST_F(AiClientTest, PrintsTheAnswerIndentedOrTheRefusal) {
  {
    core::out::Capture capture;
    ai_.script(AiStandin::Reply::raw(200, R"({"content":[{"text":"hi","type":"text"}],"id":"m"})"));
    ASSERT_TRUE(ask(client()));
    EXPECT_EQ(capture.out_lines().at(2),
              "Claude API Response: {\n  \"content\": [\n    {\n      \"text\": \"hi\",\n      \"type\": \"text\"\n"
              "    }\n  ],\n  \"id\": \"m\"\n}");
  }
  {
    core::out::Capture capture;
    ai_.script(AiStandin::Reply::raw(400, "bad"));
    ASSERT_FALSE(ask(client()));
    EXPECT_EQ(capture.out_lines().size(), 3u);
    EXPECT_EQ(capture.out_lines().at(2), "Error from Claude API: bad");
  }
}

TEST_F(AiClientTest, AnAnswerThatIsNoJsonFailsWithTheReadersMessage) {
  // Nested too deep for its indented print, which would not fit the stack
  // (and would take gigabytes).
  const std::string deep = R"({"content":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
  for (const std::string& body : {std::string("<html>busy</html>"), deep}) {
    ai_.script(AiStandin::Reply::raw(200, body));
    const auto answer = ask(client());
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().text(), StartsWith("[json.exception.parse_error.101] parse error"));
  }
}

TEST_F(AiClientTest, AServiceThatIsDownSlowOrTooWordyFailsWithTheHttpClientsMessage) {
  const std::string down = "http://127.0.0.1:" + std::to_string(test::closed_port());
  {
    core::out::Capture capture;
    const auto answer = ask(client_for(std::string(kKey), down));
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().text(), StartsWith("error sending request for url (" + down + "/v1/messages): "));
    EXPECT_EQ(capture.out_lines().size(), 2u);
  }
  {
    AiClient impatient = client();
    impatient.timeout = 300ms;
    ai_.script(AiStandin::Reply::text_blocks({"late"}).slowed(5s));
    const auto answer = ask(impatient);
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().text(), HasSubstr("operation timed out"));
  }
  {
    ai_.script(AiStandin::Reply::text_blocks({std::string(kMaxAnswerBytes, 'x')}));
    const auto answer = ask(client());
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().text(), HasSubstr("payload too large"));
  }
}

TEST_F(AiClientTest, AnAddressThatWouldCarryTheKeyInClearIsRefusedBeforeItIsSent) {
  const std::string closed = std::to_string(test::closed_port());
  const struct {
    std::string address;
    bool refused;
  } cases[] = {
      {"http://example.com", true},
      {"http://localhost:" + closed, true},
      {"http://10.0.0.1:" + closed, true},
      {"http://user:secret-pw@192.168.1.1", true},
      {"ftp://127.0.0.1:" + closed, true},
      {"127.0.0.1:" + closed, true},
      {"not an address", true},
      {"http://127.0.0.1:" + closed, false},
      {"http://127.9.9.9:" + closed, false},
      {"http://[::1]:" + closed, false},
      {"https://127.0.0.1:" + closed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    core::out::Capture capture;
    const auto answer = ask(client_for(std::string(kKey), c.address));
    ASSERT_FALSE(answer);
    if (c.refused) {
      EXPECT_EQ(answer.error().text(),
                "The AI service's address (MORVANE_AI_URL) must be an https:// address; plain http:// is accepted "
                "only for a loopback address such as 127.0.0.1");
      EXPECT_TRUE(capture.out_lines().empty());
    } else {
      EXPECT_THAT(answer.error().text(), StartsWith("error sending request for url"));
    }
  }
}

TEST(AiClientSettings, DefaultsAnEmptyKeyThePublicHttpsAddressAndTheNamedModel) {
  test::TestSettings settings;
  const AiClient plain = init_ai_client(settings.settings(), core::Timing{});
  EXPECT_EQ(plain.api_key, "");
  EXPECT_EQ(plain.endpoint, "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(plain.model, "claude-3-opus-20240229");
  EXPECT_EQ(plain.timeout, 60s);

  settings.set("CLAUDE_API_KEY", " key with blanks ");
  settings.set("MORVANE_AI_URL", "http://127.0.0.1:9/");
  settings.set("MORVANE_AI_MODEL", "claude-next");
  const AiClient set = init_ai_client(settings.settings(), core::Timing{});
  EXPECT_EQ(set.api_key, " key with blanks ");
  EXPECT_EQ(set.endpoint, "http://127.0.0.1:9/v1/messages");
  EXPECT_EQ(set.model, "claude-next");

  // An empty address or model counts as unset; an empty key as set; a key
  // that is not valid UTF-8 as absent.
  settings.set("MORVANE_AI_URL", "");
  settings.set("MORVANE_AI_MODEL", "");
  settings.set("CLAUDE_API_KEY", "\xff\xfe");
  const AiClient empty = init_ai_client(settings.settings(), core::Timing{});
  EXPECT_EQ(empty.api_key, "");
  EXPECT_EQ(empty.endpoint, "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(empty.model, "claude-3-opus-20240229");
}

TEST(AiClientSettings, TheRunsClientIsMadeOnceAndKeepsTheKeyItRead) {
  test::TestServices services;
  services.settings.set("CLAUDE_API_KEY", "first");
  const auto client = shared_ai_client(services.services());
  services.settings.set("CLAUDE_API_KEY", "second");
  EXPECT_EQ(shared_ai_client(services.services()), client);
  EXPECT_EQ(client->api_key, "first");
  // Another run (another set of services) makes its own.
  test::TestServices other;
  other.settings.set("CLAUDE_API_KEY", "other");
  EXPECT_EQ(shared_ai_client(other.services())->api_key, "other");
}

}  // namespace
}  // namespace morvane::ai_insights
