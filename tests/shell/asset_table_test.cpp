#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "shell/asset_server.hpp"
#include "shell/fixture.hpp"

namespace morvane::shell::test {
namespace {

TEST(AssetTable, HoldsEveryFileOfTheExportUnderItsUrlPath) {
  const auto files = fixture_files();
  const AppContext context = generate_app_context();
  std::vector<std::string> keys;
  for (const Asset& asset : context.assets->files) keys.emplace_back(asset.key);
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : files) expected.push_back(key);
  EXPECT_EQ(keys, expected);

  // Byte for byte, binary files included; the 404 page's style nonce is
  // checked with the policy, the pages' run-time settings with the server.
  for (const auto& [key, bytes] : files) {
    if (key != "/404.html") {
      std::string body = answer_asset(context, key).body;
      RE2::GlobalReplace(&body, R"re(<meta name="morvane-runtime" content="[^"]*"/>)re", "");
      EXPECT_EQ(body, bytes) << key;
    }
  }
}

TEST(AssetTable, HashesEveryScriptFileInKeyOrder) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : fixture_files()) {
    if (key.ends_with(".js")) expected.push_back(hash_source(bytes));
  }
  ASSERT_GE(expected.size(), 2u);  // so that the order shows
  EXPECT_EQ(strings(embedded_assets().script_hashes), expected);
}

TEST(AssetTable, HashesEachPagesScriptElementsInDocumentOrder) {
  const AssetTable& table = embedded_assets();
  std::vector<std::string> pages;
  for (const PageScripts& page : table.pages) pages.emplace_back(page.key);
  std::vector<std::string> html_files;
  for (const auto& [key, bytes] : fixture_files()) {
    if (!key.ends_with(".html")) continue;
    html_files.push_back(key);
    std::vector<std::string> expected;
    for (const std::string& text : script_texts(bytes)) expected.push_back(hash_source(text));
    EXPECT_EQ(strings(table.page_script_hashes(key)), expected) << key;
  }
  EXPECT_EQ(pages, html_files);
}

// The texts spelled out, for what a tag scanner easily gets wrong.
TEST(AssetTable, FindsScriptElementsTheWayTheBrowserDoes) {
  struct Case {
    std::string_view page;
    std::vector<std::string_view> texts;
  };
  const std::vector<Case> cases = {
      // A loading element counts with empty text; a commented-out one does
      // not; ">" in a quoted attribute and "</scrip" in the text end nothing.
      {"/index.html", {"", "(self.__q=self.__q||[]).push(1)", R"(self.__q.push("</scrip" + "t>"))"}},
      {"/login.html", {"\nself.signIn = true;\n"}},
      {"/apps/tally-app.html", {"", R"(self.app = "tally")"}},
      {"/guide/index.html", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (std::string_view text : c.texts) expected.push_back(hash_source(text));
    EXPECT_EQ(strings(embedded_assets().page_script_hashes(c.page)), expected) << c.page;
  }
  EXPECT_TRUE(embedded_assets().page_script_hashes("/login.txt").empty());
}

}  // namespace
}  // namespace morvane::shell::test
