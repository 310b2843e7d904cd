// The front-end compiled into the program: the pages the routes need, and
// every inline script of every page allowed by the page's own hashes, worked
// out here independently of the packing tool.

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "shell/asset_server.hpp"
#include "shell/fixture.hpp"

namespace morvane::shell::test {
namespace {

TEST(EmbeddedFrontend, HoldsEveryPageAndItsRoutePayload) {
  const AssetTable& table = embedded_assets();
  const std::set<std::string> pages = {"/index.html",
                                       "/login.html",
                                       "/apps.html",
                                       "/apps/tally-app.html",
                                       "/apps/tally-report-extractor.html",
                                       "/apps/sql-editor.html",
                                       "/teams.html",
                                       "/calendar.html",
                                       "/chats.html",
                                       "/tasks.html",
                                       "/workflow.html",
                                       "/settings.html",
                                       "/404.html"};
  std::set<std::string> found;
  for (const Asset& asset : table.files) {
    if (asset.key.ends_with(".html")) found.emplace(asset.key);
  }
  EXPECT_EQ(found, pages);
  for (const std::string& page : pages) {
    if (page == "/404.html") continue;
    const std::string payload = page.substr(0, page.size() - 5) + ".txt";
    EXPECT_NE(table.find(payload), nullptr) << payload;
  }
}

TEST(EmbeddedFrontend, EveryInlineScriptIsAllowedByItsPagesHashes) {
  const AppContext context = generate_app_context();
  const AssetTable& table = *context.assets;
  std::vector<std::string> files;
  for (const Asset& asset : table.files) {
    if (asset.key.ends_with(".js")) files.push_back(hash_source(answer_asset(context, asset.key).body));
  }
  EXPECT_EQ(strings(table.script_hashes), files);

  for (const Asset& asset : table.files) {
    if (!asset.key.ends_with(".html")) continue;
    SCOPED_TRACE(std::string(asset.key));
    const AssetAnswer page = answer_asset(context, asset.key);
    std::vector<std::string> expected;
    for (const std::string& text : script_texts(page.body)) expected.push_back(hash_source(text));
    EXPECT_EQ(strings(table.page_script_hashes(asset.key)), expected);
    ASSERT_TRUE(page.policy.has_value());
    for (const std::string& hash : expected) EXPECT_THAT(*page.policy, ::testing::HasSubstr(hash));
  }
}

}  // namespace
}  // namespace morvane::shell::test
