/*
 * Formats instants as text, in local time through the C library and in UTC through calendar
 * arithmetic in <chrono>. The UTC forms share utc_fields, which splits an instant into numbers,
 * and differ only in field order, hour form and precision. Fractions are cut off, so a printed
 * time is never later than the instant.
 */
#include "core/time.hpp"

#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

namespace morvane::core {
namespace {

struct UtcFields {
  int year;
  unsigned month, day, hour, minute, second, millisecond;
};

// Civil UTC fields through <chrono>: no libc range limits, and floor()
// keeps instants before 1970 in the right second.
UtcFields utc_fields(TimePoint time) {
  using namespace std::chrono;
  // For one millisecond before 1970 the day floors to 1969-12-31 and the rest is 23:59:59.999;
  // truncation toward zero would give 1970-01-01 and a negative rest.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss time_of_day{floor<milliseconds>(time - day)};
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          static_cast<unsigned>(time_of_day.hours().count()),
          static_cast<unsigned>(time_of_day.minutes().count()),
          static_cast<unsigned>(time_of_day.seconds().count()),
          static_cast<unsigned>(time_of_day.subseconds().count())};
}

}  // namespace

Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::string format_timestamp(TimePoint time) {
  // The floor comes first because to_time_t may round or truncate a finer time point; 1.9 s before
  // the epoch becomes second -2.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    throw std::runtime_error("time outside the range of local time");
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

std::string format_utc_timestamp(TimePoint time) {
  const UtcFields utc = utc_fields(time);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", utc.year, utc.month, utc.day, utc.hour, utc.minute,
                     utc.second);
}

std::string format_utc_12_hour(TimePoint time) {
  const UtcFields utc = utc_fields(time);
  // Hours 0 and 12 both show as 12, told apart by AM and PM; hour 13 gives 1, printed as 01 PM.
  const unsigned hour = utc.hour % 12 == 0 ? 12 : utc.hour % 12;
  return fmt::format("{:02}/{:02}/{:04}, {:02}:{:02}:{:02} {}", utc.day, utc.month, utc.year, hour, utc.minute,
                     utc.second, utc.hour < 12 ? "AM" : "PM");
}

std::string format_utc_millis(TimePoint time) {
  const UtcFields utc = utc_fields(time);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", utc.year, utc.month, utc.day, utc.hour, utc.minute,
                     utc.second, utc.millisecond);
}

}  // namespace morvane::core
