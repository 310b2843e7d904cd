/*
 * Time points are formatted as text and compared with fixed strings, in UTC for three formats and
 * in local time for one. The UTC cases do not depend on the machine's zone; the local ones run in
 * a fixture that fixes the zone for the whole process and restores it afterwards.
 */
#include "core/time.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace morvane::core {
namespace {

using namespace std::chrono;

// Builds the time from calendar fields without the C library, so TZ has no influence on it. The
// fields must form a real date; nothing here checks them.
TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s, milliseconds ms = {}) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + ms;
}

TEST(TimeFormat, UtcForms) {
  struct Case {
    TimePoint time;
    const char* timestamp;
    const char* twelve_hour;
    const char* millis;
  };
  // Hours 0 and 12 both print as 12 in the twelve-hour form, told apart by AM and PM. Half a
  // second before 1970 must round down to second -1 with .500 left over; cutting toward zero would
  // print 1970-01-01 00:00:00.
  const Case cases[] = {
      {utc(2025, 3, 7, 13, 5, 9), "2025-03-07 13:05:09", "07/03/2025, 01:05:09 PM", "2025-03-07 13:05:09.000"},
      {utc(2025, 1, 1, 0, 0, 0), "2025-01-01 00:00:00", "01/01/2025, 12:00:00 AM", "2025-01-01 00:00:00.000"},
      {utc(2024, 2, 29, 12, 30, 0, milliseconds{7}), "2024-02-29 12:30:00", "29/02/2024, 12:30:00 PM",
       "2024-02-29 12:30:00.007"},
      {utc(2025, 6, 1, 11, 59, 59, milliseconds{50}), "2025-06-01 11:59:59", "01/06/2025, 11:59:59 AM",
       "2025-06-01 11:59:59.050"},
      // Sub-second parts are cut, never rounded up into the next second.
      {utc(2025, 12, 31, 23, 59, 59) + microseconds{999'999}, "2025-12-31 23:59:59", "31/12/2025, 11:59:59 PM",
       "2025-12-31 23:59:59.999"},
      // Before 1970 the fraction still counts forward from the whole second.
      {TimePoint{} - milliseconds{500}, "1969-12-31 23:59:59", "31/12/1969, 11:59:59 PM", "1969-12-31 23:59:59.500"},
      {utc(1960, 2, 29, 6, 7, 8, milliseconds{123}), "1960-02-29 06:07:08", "29/02/1960, 06:07:08 AM",
       "1960-02-29 06:07:08.123"},
      {utc(1700, 3, 1, 3, 4, 5, milliseconds{1}), "1700-03-01 03:04:05", "01/03/1700, 03:04:05 AM",
       "1700-03-01 03:04:05.001"},
  };
  for (const auto& [time, timestamp, twelve_hour, millis] : cases) {
    SCOPED_TRACE(timestamp);
    EXPECT_EQ(format_utc_timestamp(time), timestamp);
    EXPECT_EQ(format_utc_12_hour(time), twelve_hour);
    EXPECT_EQ(format_utc_millis(time), millis);
  }
}

// Sets TZ for the test and puts the previous value back.
class TimeLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    setenv("TZ", "Asia/Kolkata", 1);
    // Makes the C library take up the new TZ; changing the variable alone need not do so.
    tzset();
  }
  void TearDown() override {
    // An unset TZ is not the same as an empty one, so it is removed again rather than set to "".
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST_F(TimeLocal, TimestampUsesTheLocalZone) {
  struct Case {
    TimePoint time;
    const char* expected;
  };
  // The zone is 5:30 ahead of UTC, so a shift by whole hours only would show. 20:00 on 31 December
  // becomes 01:30 on 1 January, which carries into day, month and year.
  const Case cases[] = {
      {utc(2025, 3, 7, 13, 5, 9), "2025-03-07 18:35:09"},
      {utc(2025, 12, 31, 20, 0, 0) + milliseconds{999}, "2026-01-01 01:30:00"},
      {TimePoint{} - milliseconds{500}, "1970-01-01 05:29:59"},
  };
  for (const auto& [time, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(format_timestamp(time), expected);
  }
}

}  // namespace
}  // namespace morvane::core
