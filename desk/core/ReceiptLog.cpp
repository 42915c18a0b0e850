/*
 * Appends one entry per result to a log file and moves a grown log aside first. An entry starts
 * with beginEntry, which opens the file, continues with writeLine calls and can end with
 * writeResultRows. The open file handle is the shared state: a failed write closes it, and later
 * writes then return false until beginEntry opens it again.
 */
#include "core/ReceiptLog.h"

#include <sys/stat.h>

#include <string>
#include <utility>

namespace desk {
namespace {

constexpr const char* kLineEnd = "\r\n";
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
  // The earlier entry's file must be closed before the log is renamed and reopened.
  close();
  const std::string log = logPath();
  struct stat st {};
  if (::stat(log.c_str(), &st) == 0 && st.st_size > kReceiptLogRollOverBytes) {
    const std::string old = oldPath();
    // Failures here are ignored: the entry then goes on the grown log.
    std::remove(old.c_str());
    std::rename(log.c_str(), old.c_str());
  }
  // Binary append mode leaves the CR LF written by writeLine as it is.
  file_ = std::fopen(log.c_str(), "ab");
  if (file_ == nullptr) return false;
  return writeLine(kReceiptLogSeparator) && writeLine({});
}

bool ReceiptLog::writeLine(std::string_view line) {
  if (file_ == nullptr) return false;
  const bool ok = (line.empty() || std::fwrite(line.data(), 1, line.size(), file_) == line.size()) &&
                  std::fputs(kLineEnd, file_) >= 0 && std::fflush(file_) == 0;
  if (!ok) close();
  return ok;
}

bool ReceiptLog::writeResultRows(std::string_view transInfo, std::int16_t result, std::int16_t accumulator,
                                 std::int16_t issuer, std::string_view localModeData) {
  // The && stops at the first row that fails.
  return writeLine(transInfo) && writeLine(LmLine(result, accumulator, issuer)) &&
         writeLine(LmDataLine(localModeData));
}

void ReceiptLog::close() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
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
