#pragma once
// Clock and timestamp forms. Code that stamps a time is handed the clock to
// read, so that tests can fix "now".

#include <chrono>
#include <functional>
#include <string>

namespace morvane::core {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// The system's own clock.
Clock system_clock();

// Local time as "%Y-%m-%d %H:%M:%S".
std::string format_timestamp(TimePoint time);
// UTC as "%Y-%m-%d %H:%M:%S".
std::string format_utc_timestamp(TimePoint time);
// UTC as "%d/%m/%Y, %I:%M:%S %p" with AM/PM, independent of the C locale.
std::string format_utc_12_hour(TimePoint time);
// UTC as "%Y-%m-%d %H:%M:%S.%3f" (milliseconds).
std::string format_utc_millis(TimePoint time);

}  // namespace morvane::core
