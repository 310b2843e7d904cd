// Browser mode's command endpoint: a call's body is read and its command
// started away from the thread that handed it over (the asset server's).

#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include "core/json.hpp"
#include "shell/shell.hpp"

namespace morvane::shell {
namespace {

std::thread::id invoked_on;

// Resolves with the arguments it was given: JSON as written, bytes as their count.
bool echo(std::string_view, app::CommandArgs args, app::Reply reply) {
  invoked_on = std::this_thread::get_id();
  if (const auto* json = std::get_if<core::Json>(&args)) {
    reply(app::Resolved{core::write_json(*json)});
  } else {
    reply(app::Rejected{std::to_string(std::get<app::BytesPayload>(args).bytes.size()) + " bytes"});
  }
  return true;
}

TEST(HttpBridge, ReadsTheBodyAndStartsTheCommandOffTheServersThread) {
  boost::asio::thread_pool parsing(1);
  const CommandHandler handler = http_bridge({.invoke = &echo, .setup = nullptr}, parsing.get_executor());
  struct Case {
    std::string body;
    bool resolved;
    std::string payload;
  };
  const Case cases[] = {{R"({"b":[1,2],"a":"x"})", true, R"({"a":"x","b":[1,2]})"}, {"not json", false, "8 bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::promise<std::pair<bool, std::string>> answered;
    handler("echo", c.body, [&](bool resolved, std::string payload) { answered.set_value({resolved, payload}); });
    EXPECT_EQ(answered.get_future().get(), std::make_pair(c.resolved, c.payload));
    EXPECT_NE(invoked_on, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace morvane::shell
