#include "support/clickhouse_engine.hpp"

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "shell/startup_process.hpp"

namespace morvane::test {

namespace {
constexpr std::string_view kListening = "ClickHouse engine listening on ";

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}
}  // namespace

ClickHouseEngine& ClickHouseEngine::shared() {
  static ClickHouseEngine engine;
  return engine;
}

// A password with a colon, blanks and quotes, so that tests see it sent whole.
ClickHouseEngine::ClickHouseEngine() : user_("morvane-engine"), password_("engine: s3cret 'quoted'") {
  process_ = std::make_unique<ChildProcess>(ChildProcess::Options{
      .program = MORVANE_NODE,
      .args = {"server.mjs", "--port", "0", "--user", user_, "--password", password_, "--stop-with-parent"},
      .working_folder = MORVANE_CLICKHOUSE_STANDIN_DIR,
  });
  const auto line = process_->wait_for_line(starts_with(std::string(kListening)), std::chrono::seconds(60));
  if (!line) {
    throw std::runtime_error("the ClickHouse engine did not start (scripts/install-deps installs its packages):\n" +
                             joined(process_->error_lines()));
  }
  url_ = "http://" + line->substr(kListening.size());
}

ClickHouseEngine::~ClickHouseEngine() {
  // Asked to stop, it removes its data folder; the process's own end kills whatever is left.
  process_->send(SIGTERM);
  process_->wait_for_exit(std::chrono::seconds(10));
}

const std::string& ClickHouseEngine::url() const { return url_; }
const std::string& ClickHouseEngine::user() const { return user_; }
const std::string& ClickHouseEngine::password() const { return password_; }

std::string ClickHouseEngine::query(std::string_view sql) const {
  core::http::Request request{.method = "POST",
                              .url = url_ + "/",
                              .headers = {{"Authorization", core::http::basic_authorization(user_, password_)}},
                              .body = std::string(sql)};
  const auto response = runtime_.run(core::http::request(std::move(request), std::chrono::seconds(60)));
  if (response.status != 200) {
    throw std::runtime_error("ClickHouse answered " + std::to_string(response.status) + ": " + response.body);
  }
  return response.body;
}

void ClickHouseEngine::reset() const {
  query("DROP DATABASE IF EXISTS morvane_tally SYNC");
  query("CREATE DATABASE morvane_tally");
}

}  // namespace morvane::test
