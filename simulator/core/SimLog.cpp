/*
 * Makes one printable line out of a time, a level and a text, and appends it to the log file. The
 * text has to be made printable with the log text functions before formatLogLine, which adds it
 * unchanged. The file is opened and closed for each line, so no handle is held between lines.
 */
#include "core/SimLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/SimText.h"

namespace sim {

std::string levelName(int level) {
  switch (level) {
    case kLevelDebug: return "DEBUG  ";
    case kLevelInfo: return "INFO   ";
    case kLevelWarning: return "WARNING";
    case kLevelError: return "ERROR  ";
    default: return "UNKNOWN";
  }
}

std::string bytesToLogText(const std::string& bytes, std::size_t n) {
  std::string out;
  // A count beyond the end is cut to the bytes that exist.
  const std::size_t count = n < bytes.size() ? n : bytes.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Without the unsigned type, bytes from 0x80 up could turn negative and miss their hexadecimal
    // value.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 32 && byte <= 126) {
      out += static_cast<char>(byte);
    } else {
      out += '<';
      out += byteHex(byte);
      out += '>';
    }
  }
  return out;
}

std::string stringToLogText(const std::string& text) { return bytesToLogText(text, text.size()); }

std::string formatLogLine(const LocalTime& time, int level, const std::string& text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d %02d:%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return std::string(stamp) + " " + levelName(level) + " " + text + "\r\n";
}

SimLogFile::SimLogFile(const std::string& folder)
    : path_(folder.empty() ? std::string(kLogFileName) : folder + "/" + kLogFileName) {}

bool SimLogFile::append(const std::string& line) const {
  // O_APPEND moves to the current end at each write, also when another process has extended the
  // file.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  // One write normally takes the whole line; the bound guards a file system
  // that keeps taking a few bytes at a time.
  for (int attempt = 0; attempt < 16 && done < line.size(); ++attempt) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      // An interrupted write is repeated from the same position, but uses up one of the 16
      // attempts.
      if (errno == EINTR) {
        continue;
      }
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok && done == line.size();
}

}  // namespace sim
