// The window's navigation and download decisions.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gtk/policy.hpp"
#include "support/temp_home.hpp"

namespace morvane::shell::gtk {
namespace {

namespace fs = std::filesystem;

TEST(NavigationVerdict, FollowsOnlyOurOriginAndSavesInMemoryExports) {
  const std::string origin = "http://127.0.0.1:8080";
  struct Case {
    const char* uri;
    Navigation verdict;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", Navigation::follow},
      {"http://127.0.0.1:8080/", Navigation::follow},
      {"http://127.0.0.1:8080/apps/tally-app?x=1#top", Navigation::follow},
      {"http://127.0.0.1:8080?x", Navigation::follow},
      {"about:blank", Navigation::follow},
      {"about:srcdoc", Navigation::follow},
      // Look-alikes of our origin.
      {"http://127.0.0.1:80801/", Navigation::refuse},
      {"http://127.0.0.1:8080@elsewhere.example/", Navigation::refuse},
      {"http://127.0.0.1:8080.elsewhere.example/", Navigation::refuse},
      {"http://127.0.0.1:8081/", Navigation::refuse},
      {"http://localhost:8080/", Navigation::refuse},
      {"https://127.0.0.1:8080/", Navigation::refuse},
      {"https://elsewhere.example/", Navigation::refuse},
      {"file:///etc/passwd", Navigation::refuse},
      {"about:config", Navigation::refuse},
      {"", Navigation::refuse},
      // Exports the page builds in memory are saved, never shown.
      {"blob:http://127.0.0.1:8080/5c1e0f8e-0000-4000-8000-000000000000", Navigation::save},
      {"data:text/csv;base64,YSxi", Navigation::save},
      {"blob:https://elsewhere.example/5c1e0f8e", Navigation::refuse},
      {"blob:http://127.0.0.1:80801/5c1e0f8e", Navigation::refuse},
  };
  for (const auto& [uri, verdict] : cases) EXPECT_EQ(navigation_verdict(uri, origin), verdict) << uri;
}

std::string content(const fs::path& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

TEST(DownloadFile, TakesTheSuggestedNameOrTheFirstFreeNumberedOneAndNeverOverwrites) {
  morvane::test::TempHome home;
  const fs::path folder = home.path();
  std::ofstream(folder / "report.csv") << "earlier";

  EXPECT_EQ(reserve_download_file(folder, "report.csv"), folder / "report (1).csv");
  EXPECT_EQ(reserve_download_file(folder, "report.csv"), folder / "report (2).csv");
  EXPECT_EQ(content(folder / "report.csv"), "earlier");
  EXPECT_TRUE(fs::exists(folder / "report (1).csv")) << "the name is held until the download writes it";

  EXPECT_EQ(reserve_download_file(folder, "Tally Report.pptx"), folder / "Tally Report.pptx");
  EXPECT_EQ(reserve_download_file(folder, "notes"), folder / "notes");
  EXPECT_EQ(reserve_download_file(folder, "notes"), folder / "notes (1)");
}

TEST(DownloadFile, KeepsEverySuggestedNameInsideTheFolder) {
  morvane::test::TempHome home;
  const fs::path folder = home.path() / "Downloads";
  fs::create_directories(folder);
  struct Case {
    const char* suggested;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"../../escape.csv", "escape.csv"},
      {"/etc/cron.d/job", "job"},
      {"..\\..\\win.csv", "win.csv"},
      {"", "download"},
      {"..", "download (1)"},
      {"dir/", "download (2)"},
  };
  for (const auto& [suggested, file] : cases) {
    EXPECT_EQ(reserve_download_file(folder, suggested), folder / file) << suggested;
  }
}

TEST(DownloadFile, AFolderThatCannotBeWrittenIsAnError) {
  morvane::test::TempHome home;
  EXPECT_THROW(reserve_download_file(home.path() / "missing", "report.csv"), fs::filesystem_error);
}

}  // namespace
}  // namespace morvane::shell::gtk
