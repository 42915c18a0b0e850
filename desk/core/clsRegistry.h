#pragma once
// The desk's settings store: fifteen settings loaded once, from the INI file
// when it exists at start, else from the registry key
// "Software\Kavelo\KaveloPAYdesk" under HKEY_LOCAL_MACHINE (through the
// platform's registry stand-in, whose per-user overlay keeps a cashier's
// writes when the machine file is not writable). Every change is written
// through at once to the same backend; setting a value it already holds
// writes nothing. Texts are Windows-1252.
#include <cstdint>
#include <functional>
#include <string>

#include "core/clsIniFile.h"

namespace desk {

inline constexpr const char* kDeskRegistryKey = "Software\\Kavelo\\KaveloPAYdesk";

// A registry read or write that raised an error: the text for a message box
// with OK and Cancel (the answer is not looked at). The one that occurs: a
// numeric setting whose registry text is not a decimal number, reported as
// "Error 13 (Type mismatch) in procedure getRegKeyDW in Class Module
// clsRegistry" ("Error 6 (Overflow) ..." beyond 32 bits), which then reads 0.
//
// Numbers: in the INI file a value that is not a decimal integer (optional
// sign, digits) or lies outside the setting's width counts as missing. In
// the registry a REG_DWORD, or a decimal text (blanks and tabs around it
// allowed), is narrowed to 16 bits for the 16-bit settings by keeping its
// low 16 bits.
using SettingsErrorReport = std::function<void(const std::string& message)>;

class clsRegistry {
 public:
  // Loads every setting now, from iniFile's backend.
  explicit clsRegistry(clsIniFile& iniFile, SettingsErrorReport report = {});

  bool toPrinter() const { return toPrinter_; }
  bool toScreenPrint() const { return toScreenPrint_; }
  bool toFilePrint() const { return toFilePrint_; }
  bool terminalHeader() const { return terminalHeader_; }
  const std::string& myPrinter() const { return myPrinter_; }
  std::int32_t chkMask() const { return chkMask_; }
  bool test() const { return test_; }
  std::int32_t baudrate() const { return baudrate_; }
  const std::string& comPort() const { return comPort_; }
  std::int16_t logLevel() const { return logLevel_; }
  std::int16_t printWidth() const { return printWidth_; }
  std::int16_t addDataSize() const { return addDataSize_; }
  const std::string& filePrintPath() const { return filePrintPath_; }
  const std::string& toppTekst() const { return toppTekst_; }
  const std::string& bunnTekst() const { return bunnTekst_; }

  void setToPrinter(bool NewValue);
  void setToScreenPrint(bool NewValue);
  void setToFilePrint(bool NewValue);
  void setTerminalHeader(bool NewValue);
  void setMyPrinter(const std::string& NewValue);
  void setChkMask(std::int32_t NewValue);
  void setAddDataSize(std::int16_t NewValue);
  void setFilePrintPath(const std::string& NewValue);
  void setToppTekst(const std::string& NewValue);
  void setBunnTekst(const std::string& NewValue);

  // Result code of the latest registry read: 0 found, 2 missing, -1 a value
  // of another type, else the platform's code.
  std::int32_t lastRegResult() const { return lastRegResult_; }
  bool usesIniFile() const { return iniFile_.iniFileExists(); }

 private:
  void load();
  void loadFromIniFile();
  void loadFromRegistry();
  std::string getRegKeyStr(const std::string& valueName);
  std::int32_t getRegKeyDW(const std::string& valueName);
  void setRegKey(const std::string& valueName, const std::string& value);
  void writeSetting(const std::string& valueName, const std::string& value);
  void writeBool(const std::string& valueName, bool value);
  // The top and bottom texts, line breaks escaped in the INI backend.
  void writeMultiLine(const std::string& valueName, const std::string& value);
  void reportError(int number, const char* description, const char* procedure) const;

  clsIniFile& iniFile_;
  SettingsErrorReport report_;
  bool toPrinter_ = false;
  bool toScreenPrint_ = false;
  bool toFilePrint_ = false;
  bool terminalHeader_ = true;
  std::string myPrinter_;
  std::int32_t chkMask_ = 31;
  bool test_ = false;
  std::int32_t baudrate_ = 0;
  std::string comPort_;
  std::int16_t logLevel_ = 0;
  std::int16_t printWidth_ = 20;
  std::int16_t addDataSize_ = 0;
  std::string filePrintPath_;
  std::string toppTekst_;
  std::string bunnTekst_;
  std::int32_t lastRegResult_ = 0;
};

}  // namespace desk
