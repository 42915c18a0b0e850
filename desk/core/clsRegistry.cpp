#include "core/clsRegistry.h"

#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/DeskCodes.h"
#include "core/DeskFuncs.h"
#include "platform/Registry.h"

namespace desk {
namespace {

using namespace kp::platform;

// Value names, in the order of the load.
constexpr const char* kPrinter = "printer";
constexpr const char* kToScreenPrint = "toScreenPrint";
constexpr const char* kToFilePrint = "toFilePrint";
constexpr const char* kToPrinter = "toPrinter";
constexpr const char* kMask = "mask";
constexpr const char* kTest = "test";
constexpr const char* kBaudrate = "baudrate";
constexpr const char* kComPort = "comPort";
constexpr const char* kLogLevel = "logLevel";
constexpr const char* kPrintWidth = "printWidth";
constexpr const char* kDataSize = "dataSize";
constexpr const char* kFilePrintPath = "filePrintPath";
constexpr const char* kToppTekst = "toppTekst";
constexpr const char* kBunnTekst = "bunnTekst";
constexpr const char* kTerminalHeader = "terminalHeader";

constexpr std::int16_t kDefaultPrintWidth = 20;
constexpr REGSAM kCreateAccess = 0x3F;
// Returned for a value that is neither text nor DWORD. It differs from ERROR_FILE_NOT_FOUND, so
// the registry load does not take such a print width for missing and write the default over it.
constexpr std::int32_t kResultOtherType = -1;

// The runtime errors a conversion raises.
constexpr int kErrorTypeMismatch = 13;
constexpr const char* kTypeMismatch = "Type mismatch";
constexpr int kErrorOverflow = 6;
constexpr const char* kOverflow = "Overflow";
constexpr const char* kProcGetRegKeyDW = "getRegKeyDW";

// Keeps the low 16 bits: 65535 becomes -1 and 65536 becomes 0.
std::int16_t Narrow16(std::int64_t value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(value)));
}

// An optional sign and decimal digits; nullopt for anything else, and for a
// value beyond the 64-bit range.
std::optional<std::int64_t> DecimalInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // An empty text and a sign alone both end here as not a number.
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Tested before the multiplication because signed overflow is undefined. At the bound itself,
    // ten times the value plus 9 still fits.
    if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  // The value lies between 0 and the 64-bit maximum, so negating it cannot overflow.
  return negative ? -value : value;
}

// A registry text may carry blanks around its digits (a hand edit, another
// program); the runtime's conversion took them, so they are taken here too.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Refuses a number outside the range of Int instead of wrapping it: "40000" gives nullopt for 16
// bits and 40000 for 32.
template <typename Int>
std::optional<Int> DecimalOfWidth(std::string_view text) {
  const auto value = DecimalInteger(text);
  if (!value || *value < std::numeric_limits<Int>::min() || *value > std::numeric_limits<Int>::max())
    return std::nullopt;
  return static_cast<Int>(*value);
}

// The type stays REG_NONE until a value has been found, and the callers decide by it which of the
// other two fields counts.
struct RegValue {
  DWORD type = REG_NONE;
  std::string text;
  std::int32_t number = 0;
};

// Asks twice: the first call, without a buffer, learns the type and size, and the second fetches
// the data. The returned status ends up in lastRegResult_.
LSTATUS QueryValueEx(HKEY key, const std::string& valueName, RegValue& value) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueEx(key, valueName.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type == REG_SZ) {
    std::string buffer(size, '\0');
    rc = RegQueryValueEx(key, valueName.c_str(), nullptr, &type, reinterpret_cast<unsigned char*>(buffer.data()),
                         &size);
    // Set even when the second read fails, so the caller then sees an empty text.
    value.type = REG_SZ;
    // The size counts the terminating NUL.
    value.text = rc == ERROR_SUCCESS && size > 0 ? buffer.substr(0, size - 1) : std::string();
    return rc;
  }
  if (type == REG_DWORD) {
    DWORD number = 0;
    size = sizeof number;
    rc = RegQueryValueEx(key, valueName.c_str(), nullptr, &type, reinterpret_cast<unsigned char*>(&number), &size);
    if (rc == ERROR_SUCCESS) {
      value.type = REG_DWORD;
      value.number = static_cast<std::int32_t>(number);
    }
    return rc;
  }
  return kResultOtherType;
}

}  // namespace

// The load runs inside the constructor, so report can be called before the object is complete for
// its owner. Both members it needs are set by then. The INI object is held by reference and must
// outlive this one.
clsRegistry::clsRegistry(clsIniFile& iniFile, SettingsErrorReport report)
    : iniFile_(iniFile), report_(std::move(report)) {
  load();
}

void clsRegistry::load() {
  if (iniFile_.iniFileExists())
    loadFromIniFile();
  else
    loadFromRegistry();
}

void clsRegistry::loadFromIniFile() {
  auto flag = [this](const char* name) {
    // StrToBool lower-cases its argument in place, so it needs a named copy.
    std::string t = iniFile_.text(name);
    return StrToBool(t);
  };
  myPrinter_ = iniFile_.text(kPrinter);
  toScreenPrint_ = flag(kToScreenPrint);
  toFilePrint_ = flag(kToFilePrint);
  toPrinter_ = flag(kToPrinter);

  // Not a decimal number of the setting's width counts as missing.
  chkMask_ = DecimalOfWidth<std::int16_t>(iniFile_.text(kMask)).value_or(0);
  // A mask of 0 would leave no function bit set, so it is treated like a missing one and replaced
  // in the file too.
  if (chkMask_ == 0) {
    chkMask_ = kDefaultMask;
    iniFile_.setText(kMask, std::to_string(kDefaultMask));
  }
  test_ = flag(kTest);
  baudrate_ = DecimalOfWidth<std::int32_t>(iniFile_.text(kBaudrate)).value_or(0);
  comPort_ = iniFile_.text(kComPort);
  logLevel_ = DecimalOfWidth<std::int16_t>(iniFile_.text(kLogLevel)).value_or(0);
  // Unlike the mask, a stored 0 is kept here; the default applies when the text is missing or not
  // a 16-bit number.
  if (const auto width = DecimalOfWidth<std::int16_t>(iniFile_.text(kPrintWidth))) {
    printWidth_ = *width;
  } else {
    printWidth_ = kDefaultPrintWidth;
    iniFile_.setText(kPrintWidth, std::to_string(kDefaultPrintWidth));
  }
  if (const auto size = DecimalOfWidth<std::int16_t>(iniFile_.text(kDataSize))) {
    addDataSize_ = *size;
  } else {
    addDataSize_ = 0;
    iniFile_.setText(kDataSize, "0");
  }
  filePrintPath_ = iniFile_.text(kFilePrintPath);
  toppTekst_ = IniMultiLineText(iniFile_, kToppTekst);
  bunnTekst_ = IniMultiLineText(iniFile_, kBunnTekst);
  std::string header = iniFile_.text(kTerminalHeader);
  // A missing key and an empty one look the same in the INI file, and both become true.
  if (header.empty()) {
    terminalHeader_ = true;
    iniFile_.setText(kTerminalHeader, "true");
  } else {
    terminalHeader_ = StrToBool(header);
  }
}

void clsRegistry::loadFromRegistry() {
  auto flag = [this](const char* name) {
    std::string t = getRegKeyStr(name);
    return StrToBool(t);
  };
  myPrinter_ = getRegKeyStr(kPrinter);
  toScreenPrint_ = flag(kToScreenPrint);
  toFilePrint_ = flag(kToFilePrint);
  toPrinter_ = flag(kToPrinter);
  // Narrowing comes before the test for 0, so a stored 65536 also ends up as the default mask.
  chkMask_ = Narrow16(getRegKeyDW(kMask));
  if (chkMask_ == 0) {
    chkMask_ = kDefaultMask;
    writeSetting(kMask, std::to_string(kDefaultMask));
  }
  test_ = flag(kTest);
  baudrate_ = getRegKeyDW(kBaudrate);
  comPort_ = getRegKeyStr(kComPort);
  logLevel_ = Narrow16(getRegKeyDW(kLogLevel));
  printWidth_ = Narrow16(getRegKeyDW(kPrintWidth));
  // The status must be examined before the next read, because each getRegKeyStr or getRegKeyDW
  // call overwrites it. A missing registry key gives the same status as a missing value.
  if (lastRegResult_ == ERROR_FILE_NOT_FOUND) {
    printWidth_ = kDefaultPrintWidth;
    writeSetting(kPrintWidth, std::to_string(kDefaultPrintWidth));
  }
  addDataSize_ = Narrow16(getRegKeyDW(kDataSize));
  if (lastRegResult_ == ERROR_FILE_NOT_FOUND) {
    addDataSize_ = 0;
    writeSetting(kDataSize, "0");
  }
  filePrintPath_ = getRegKeyStr(kFilePrintPath);
  if (lastRegResult_ == ERROR_FILE_NOT_FOUND) {
    filePrintPath_.clear();
    // Writing the empty text creates the value, so the next start finds it if the write succeeds.
    writeSetting(kFilePrintPath, "");
  }
  // The banner texts are not decoded here, since writeMultiLine stores them in the registry with
  // their line breaks unchanged.
  toppTekst_ = getRegKeyStr(kToppTekst);
  bunnTekst_ = getRegKeyStr(kBunnTekst);
  std::string header = getRegKeyStr(kTerminalHeader);
  // A value that is present but empty goes to StrToBool and becomes false, whereas the INI load
  // turns an empty text into true.
  if (lastRegResult_ == ERROR_FILE_NOT_FOUND) {
    terminalHeader_ = true;
    writeSetting(kTerminalHeader, "True");
  } else {
    terminalHeader_ = StrToBool(header);
  }
}

// Opens and closes the key for each read, so no handle is kept. A DWORD comes back as decimal
// text, which lets a flag stored as DWORD 1 read as "1" and so as true. A failure gives an empty
// text, with the reason in lastRegResult_.
std::string clsRegistry::getRegKeyStr(const std::string& valueName) {
  HKEY key = nullptr;
  RegValue value;
  lastRegResult_ = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDeskRegistryKey, 0, KEY_QUERY_VALUE, &key);
  if (lastRegResult_ == ERROR_SUCCESS) {
    lastRegResult_ = QueryValueEx(key, valueName, value);
    RegCloseKey(key);
  }
  if (value.type == REG_DWORD) return std::to_string(value.number);
  return value.text;
}

std::int32_t clsRegistry::getRegKeyDW(const std::string& valueName) {
  HKEY key = nullptr;
  RegValue value;
  lastRegResult_ = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDeskRegistryKey, 0, KEY_QUERY_VALUE, &key);
  if (lastRegResult_ == ERROR_SUCCESS) {
    lastRegResult_ = QueryValueEx(key, valueName, value);
    RegCloseKey(key);
  }
  if (value.type == REG_DWORD) return value.number;
  if (value.type != REG_SZ) return 0;
  const auto number = DecimalInteger(TrimBlanks(value.text));
  if (!number) {
    reportError(kErrorTypeMismatch, kTypeMismatch, kProcGetRegKeyDW);
    return 0;
  }
  if (*number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max()) {
    reportError(kErrorOverflow, kOverflow, kProcGetRegKeyDW);
    return 0;
  }
  return static_cast<std::int32_t>(*number);
}

// A key or value that cannot be written is dropped without a message; the
// held value keeps the change for the rest of the run.
void clsRegistry::setRegKey(const std::string& valueName, const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kDeskRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE, kCreateAccess,
                     nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  // The size includes the terminating NUL, which QueryValueEx cuts off again when reading.
  RegSetValueEx(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const unsigned char*>(value.c_str()),
                static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

void clsRegistry::writeSetting(const std::string& valueName, const std::string& value) {
  if (iniFile_.iniFileExists())
    iniFile_.setText(valueName, value);
  else
    setRegKey(valueName, value);
}

void clsRegistry::writeBool(const std::string& valueName, bool value) {
  writeSetting(valueName, value ? "true" : "false");
}

void clsRegistry::writeMultiLine(const std::string& valueName, const std::string& value) {
  // Only the INI file needs the escapes, because a raw line break would end the value there.
  writeSetting(valueName, iniFile_.iniFileExists() ? IniEncodeLineBreaks(value) : value);
}

void clsRegistry::reportError(int number, const char* description, const char* procedure) const {
  // Calling an empty std::function would throw, so without a report the message is dropped.
  if (!report_) return;
  report_("Error " + std::to_string(number) + " (" + description + ") in procedure " + procedure +
          " in Class Module clsRegistry");
}

// Like the other setters, returns without touching the store when the value is unchanged.
// Otherwise the new value is held from here on, whether or not the store accepts it.
void clsRegistry::setToPrinter(bool NewValue) {
  if (NewValue == toPrinter_) return;
  toPrinter_ = NewValue;
  writeBool(kToPrinter, NewValue);
}

void clsRegistry::setToScreenPrint(bool NewValue) {
  if (NewValue == toScreenPrint_) return;
  toScreenPrint_ = NewValue;
  writeBool(kToScreenPrint, NewValue);
}

void clsRegistry::setToFilePrint(bool NewValue) {
  if (NewValue == toFilePrint_) return;
  toFilePrint_ = NewValue;
  writeBool(kToFilePrint, NewValue);
}

void clsRegistry::setTerminalHeader(bool NewValue) {
  if (NewValue == terminalHeader_) return;
  terminalHeader_ = NewValue;
  writeBool(kTerminalHeader, NewValue);
}

void clsRegistry::setMyPrinter(const std::string& NewValue) {
  if (NewValue == myPrinter_) return;
  myPrinter_ = NewValue;
  writeSetting(kPrinter, NewValue);
}

void clsRegistry::setChkMask(std::int32_t NewValue) {
  if (NewValue == chkMask_) return;
  // Held in 16 bits; callers pass masks within that range.
  chkMask_ = Narrow16(NewValue);
  // Stores the narrowed value, not NewValue, so that the next load gives the same mask as the one
  // held now.
  writeSetting(kMask, std::to_string(chkMask_));
}

void clsRegistry::setAddDataSize(std::int16_t NewValue) {
  if (NewValue == addDataSize_) return;
  addDataSize_ = NewValue;
  writeSetting(kDataSize, std::to_string(NewValue));
}

void clsRegistry::setFilePrintPath(const std::string& NewValue) {
  if (NewValue == filePrintPath_) return;
  filePrintPath_ = NewValue;
  writeSetting(kFilePrintPath, NewValue);
}

// The held text keeps its real line breaks, so the comparison is made on unescaped text; encoding
// happens on the way to the INI file.
void clsRegistry::setToppTekst(const std::string& NewValue) {
  if (NewValue == toppTekst_) return;
  toppTekst_ = NewValue;
  writeMultiLine(kToppTekst, NewValue);
}

void clsRegistry::setBunnTekst(const std::string& NewValue) {
  if (NewValue == bunnTekst_) return;
  bunnTekst_ = NewValue;
  writeMultiLine(kBunnTekst, NewValue);
}

}  // namespace desk
