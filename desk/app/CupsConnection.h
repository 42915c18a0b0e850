#pragma once
// A connection of its own to the scheduler that the client settings name
// (CUPS_SERVER, client.conf, else the local one), with bounded waits: the
// desk talks to it on the window's thread, and a scheduler that stops
// answering must not hang the till.
#include <cups/cups.h>

#include <chrono>

namespace desk {

inline constexpr int kCupsConnectMs = 3000;
// The longest time all answers and writes of one connection may take
// together, so that a job's several steps cannot add up their waits.
inline constexpr std::chrono::milliseconds kCupsTalkLimit{10000};
// How often a wait looks at that limit.
inline constexpr double kCupsWaitStepSeconds = 0.25;

class CupsConnection {
 public:
  explicit CupsConnection(std::chrono::milliseconds talkLimit = kCupsTalkLimit);
  ~CupsConnection();
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;

  // Null when the scheduler could not be reached.
  http_t* get() const { return http_; }
  explicit operator bool() const { return http_ != nullptr; }

 private:
  static int stillWaiting(http_t* http, void* connection);

  http_t* http_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace desk
