#pragma once
// Calling commands as the shell does, and a process environment in which no
// call reaches a real home folder, Tally or analytics server.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/command_table.hpp"
#include "support/test_services.hpp"

namespace morvane::test {

// A call's answer in a comparable form.
struct Outcome {
  bool resolved = false;
  std::string text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << (outcome.resolved ? "resolves " : "rejects ") << outcome.text;
}

inline Outcome resolves(std::string json) { return {true, std::move(json)}; }
inline Outcome rejects(std::string error) { return {false, std::move(error)}; }

inline Outcome to_outcome(app::CommandAnswer answer) {
  if (auto* resolved = std::get_if<app::Resolved>(&answer)) return resolves(std::move(resolved->json));
  return rejects(std::move(std::get<app::Rejected>(answer).error));
}

// Waits for an answer; a minute without one counts as a hang.
inline Outcome wait_for(std::future<app::CommandAnswer>& answer) {
  if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    throw std::runtime_error("no answer within a minute");
  }
  return to_outcome(answer.get());
}

// A loopback port on which nothing listens.
inline std::uint16_t closed_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Services of the test's own: a temporary home folder, a working folder
// without an export configuration, and Tally and the analytics server
// unreachable. Calls go through the command table as the shell makes them.
class CommandEnvironment {
 public:
  explicit CommandEnvironment(core::Timing timing = {}) : test_(timing), previous_(std::filesystem::current_path()) {
    std::filesystem::create_directories(work());
    std::filesystem::current_path(work());
    set("CLICKHOUSE_URL", "http://127.0.0.1:" + std::to_string(closed_port()));
    set("MORVANE_TALLY_ADDRESS", "127.0.0.1:" + std::to_string(closed_port()));
  }
  ~CommandEnvironment() { std::filesystem::current_path(previous_); }
  CommandEnvironment(const CommandEnvironment&) = delete;
  CommandEnvironment& operator=(const CommandEnvironment&) = delete;

  // Dispatches the call; the future holds its one answer.
  std::future<app::CommandAnswer> dispatch(std::string_view name, app::CommandArgs args) {
    auto promise = std::make_shared<std::promise<app::CommandAnswer>>();
    auto answer = promise->get_future();
    const bool handled = app::dispatch_command(services(), name, std::move(args), [promise](app::CommandAnswer value) {
      promise->set_value(std::move(value));
    });
    if (!handled) throw std::logic_error("the table refused " + std::string(name));
    return answer;
  }

  Outcome call(std::string_view name, app::CommandArgs args = core::Json::object()) {
    auto answer = dispatch(name, std::move(args));
    return wait_for(answer);
  }

  const seam::Services& services() const { return test_.services(); }
  core::Runtime& runtime() { return test_.runtime(); }
  void set(const std::string& name, std::string value) { test_.settings.set(name, std::move(value)); }

  const std::filesystem::path& home() const { return test_.home(); }
  std::filesystem::path work() const { return home() / "work"; }
  std::filesystem::path database_file() const { return test_.database_file(); }

 private:
  TestServices test_;
  std::filesystem::path previous_;
};

}  // namespace morvane::test
