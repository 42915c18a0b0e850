#pragma once
// The simulator's traffic log "TerminalSimulator.log": one line per frame
// received or sent and per parsing error, in Windows-1252, ended by CR LF.

#include <cstddef>
#include <string>

#include "core/SimClock.h"

namespace sim {

inline constexpr int kLevelDebug = 1;
inline constexpr int kLevelInfo = 2;
inline constexpr int kLevelWarning = 3;
inline constexpr int kLevelError = 4;

inline constexpr const char* kLogFileName = "TerminalSimulator.log";

// The level's name, always 7 characters.
std::string levelName(int level);

// Printable form: bytes 32..126 as themselves, every other byte as its value
// in upper-case hexadecimal within angle brackets ("<0>", "<A>", "<D8>").
std::string bytesToLogText(const std::string& bytes, std::size_t n);
std::string stringToLogText(const std::string& text);

// "yyyymmdd hh:mm:ss LEVEL   text" followed by CR LF.
std::string formatLogLine(const LocalTime& time, int level, const std::string& text);

class SimLogFile {
 public:
  // An empty folder means the current directory.
  explicit SimLogFile(const std::string& folder);

  // Appends the line with a single write, so that several simulators sharing
  // one file never interleave inside a line. Returns false when it failed;
  // the simulator carries on without its log then.
  bool append(const std::string& line) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace sim
