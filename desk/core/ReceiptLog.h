#pragma once
// The receipt log "KaveloPAY printer.log": Windows-1252 text with CR LF
// line ends, one entry per result, moved to "KaveloPAY printer.old" before
// an entry when it has grown past 1000000 bytes. Only a regular file (or a
// missing one) is opened, never in a way that can block. Any failure closes
// it and keeps the text that tells the cashier why; the next entry tries
// the log again.
#include <cstdint>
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
  // write the entry's separator and empty line; after an entry cut short
  // (a full disk) the line is ended first, so the entry starts on a fresh
  // line. False: the log is closed.
  bool beginEntry();
  // One line and CR LF, flushed so that a failure shows at its line. False:
  // the log is closed.
  bool writeLine(std::string_view line);
  // The entry's rows after the receipt: transInfo, LmLine and LmDataLine.
  // False: the log is closed.
  bool writeResultRows(std::string_view transInfo, std::int16_t result, std::int16_t accumulator,
                       std::int16_t issuer, std::string_view localModeData);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // Why the entry begun last lost lines, for the cashier (Windows-1252,
  // ReceiptLogFailureText); empty while nothing failed.
  const std::string& failure() const { return failure_; }

 private:
  bool writeAll(std::string_view bytes);
  void fail(int error, bool notRegular);
  bool endCutLine();

  std::string folder_;
  int fd_ = -1;
  bool readable_ = false;
  std::string failure_;
};

// "Kvitteringsloggen <path> kan ikke skrives (<reason>)." with the reason
// in Norwegian for the failures a till meets (a full disk, no rights, a
// read-only file system, a missing folder, a folder or no regular file in
// the log's place), else the system's text and number.
std::string ReceiptLogFailureText(const std::string& path, int error, bool notRegular);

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
