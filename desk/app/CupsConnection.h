#pragma once
// A connection of its own to the scheduler that the client settings name
// (CUPS_SERVER, client.conf, else the local one), with bounded waits: the
// desk talks to it on the window's thread, and a scheduler that stops
// answering must not hang the till.
#include <cups/cups.h>

namespace desk {

inline constexpr int kCupsConnectMs = 3000;
// The longest wait for any one answer or write.
inline constexpr double kCupsWaitSeconds = 10.0;

class CupsConnection {
 public:
  CupsConnection();
  ~CupsConnection();
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;

  // Null when the scheduler could not be reached.
  http_t* get() const { return http_; }
  explicit operator bool() const { return http_ != nullptr; }

 private:
  http_t* http_ = nullptr;
};

}  // namespace desk
