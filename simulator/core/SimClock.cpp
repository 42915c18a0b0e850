/*
 * Reads steady_clock for intervals, so setting the system time moves no deadline, and the wall
 * clock for log stamps.
 */
#include "core/SimClock.h"

#include <chrono>
#include <ctime>

namespace sim {

std::int64_t SystemSimClock::nowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

LocalTime SystemSimClock::localNow() const {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace sim
