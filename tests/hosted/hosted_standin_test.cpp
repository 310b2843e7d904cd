#include "hosted/hosted_standin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

class HostedStandinTest : public ::testing::Test {
 protected:
  // With the anon key as apikey and, without a user token, as the Bearer token,
  // as supabase-js sends them.
  core::http::Response send(std::string method, const std::string& path, std::optional<std::string> token = {},
                            std::string body = "", core::http::Headers headers = {}, bool apikey = true) {
    core::http::Request request{std::move(method), hosted_.url() + path, std::move(headers), std::move(body)};
    if (apikey) request.headers.emplace_back("apikey", hosted_.anon_key());
    request.headers.emplace_back("Authorization", "Bearer " + token.value_or(hosted_.anon_key()));
    if (!request.body.empty()) request.headers.emplace_back("Content-Type", "application/json");
    return runtime_.run(core::http::request(std::move(request), 10s));
  }

  static Json json(const core::http::Response& response) { return Json::parse(response.body); }

  Json sign_in(const std::string& email, const std::string& password) {
    const auto response = send("POST", "/auth/v1/token?grant_type=password", {},
                               core::write_json(Json{{"email", email}, {"password", password}}));
    EXPECT_EQ(response.status, 200u) << response.body;
    return json(response);
  }

  Json refresh(const std::string& token, unsigned expected_status) {
    const auto response =
        send("POST", "/auth/v1/token?grant_type=refresh_token", {}, core::write_json(Json{{"refresh_token", token}}));
    EXPECT_EQ(response.status, expected_status) << response.body;
    return json(response);
  }

  static std::vector<std::string> names(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at("name"));
    return out;
  }

  HostedStandin hosted_;
  core::Runtime runtime_{2};
};

TEST_F(HostedStandinTest, SignsInOnlyWithTheRightPasswordAndServesTheUser) {
  const std::string id = hosted_.add_user("Owner@Firm.test", "s3cret");
  const Json session = sign_in("owner@firm.test", "s3cret");
  EXPECT_EQ(session["token_type"], "bearer");
  EXPECT_EQ(session["user"]["id"], id);
  EXPECT_EQ(session["user"]["aud"], "authenticated");
  EXPECT_GT(session["expires_at"].get<std::int64_t>(), 0);

  const auto user = send("GET", "/auth/v1/user", session["access_token"].get<std::string>());
  ASSERT_EQ(user.status, 200u) << user.body;
  EXPECT_EQ(json(user)["email"], "owner@firm.test");

  for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{
           {"owner@firm.test", "wrong"}, {"owner@firm.test", ""}, {"nobody@firm.test", "s3cret"}}) {
    const auto refused = send("POST", "/auth/v1/token?grant_type=password", {},
                              core::write_json(Json{{"email", email}, {"password", password}}));
    EXPECT_EQ(refused.status, 400u) << email << " / " << password;
    EXPECT_EQ(json(refused)["error_code"], "invalid_credentials");
    EXPECT_EQ(json(refused)["msg"], "Invalid login credentials");
  }
}

TEST_F(HostedStandinTest, RefreshTokensRotateAndSignOutRevokesThem) {
  hosted_.add_user("a@firm.test", "pw");
  const Json first = sign_in("a@firm.test", "pw");
  const Json second = refresh(first["refresh_token"], 200);
  EXPECT_NE(second["refresh_token"], first["refresh_token"]);
  EXPECT_EQ(second["user"]["id"], first["user"]["id"]);
  EXPECT_EQ(refresh(first["refresh_token"], 400)["error_code"], "refresh_token_already_used");
  EXPECT_EQ(refresh("never-issued", 400)["error_code"], "refresh_token_not_found");

  const std::string access = second["access_token"];
  const auto logout = send("POST", "/auth/v1/logout?scope=global", access);
  EXPECT_EQ(logout.status, 204u) << logout.body;
  EXPECT_EQ(refresh(second["refresh_token"], 400)["error_code"], "refresh_token_not_found");
  const auto user = send("GET", "/auth/v1/user", access);
  EXPECT_EQ(user.status, 403u);
  EXPECT_EQ(json(user)["error_code"], "session_not_found");
}

TEST_F(HostedStandinTest, RefusesTokensItDidNotSignOrThatRanOut) {
  const std::string victim = hosted_.add_user("victim@firm.test", "pw");
  hosted_.add_client(victim, "Victim Ltd");
  hosted_.add_user("mallory@firm.test", "pw");
  const std::string own = sign_in("mallory@firm.test", "pw")["access_token"];
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const Json victim_claims{{"sub", victim}, {"role", "authenticated"}, {"aud", "authenticated"}, {"exp", now + 600}};
  const HostedStandin other;
  const std::string foreign = other.sign_token(victim_claims);
  // Victim's claims under mallory's own valid signature.
  const std::string spliced = foreign.substr(0, foreign.rfind('.')) + own.substr(own.rfind('.'));
  Json expired_claims = victim_claims;
  expired_claims["exp"] = now - 10;

  for (const std::string& token : {foreign, spliced, hosted_.sign_token(expired_claims), std::string("not-a-jwt")}) {
    const auto rows = send("GET", "/rest/v1/financials_client?select=*", token);
    EXPECT_EQ(rows.status, 401u) << token;
    EXPECT_EQ(json(rows)["code"], "PGRST301");
    const auto user = send("GET", "/auth/v1/user", token);
    EXPECT_EQ(user.status, 403u) << token;
    EXPECT_EQ(json(user)["error_code"], "bad_jwt");
  }
}

TEST_F(HostedStandinTest, RequiresTheApiKeyButAnswersPreflightsForAnyOrigin) {
  const auto missing = send("GET", "/rest/v1/financials_client", {}, "", {}, false);
  EXPECT_EQ(missing.status, 401u);
  EXPECT_EQ(json(missing)["message"], "No API key found in request");
  const auto wrong = send("GET", "/rest/v1/financials_client", {}, "", {{"apikey", "guess"}}, false);
  EXPECT_EQ(wrong.status, 401u);
  EXPECT_EQ(json(wrong)["message"], "Invalid API key");

  const auto preflight = runtime_.run(
      core::http::request({"OPTIONS",
                           hosted_.url() + "/auth/v1/token?grant_type=password",
                           {{"Origin", "http://localhost:3000"}, {"Access-Control-Request-Method", "POST"}},
                           ""},
                          10s));
  EXPECT_EQ(preflight.status, 200u);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "http://localhost:3000");
  EXPECT_THAT(preflight.header("Access-Control-Allow-Headers").value_or(""), HasSubstr("apikey"));
  EXPECT_THAT(preflight.header("Access-Control-Allow-Headers").value_or(""), HasSubstr("x-client-info"));

  const auto answered = send("GET", "/rest/v1/config", {}, "", {{"Origin", "http://localhost:3000"}});
  EXPECT_EQ(answered.status, 200u);
  EXPECT_EQ(answered.header("Access-Control-Allow-Origin"), "http://localhost:3000");

  const auto seen = hosted_.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().target, "/rest/v1/config");
}

class TwoFirmsTest : public HostedStandinTest {
 protected:
  void SetUp() override {
    firm_a_ = hosted_.add_user("a@firm.test", "pw");
    firm_b_ = hosted_.add_user("b@firm.test", "pw");
    a1_ = hosted_.add_client(firm_a_, "Alpha One");
    a2_ = hosted_.add_client(firm_a_, "Alpha Two");
    b1_ = hosted_.add_client(firm_b_, "Beta One");
    hosted_.set_config(a1_, "01/02/2026, 10:00:00 AM");
    hosted_.set_config(b1_, "03/04/2026, 11:00:00 AM");
    token_a_ = sign_in("a@firm.test", "pw")["access_token"];
  }

  core::http::Response as_a(std::string method, std::string path, std::string body = "",
                            core::http::Headers headers = {}) {
    return send(std::move(method), path, token_a_, std::move(body), std::move(headers));
  }

  std::string firm_a_, firm_b_, a1_, a2_, b1_, token_a_;
};

const core::http::Headers kSingle{{"Accept", "application/vnd.pgrst.object+json"}};
const core::http::Headers kReturnRows{{"Prefer", "return=representation"}};

TEST_F(TwoFirmsTest, EachFirmSeesOnlyItsOwnRowsAndTheAnonymousRoleNone) {
  const auto list = as_a("GET", "/rest/v1/financials_client?select=id%2Cname&order=created_at.desc");
  ASSERT_EQ(list.status, 200u) << list.body;
  EXPECT_EQ(names(json(list)), (std::vector<std::string>{"Alpha Two", "Alpha One"}));
  EXPECT_EQ(json(list)[0].size(), 2u);  // only the selected columns

  EXPECT_EQ(json(as_a("GET", "/rest/v1/financials_client?select=*&id=eq." + b1_)), Json::array());
  EXPECT_EQ(json(as_a("GET", "/rest/v1/config?select=*"))[0]["client_id"], a1_);
  EXPECT_EQ(json(send("GET", "/rest/v1/financials_client?select=*")), Json::array());
  EXPECT_EQ(json(send("GET", "/rest/v1/config?select=*")), Json::array());

  const auto unknown = as_a("GET", "/rest/v1/financials_client?select=secret");
  EXPECT_EQ(unknown.status, 400u);
  EXPECT_EQ(json(unknown)["code"], "42703");
}

TEST_F(TwoFirmsTest, SingleRowReadsAnswerPgrst116UnlessExactlyOneRow) {
  const auto one = as_a("GET", "/rest/v1/config?select=update_timestamp&client_id=eq." + a1_, "", kSingle);
  ASSERT_EQ(one.status, 200u) << one.body;
  EXPECT_EQ(json(one), (Json{{"update_timestamp", "01/02/2026, 10:00:00 AM"}}));

  const struct {
    std::string path;
    std::string details;
  } cases[] = {
      {"/rest/v1/config?select=*&client_id=eq." + a2_, "The result contains 0 rows"},
      {"/rest/v1/config?select=*&client_id=eq." + b1_, "The result contains 0 rows"},  // another firm's
      {"/rest/v1/financials_client?select=*", "The result contains 2 rows"},
  };
  for (const auto& c : cases) {
    const auto response = as_a("GET", c.path, "", kSingle);
    EXPECT_EQ(response.status, 406u) << c.path;
    EXPECT_EQ(json(response)["code"], "PGRST116");
    EXPECT_EQ(json(response)["details"], c.details);
  }
}

TEST_F(TwoFirmsTest, WritesReachOnlyTheFirmsOwnRows) {
  core::http::Headers insert_one = kReturnRows;
  insert_one.emplace_back(kSingle.front());
  const auto created = as_a("POST", "/rest/v1/financials_client?select=*",
                            core::write_json(Json{{"name", "Alpha Three"}, {"firm_id", firm_a_}}), insert_one);
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string a3 = json(created)["id"];
  EXPECT_FALSE(json(created)["created_at"].get<std::string>().empty());

  const auto quiet =
      as_a("POST", "/rest/v1/config", core::write_json(Json::array({{{"client_id", a3}, {"update_timestamp", "x"}}})));
  EXPECT_EQ(quiet.status, 201u);
  EXPECT_TRUE(quiet.body.empty());

  // Rows for another firm, or config for another firm's client, are refused whole.
  for (const auto& [table, row] :
       std::vector<std::pair<std::string, Json>>{{"financials_client", {{"name", "Planted"}, {"firm_id", firm_b_}}},
                                                 {"financials_client", {{"name", "Ownerless"}}},
                                                 {"config", {{"client_id", b1_}, {"update_timestamp", "y"}}}}) {
    const auto refused = as_a("POST", "/rest/v1/" + table, core::write_json(row));
    EXPECT_EQ(refused.status, 403u) << row;
    EXPECT_EQ(json(refused)["code"], "42501");
    EXPECT_EQ(json(refused)["message"], "new row violates row-level security policy for table \"" + table + "\"");
  }
  EXPECT_EQ(hosted_.rows("financials_client").size(), 4u);
  EXPECT_EQ(hosted_.rows("config").size(), 3u);

  EXPECT_EQ(as_a("PATCH", "/rest/v1/financials_client?id=eq." + a1_, R"({"name":"Alpha Renamed"})").status, 204u);
  EXPECT_EQ(as_a("PATCH", "/rest/v1/financials_client?id=eq." + b1_, R"({"name":"Hijacked"})").status, 204u);
  EXPECT_EQ(
      as_a("PATCH", "/rest/v1/financials_client?id=eq." + a2_, core::write_json(Json{{"firm_id", firm_b_}})).status,
      403u);
  EXPECT_EQ(as_a("DELETE", "/rest/v1/financials_client?id=eq." + b1_).status, 204u);
  EXPECT_EQ(as_a("DELETE", "/rest/v1/financials_client").status, 400u);  // no filter
  EXPECT_EQ(names(hosted_.rows("financials_client")),
            (std::vector<std::string>{"Alpha Renamed", "Alpha Two", "Beta One", "Alpha Three"}));

  const auto deleted = as_a("DELETE", "/rest/v1/financials_client?id=eq." + a2_, "", kReturnRows);
  EXPECT_EQ(deleted.status, 200u);
  EXPECT_EQ(names(json(deleted)), std::vector<std::string>{"Alpha Two"});
  EXPECT_EQ(names(hosted_.rows("financials_client")),
            (std::vector<std::string>{"Alpha Renamed", "Beta One", "Alpha Three"}));
}

}  // namespace
}  // namespace morvane::standins
