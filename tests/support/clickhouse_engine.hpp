#pragma once
// The real ClickHouse engine for the tests of what the analytics server holds:
// tests/standins/clickhouse/server.mjs (chdb behind ClickHouse's HTTP
// interface), one process per test binary.

#include <memory>
#include <string>
#include <string_view>

#include "core/runtime.hpp"

namespace morvane::test {

class ChildProcess;

// The real ClickHouse engine behind its HTTP interface, started once per test binary at first use (node and the
// stand-in's folder found through compile definitions) and stopped when the binary ends.
class ClickHouseEngine {
 public:
  static ClickHouseEngine& shared();
  const std::string& url() const;       // "http://127.0.0.1:PORT"
  const std::string& user() const;      // its user
  const std::string& password() const;  // its password (non-empty, so tests see it is sent)
  // Runs one statement (read-write); the answer's body (TabSeparated unless the statement says FORMAT ...).
  // Throws std::runtime_error with the server's answer when it is an error.
  std::string query(std::string_view sql) const;
  // Drops and re-creates the database morvane_tally, for a test that needs it empty.
  void reset() const;

  ~ClickHouseEngine();
  ClickHouseEngine(const ClickHouseEngine&) = delete;
  ClickHouseEngine& operator=(const ClickHouseEngine&) = delete;

 private:
  ClickHouseEngine();

  std::string user_;
  std::string password_;
  std::unique_ptr<ChildProcess> process_;
  std::string url_;
  mutable core::Runtime runtime_{1};
};

// Points the program's analytics settings (CLICKHOUSE_URL, CLICKHOUSE_USERNAME, CLICKHOUSE_PASSWORD) at the
// shared engine, in a TestSettings or anything else with set(name, value) (a CommandEnvironment).
template <typename Settings>
void set_engine_settings(Settings& settings) {
  const auto& engine = ClickHouseEngine::shared();
  settings.set("CLICKHOUSE_URL", engine.url());
  settings.set("CLICKHOUSE_USERNAME", engine.user());
  settings.set("CLICKHOUSE_PASSWORD", engine.password());
}

}  // namespace morvane::test
