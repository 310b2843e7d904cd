#include "core/outcome.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/http.hpp"

namespace morvane::core {
namespace {

Task<int> answers(int value) { co_return value; }

Task<int> fails_to_connect() {
  co_await sleep_for(Duration(0));
  throw http::HttpError(http::ErrorKind::connect, "connection refused");
}

Task<void> throws_a_number() {
  co_await sleep_for(Duration(0));
  throw 7;
}

TEST(Outcome, AnAwaitedTaskGivesItsValueOrItsFailureWithTheOriginalException) {
  Runtime runtime(1);
  const auto value = runtime.run(outcome(answers(42)));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);

  const auto failed = runtime.run(outcome(fails_to_connect()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "connection refused");
  EXPECT_TRUE(failed.error().described());
  // The kind survives: the caller can still tell a refused connection apart.
  EXPECT_EQ(failed.error().only<http::HttpError>().kind(), http::ErrorKind::connect);
  // A fault of another type than the one a caller expects goes on as thrown.
  EXPECT_THROW(failed.error().only<Error>(), http::HttpError);

  // Asked, the failure tells its type without throwing, or is thrown again as it was.
  EXPECT_TRUE(failed.error().is<std::runtime_error>());
  EXPECT_FALSE(failed.error().is<Error>());
  EXPECT_THROW(failed.error().rethrow(), http::HttpError);

  const auto fault = runtime.run(outcome(throws_a_number()));
  ASSERT_FALSE(fault);
  EXPECT_FALSE(fault.error().described());
  EXPECT_THROW(fault.error().only<std::exception>(), int);
  EXPECT_FALSE(fault.error().is<std::exception>());
}

TEST(Outcome, AttemptRunsACallNow) {
  const auto value = attempt([] { return std::string("rows"); });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "rows");
  const auto failed = attempt([] { throw Error("no such table: sync_status"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no such table: sync_status");
  EXPECT_TRUE(attempt([] {}));
}

}  // namespace
}  // namespace morvane::core
