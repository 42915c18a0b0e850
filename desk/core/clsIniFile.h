#pragma once
// The desk's INI backend: "KaveloPAYdesk.ini" in the current directory,
// section [CONFIG], through the platform's profile functions. Whether the
// file exists is asked once, when the object is made; the answer picks the
// settings backend for the whole run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace desk {

inline constexpr const char* kDeskIniFile = "./KaveloPAYdesk.ini";
inline constexpr const char* kDeskIniSection = "CONFIG";
// The profile read fills a buffer of this many bytes, NUL included.
inline constexpr std::size_t kIniValueBuffer = 255;

class clsIniFile {
 public:
  explicit clsIniFile(std::string path = kDeskIniFile);

  bool iniFileExists() const { return exists_; }
  // The key's text; empty when missing or empty, or when there was no file.
  // At most bufferSize - 1 characters (254 by default).
  std::string text(const std::string& sKey, std::size_t bufferSize = kIniValueBuffer) const;
  // Writes the key; nothing when there was no file at creation.
  void setText(const std::string& sKey, const std::string& text);
  // The key as an integer, -1 when missing, 0 when there was no file.
  std::int16_t data(const std::string& sKey) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool exists_ = false;
};

// Multi-line texts (the receipt's top and bottom texts) in the INI file: a
// raw line break would end the value at the next start and could make a
// stray key, so CR and LF are stored as the print escapes "\x0D" and
// "\x0A", and exactly those two escapes, in either hex case, are turned
// back into CR and LF when loading. The text then reads back the same; an
// escape for CR or LF typed into such a text comes back as the character,
// which prints the same.
std::string IniEncodeLineBreaks(std::string_view text);
std::string IniDecodeLineBreaks(std::string_view text);
// A multi-line text's key, decoded. Each stored escape counts as the one
// character it stands for against the 254-character limit, so that the
// encoding neither shortens a text nor cuts one inside an escape.
std::string IniMultiLineText(const clsIniFile& iniFile, const std::string& sKey);

}  // namespace desk
