#pragma once
// The receipt log "KaveloPAY printer.log": Windows-1252 text with CR LF
// line ends, one entry per result, moved to "KaveloPAY printer.old" before
// an entry when it has grown past 1000000 bytes. Any failure closes it; the
// caller then turns file printing off until the next start.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace desk {

inline constexpr const char* kReceiptLogName = "KaveloPAY printer.log";
inline constexpr const char* kReceiptLogOldName = "KaveloPAY printer.old";
inline constexpr std::int64_t kReceiptLogRollOverBytes = 1000000;
inline constexpr const char* kReceiptLogSeparator = "====================";

class ReceiptLog {
 public:
  // filePrintPath: the folder, empty or ending with '/'.
  explicit ReceiptLog(std::string filePrintPath);
  ~ReceiptLog();
  ReceiptLog(const ReceiptLog&) = delete;
  ReceiptLog& operator=(const ReceiptLog&) = delete;

  std::string logPath() const;
  std::string oldPath() const;

  // Roll-over check, then open for appending (created when missing) and
  // write the entry's separator and empty line. False: the log is closed.
  bool beginEntry();
  // One line and CR LF, flushed so that a failure shows at its line. False:
  // the log is closed.
  bool writeLine(std::string_view line);
  // The entry's rows after the receipt: transInfo, LmLine and LmDataLine.
  // False: the log is closed.
  bool writeResultRows(std::string_view transInfo, std::int16_t result, std::int16_t accumulator,
                       std::int16_t issuer, std::string_view localModeData);
  void close();
  bool isOpen() const { return file_ != nullptr; }

 private:
  std::string folder_;
  std::FILE* file_ = nullptr;
};

// "LM: " + result and accumulator in upper-case hexadecimal + the issuer in
// decimal with a leading blank when not negative ("LM: 2020 3").
std::string LmLine(std::int16_t result, std::int16_t accumulator, std::int16_t issuer);
// "LM data: " + the local-mode data. Its first field after result,
// accumulator and issuer (from index 4 up to the first ';', or to the end)
// is the card number, which the terminal sends whole for an offline
// approval: its digits but the last four become '*'. The rest, and data
// without that field ("!0", " 0"), stay as sent.
std::string LmDataLine(std::string_view localModeData);

}  // namespace desk
