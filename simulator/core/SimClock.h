#pragma once
// Time seam of the simulator: a monotonic clock for its timers and pauses and
// the local wall time for its log lines. Tests put a fake clock in its place.

#include <cstdint>

namespace sim {

struct LocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class SimClock {
 public:
  virtual ~SimClock() = default;
  // Milliseconds on a clock that never goes back.
  virtual std::int64_t nowMs() const = 0;
  virtual LocalTime localNow() const = 0;
};

class SystemSimClock final : public SimClock {
 public:
  std::int64_t nowMs() const override;
  LocalTime localNow() const override;
};

// A clock that moves only when a test sets it.
class FakeSimClock final : public SimClock {
 public:
  std::int64_t nowMs() const override { return now_; }
  LocalTime localNow() const override { return local_; }
  void setMs(std::int64_t now) { now_ = now; }
  void setLocal(const LocalTime& local) { local_ = local; }

 private:
  std::int64_t now_ = 0;
  LocalTime local_{};
};

}  // namespace sim
