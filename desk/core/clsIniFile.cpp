/*
 * Reads and writes the desk's settings in one INI section and converts line breaks to and from
 * escapes for multi-line values. Each access depends on the file check made in the constructor:
 * without a file, reads give empty or 0 and writes do nothing.
 */
#include "core/clsIniFile.h"

#include <sys/stat.h>

#include <utility>

#include "platform/IniFile.h"

namespace desk {
namespace {

// Both escapes are four characters long, so the length of one serves for both.
constexpr std::string_view kEscapedCr = "\\x0D";
constexpr std::string_view kEscapedLf = "\\x0A";

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The line break that the escape at s's start stands for, or 0.
char EscapedLineBreak(std::string_view s) {
  if (s.size() < kEscapedCr.size() || s.substr(0, 3) != "\\x0") return 0;
  const char digit = Upper(s[3]);
  if (digit == 'D') return '\r';
  if (digit == 'A') return '\n';
  return 0;
}

}  // namespace

clsIniFile::clsIniFile(std::string path) : path_(std::move(path)) {
  struct stat st {};
  // A directory or other non-regular file of this name counts as no file.
  exists_ = ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string clsIniFile::text(const std::string& sKey, std::size_t bufferSize) const {
  if (!exists_) return {};
  return kp::platform::GetPrivateProfileString(kDeskIniSection, sKey, "", bufferSize, path_);
}

void clsIniFile::setText(const std::string& sKey, const std::string& text) {
  if (!exists_) return;
  kp::platform::WritePrivateProfileString(kDeskIniSection, sKey, text, path_);
}

std::int16_t clsIniFile::data(const std::string& sKey) const {
  if (!exists_) return 0;
  const int value = kp::platform::GetPrivateProfileInt(kDeskIniSection, sKey, -1, path_);
  // Keeps the low 16 bits: 40000 becomes -25536, while the default -1 stays -1.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned>(value)));
}

std::string IniEncodeLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += kEscapedCr;
    else if (c == '\n')
      out += kEscapedLf;
    else
      out += c;
  }
  return out;
}

std::string IniDecodeLineBreaks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // A zero result means no escape starts here, so one character is copied and the scan moves on
    // by one.
    if (const char c = EscapedLineBreak(text.substr(i))) {
      out += c;
      i += kEscapedCr.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string IniMultiLineText(const clsIniFile& iniFile, const std::string& sKey) {
  // Room for every one of the 254 characters to be an escape.
  const std::size_t limit = kIniValueBuffer - 1;
  // The buffer is 254 * 4 + 1 = 1017 bytes. Decoding comes before the cut to 254, so the limit
  // counts decoded characters.
  std::string text = IniDecodeLineBreaks(iniFile.text(sKey, limit * kEscapedCr.size() + 1));
  if (text.size() > limit) text.resize(limit);
  return text;
}

}  // namespace desk
