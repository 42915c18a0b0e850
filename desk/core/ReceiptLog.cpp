#include "core/ReceiptLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/Files.h"

namespace desk {
namespace {

constexpr const char* kLineEnd = "\r\n";
// A log made here gets what the C library's fopen gives, narrowed by the umask.
constexpr mode_t kLogMode = 0666;
// Where the card number field starts in the local-mode data.
constexpr std::size_t kCardFieldStart = 4;
constexpr std::size_t kCardDigitsShown = 4;

std::string Hex16(std::int16_t value) {
  char buffer[8];
  // Going through 16 unsigned bits keeps a negative value to four digits: -1 gives FFFF. Small
  // values are not padded.
  std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(static_cast<std::uint16_t>(value)));
  return buffer;
}

}  // namespace

ReceiptLog::ReceiptLog(std::string filePrintPath) : folder_(std::move(filePrintPath)) {}

ReceiptLog::~ReceiptLog() { close(); }

std::string ReceiptLog::logPath() const { return folder_ + kReceiptLogName; }

std::string ReceiptLog::oldPath() const { return folder_ + kReceiptLogOldName; }

bool ReceiptLog::beginEntry() {
  close();
  failure_.clear();
  const std::string log = logPath();
  struct stat st {};
  if (::stat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kReceiptLogRollOverBytes) {
    const std::string old = oldPath();
    // Failures here are ignored: the entry then goes on the grown log.
    std::remove(old.c_str());
    std::rename(log.c_str(), old.c_str());
  }
  // Read and write, to see how the last entry ended; write only when the
  // file may not be read.
  kp::platform::AppendFile file = kp::platform::OpenRegularForAppend(log, kLogMode, O_RDWR);
  readable_ = file.fd >= 0;
  // A missing file refused is the folder's refusal, which a write-only open
  // meets just the same.
  if (file.fd < 0 && (file.error == EACCES || file.error == EPERM) && ::stat(log.c_str(), &st) == 0)
    file = kp::platform::OpenRegularForAppend(log, kLogMode, O_WRONLY);
  if (file.fd < 0) {
    fail(file.error, file.notRegular);
    return false;
  }
  fd_ = file.fd;
  return endCutLine() && writeLine(kReceiptLogSeparator) && writeLine({});
}

bool ReceiptLog::endCutLine() {
  if (!readable_) return true;
  struct stat st {};
  char last = '\n';
  if (::fstat(fd_, &st) != 0 || st.st_size == 0 || ::pread(fd_, &last, 1, st.st_size - 1) != 1) return true;
  if (last == '\n') return true;
  return writeAll(last == '\r' ? "\n" : kLineEnd);
}

bool ReceiptLog::writeLine(std::string_view line) {
  if (fd_ < 0) return false;
  std::string bytes(line);
  bytes += kLineEnd;
  return writeAll(bytes);
}

bool ReceiptLog::writeAll(std::string_view bytes) {
  if (kp::platform::WriteAll(fd_, bytes)) return true;
  fail(errno, false);
  return false;
}

bool ReceiptLog::writeResultRows(std::string_view transInfo, std::int16_t result, std::int16_t accumulator,
                                 std::int16_t issuer, std::string_view localModeData) {
  // The && stops at the first row that fails.
  return writeLine(transInfo) && writeLine(LmLine(result, accumulator, issuer)) &&
         writeLine(LmDataLine(localModeData));
}

void ReceiptLog::fail(int error, bool notRegular) {
  close();
  if (failure_.empty()) failure_ = ReceiptLogFailureText(logPath(), error, notRegular);
}

void ReceiptLog::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

std::string ReceiptLogFailureText(const std::string& path, int error, bool notRegular) {
  std::string reason;
  if (notRegular) {
    reason = "ikke en vanlig fil";
  } else {
    switch (error) {
      case ENOSPC: reason = "disken er full"; break;
      case EDQUOT: reason = "diskkvoten er brukt opp"; break;
      case EFBIG: reason = "filen er for stor"; break;
      case EACCES:
      case EPERM: reason = "ingen skrivetilgang"; break;
      case EROFS: reason = "filsystemet er skrivebeskyttet"; break;
      case ENOENT: reason = "mappen finnes ikke"; break;
      case ENOTDIR: reason = "en del av stien er ikke en mappe"; break;
      case EISDIR: reason = "det er en mappe"; break;
      case EIO: reason = "feil ved skriving til disken"; break;
      default: reason = "feil " + std::to_string(error) + ": " + std::strerror(error); break;
    }
  }
  return "Kvitteringsloggen " + path + " kan ikke skrives (" + reason + ").";
}

std::string LmLine(std::int16_t result, std::int16_t accumulator, std::int16_t issuer) {
  std::string line = "LM: " + Hex16(result) + Hex16(accumulator);
  if (issuer >= 0) line += ' ';
  line += std::to_string(issuer);
  return line;
}

std::string LmDataLine(std::string_view localModeData) {
  std::string data(localModeData);
  if (data.size() > kCardFieldStart) {
    std::size_t end = data.find(';', kCardFieldStart);
    if (end == std::string::npos) end = data.size();
    std::size_t digits = 0;
    // The digits are counted first so that the last four can be spared: "1234567890" has ten, so
    // six are masked and "******7890" remains. Other characters in the field are neither counted
    // nor changed.
    for (std::size_t i = kCardFieldStart; i < end; ++i) digits += data[i] >= '0' && data[i] <= '9';
    for (std::size_t i = kCardFieldStart; i < end && digits > kCardDigitsShown; ++i) {
      if (data[i] >= '0' && data[i] <= '9') {
        data[i] = '*';
        --digits;
      }
    }
  }
  return "LM data: " + data;
}

}  // namespace desk
