// The settings store: what each backend loads from each stored state, the
// bytes it leaves in the INI and registry files, write-through, and
// StrToBool.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DeskTestFiles.h"
#include "platform/tests/support/ChildCheck.h"
#include "core/DeskFuncs.h"
#include "core/clsIniFile.h"
#include "core/clsRegistry.h"

namespace {

using namespace desktest;
using desk::clsIniFile;
using desk::clsRegistry;

// The fifteen held values; the member defaults are the load's defaults.
struct Held {
  // Take() fills these by position, and the designated initializers in the cases must follow the
  // same order. The defaults let a case name only what differs, so {} expects a load that found
  // nothing.
  bool toPrinter = false;
  bool toScreenPrint = false;
  bool toFilePrint = false;
  bool terminalHeader = true;
  std::string myPrinter{};
  // A stored mask of 0 also loads as 31, and so does one that cannot be read, so 0 is never an
  // expected mask.
  std::int32_t chkMask = 31;
  bool test = false;
  std::int32_t baudrate = 0;
  std::string comPort{};
  std::int16_t logLevel = 0;
  // 20 holds for a missing value only. A registry value that is there but gives no number loads as
  // 0, with no second look at the default.
  std::int16_t printWidth = 20;
  std::int16_t addDataSize = 0;
  std::string filePrintPath{};
  std::string toppTekst{};
  std::string bunnTekst{};
};

// The order must match the members of Held. Neighbours of one type, such as toPrinter and
// toScreenPrint, could be swapped here without an error from the compiler, and the tests would
// then compare the wrong values.
Held Take(const clsRegistry& s) {
  return {s.toPrinter(),   s.toScreenPrint(), s.toFilePrint(), s.terminalHeader(), s.myPrinter(),
          s.chkMask(),     s.test(),          s.baudrate(),    s.comPort(),        s.logLevel(),
          s.printWidth(),  s.addDataSize(),   s.filePrintPath(), s.toppTekst(),    s.bunnTekst()};
}

// One line per value, so that a failure shows which one differs.
std::string Describe(const Held& h) {
  // Flags print as 0 or 1 and texts go out raw, so a line break in toppTekst also breaks the line
  // in a failure message. Both sides of a comparison are formatted alike, so this does not change
  // its outcome.
  std::ostringstream out;
  out << "toPrinter=" << h.toPrinter << "\ntoScreenPrint=" << h.toScreenPrint << "\ntoFilePrint=" << h.toFilePrint
      << "\nterminalHeader=" << h.terminalHeader << "\nmyPrinter=" << h.myPrinter << "\nchkMask=" << h.chkMask
      << "\ntest=" << h.test << "\nbaudrate=" << h.baudrate << "\ncomPort=" << h.comPort
      << "\nlogLevel=" << h.logLevel << "\nprintWidth=" << h.printWidth << "\naddDataSize=" << h.addDataSize
      << "\nfilePrintPath=" << h.filePrintPath << "\ntoppTekst=" << h.toppTekst << "\nbunnTekst=" << h.bunnTekst
      << "\n";
  return out.str();
}

// The backslashes are doubled for C++ only; the file holds single ones.
const std::string kKeyHeader = "[HKEY_LOCAL_MACHINE\\Software\\Kavelo\\KaveloPAYdesk]";
const std::string kMismatch = " (Type mismatch) in procedure getRegKeyDW in Class Module clsRegistry";
const std::string kTypeMismatch = "Error 13" + kMismatch;
// Overflow is for digits whose number is too large, such as 99999999999, which does not fit in 32
// bits. A text that is no decimal number, the empty one included, is the type mismatch above.
const std::string kOverflow = "Error 6 (Overflow) in procedure getRegKeyDW in Class Module clsRegistry";

// The INI file and the registry files share one folder per test. A test picks the backend by what
// it writes there before load(): with an INI file the store uses that, otherwise the registry.
class SettingsTest : public ::testing::Test {
 protected:
  std::string iniPath() const { return dir_.file("KaveloPAYdesk.ini"); }
  std::string machineFile() const { return dir_.file("HKEY_LOCAL_MACHINE.reg"); }
  // Takes the settings of a user who may not write the machine file, which then stays as it was.
  std::string overlayFile() const { return dir_.file("HKEY_LOCAL_MACHINE.overlay.reg"); }

  // A store loaded from the files as they stand, its reports collected.
  struct Loaded {
    // Declared before settings, so that it is destroyed after the store that was built on a
    // reference to it.
    std::unique_ptr<clsIniFile> ini;
    std::unique_ptr<clsRegistry> settings;
    std::vector<std::string> reports;
  };
  std::unique_ptr<Loaded> load() const {
    auto l = std::make_unique<Loaded>();
    l->ini = std::make_unique<clsIniFile>(iniPath());
    // The callback needs the object's own address. A reference to the local l would be left
    // dangling once load() returns, while the Loaded object stays where it is on the heap. The
    // object also has to exist before the store, because the store's constructor does the loading
    // and can report from there.
    Loaded* raw = l.get();
    l->settings = std::make_unique<clsRegistry>(*l->ini, [raw](const std::string& m) { raw->reports.push_back(m); });
    return l;
  }

  // Must come before registryDir_, whose value is this folder's path: members are built in the
  // order of their declaration. At the end the order is reversed, and registryDir_ goes while the
  // folder still exists.
  TempDir dir_;
  ScopedEnv registryDir_{"KAVELO_REGISTRY_DIR", dir_.path().c_str()};
};

// Loading can also write. A missing mask, printWidth, dataSize or terminalHeader is stored with
// its default by both backends, and a missing filePrintPath by the registry only. The other
// missing values are just held, so a first start leaves five registry rows, or four lines in an
// empty INI file.
TEST_F(SettingsTest, LoadByBackendAndStoredState) {
  // Longer than the 254 characters an INI value may have when it is read. The INI cases hold 254
  // characters while the file keeps all 300; the registry case holds all 300.
  const std::string longText(300, 'p');
  // The backends differ on bad numbers. In the INI file, a number that is not decimal or does not
  // fit its width counts as missing: mask=abc is replaced by 31, while baudrate=96OO stays in the
  // file and 0 is held, as no default is stored for it. In the registry such a text is reported
  // and read as 0, so printWidth becomes 0 and not 20, and its row stays. Only the mask is then
  // corrected from 0 to 31 and stored.
  struct Case {
    const char* what;
    std::optional<std::string> ini;       // the INI file before; none: no file
    std::optional<std::string> registry;  // the machine registry file before
    // Registry numbers for 16-bit settings keep their low 16 bits: printWidth 00010028 is hex 28,
    // so 40, and logLevel ffffffff is -1. A number is also accepted where a text is held, so
    // comPort 00000005 becomes "5".
    Held held;
    // No value here means that the file must not exist afterwards. An INI file left behind by a
    // registry load would switch the next start to the other backend.
    std::optional<std::string> iniAfter;
    // The default for terminalHeader is stored as "True" here but as "true" in the INI file, and
    // the setters write lower case to both. Rows that are already there keep their spelling, since
    // loading does not rewrite them.
    std::optional<std::string> registryAfter;
    // In the order in which the values are read. In the case with the bad texts the third report
    // is the overflow, which belongs to logLevel; the mask and the baudrate come before it,
    // printWidth and dataSize after it.
    std::vector<std::string> reports;
    // In these cases it follows the terminalHeader row: 2 where that is missing, -1 where it has
    // another type, 0 where it is a text or a number. It is also 0 whenever the INI file is used.
    std::int32_t lastRegResult;
  } const cases[] = {
      {"first start, nothing stored",
       std::nullopt,
       std::nullopt,
       {},
       std::nullopt,
       LfLines({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software]", "", "[HKEY_LOCAL_MACHINE\\Software\\Kavelo]", "",
                kKeyHeader, "\"mask\"=\"31\"", "\"printWidth\"=\"20\"", "\"dataSize\"=\"0\"", "\"filePrintPath\"=\"\"",
                "\"terminalHeader\"=\"True\""}),
       {},
       2},
      {"empty INI file: its defaults stored in it, no filePrintPath line",
       "",
       std::nullopt,
       {},
       CrLfLines({"[CONFIG]", "mask=31", "printWidth=20", "dataSize=0", "terminalHeader=true"}),
       std::nullopt,
       {},
       0},
      {"INI values",
       CrLfLines({"[CONFIG]", "printer=Kasse 1", "toScreenPrint=True", "toFilePrint=1", "toPrinter=on", "mask=3103",
                  "test=TRUE", "baudrate=9600", "comPort=/dev/ttyUSB0", "logLevel=2", "printWidth=40", "dataSize=10",
                  "filePrintPath=/var/lib/kavelo/", "toppTekst=Kiosken p\xE5 hj\xF8rnet\\x0D\\x0aStorgata 1",
                  // Only the escapes of CR and LF are line breaks.
                  "bunnTekst=Takk\\x0B\\X0D", "terminalHeader=false"}),
       std::nullopt,
       {.toPrinter = true, .toScreenPrint = true, .toFilePrint = true, .terminalHeader = false,
        .myPrinter = "Kasse 1", .chkMask = 3103, .test = true, .baudrate = 9600, .comPort = "/dev/ttyUSB0",
        .logLevel = 2, .printWidth = 40, .addDataSize = 10, .filePrintPath = "/var/lib/kavelo/",
        .toppTekst = "Kiosken p\xE5 hj\xF8rnet\r\nStorgata 1", .bunnTekst = "Takk\\x0B\\X0D"},
       CrLfLines({"[CONFIG]", "printer=Kasse 1", "toScreenPrint=True", "toFilePrint=1", "toPrinter=on", "mask=3103",
                  "test=TRUE", "baudrate=9600", "comPort=/dev/ttyUSB0", "logLevel=2", "printWidth=40", "dataSize=10",
                  "filePrintPath=/var/lib/kavelo/", "toppTekst=Kiosken p\xE5 hj\xF8rnet\\x0D\\x0aStorgata 1",
                  "bunnTekst=Takk\\x0B\\X0D", "terminalHeader=false"}),
       std::nullopt,
       {},
       0},
      {"INI mask 0 becomes 31 and is written back",
       CrLfLines({"[CONFIG]", "mask=0", "printWidth=20", "dataSize=0", "terminalHeader=true"}),
       std::nullopt,
       {},
       CrLfLines({"[CONFIG]", "mask=31", "printWidth=20", "dataSize=0", "terminalHeader=true"}),
       std::nullopt,
       {},
       0},
      {"INI mask 1024: cash fields, no function",
       CrLfLines({"[CONFIG]", "mask=1024", "printWidth=20", "dataSize=0", "terminalHeader=true"}),
       std::nullopt,
       {.chkMask = 1024},
       CrLfLines({"[CONFIG]", "mask=1024", "printWidth=20", "dataSize=0", "terminalHeader=true"}),
       std::nullopt,
       {},
       0},
      {"INI numbers that are not decimal count as missing",
       CrLfLines({"[CONFIG]", "mask=abc", "baudrate=96OO", "logLevel=0x2", "printWidth=wide", "dataSize=1e3",
                  "terminalHeader=true"}),
       std::nullopt,
       {},
       CrLfLines({"[CONFIG]", "mask=31", "baudrate=96OO", "logLevel=0x2", "printWidth=20", "dataSize=0",
                  "terminalHeader=true"}),
       std::nullopt,
       {},
       0},
      {"INI numbers outside their width count as missing",
       CrLfLines({"[CONFIG]", "mask=65567", "baudrate=4294967296", "logLevel=40000", "printWidth=-32769",
                  "dataSize=32768", "terminalHeader=true"}),
       std::nullopt,
       {},
       CrLfLines({"[CONFIG]", "mask=31", "baudrate=4294967296", "logLevel=40000", "printWidth=20", "dataSize=0",
                  "terminalHeader=true"}),
       std::nullopt,
       {},
       0},
      {"INI numbers at the edges of their width, signs and zeros kept",
       CrLfLines({"[CONFIG]", "mask=-1", "baudrate=-2147483648", "logLevel=32767", "printWidth=+0", "dataSize=-3",
                  "terminalHeader=true"}),
       std::nullopt,
       {.chkMask = -1, .baudrate = std::numeric_limits<std::int32_t>::min(), .logLevel = 32767, .printWidth = 0,
        .addDataSize = -3},
       CrLfLines({"[CONFIG]", "mask=-1", "baudrate=-2147483648", "logLevel=32767", "printWidth=+0", "dataSize=-3",
                  "terminalHeader=true"}),
       std::nullopt,
       {},
       0},
      {"INI values over 254 characters are cut",
       CrLfLines({"[CONFIG]", "printer=" + longText, "toppTekst=" + std::string(300, 't'), "mask=31",
                  "printWidth=20", "dataSize=0", "terminalHeader=true"}),
       std::nullopt,
       {.myPrinter = std::string(254, 'p'), .toppTekst = std::string(254, 't')},
       CrLfLines({"[CONFIG]", "printer=" + longText, "toppTekst=" + std::string(300, 't'), "mask=31",
                  "printWidth=20", "dataSize=0", "terminalHeader=true"}),
       std::nullopt,
       {},
       0},
      {"registry text values",
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"printer\"=\"Kasse 1\"", "\"toScreenPrint\"=\"true\"",
                "\"toFilePrint\"=\"false\"", "\"toPrinter\"=\"True\"", "\"mask\"=\"3103\"", "\"test\"=\"on\"",
                "\"baudrate\"=\"9600\"", "\"comPort\"=\"/dev/ttyS0\"", "\"logLevel\"=\"1\"", "\"printWidth\"=\"40\"",
                "\"dataSize\"=\"-3\"", "\"filePrintPath\"=\"/var/lib/kavelo/\"",
                "\"toppTekst\"=hex(1):4b,69,6f,73,6b,65,6e,0d,0a,e6,f8,e5,00", "\"bunnTekst\"=\"Takk\"",
                "\"terminalHeader\"=\"false\""}),
       {.toPrinter = true, .toScreenPrint = true, .terminalHeader = false, .myPrinter = "Kasse 1", .chkMask = 3103,
        .test = true, .baudrate = 9600, .comPort = "/dev/ttyS0", .logLevel = 1, .printWidth = 40,
        .addDataSize = -3, .filePrintPath = "/var/lib/kavelo/", .toppTekst = "Kiosken\r\n\xE6\xF8\xE5",
        .bunnTekst = "Takk"},
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"printer\"=\"Kasse 1\"", "\"toScreenPrint\"=\"true\"",
                "\"toFilePrint\"=\"false\"", "\"toPrinter\"=\"True\"", "\"mask\"=\"3103\"", "\"test\"=\"on\"",
                "\"baudrate\"=\"9600\"", "\"comPort\"=\"/dev/ttyS0\"", "\"logLevel\"=\"1\"", "\"printWidth\"=\"40\"",
                "\"dataSize\"=\"-3\"", "\"filePrintPath\"=\"/var/lib/kavelo/\"",
                "\"toppTekst\"=hex(1):4b,69,6f,73,6b,65,6e,0d,0a,e6,f8,e5,00", "\"bunnTekst\"=\"Takk\"",
                "\"terminalHeader\"=\"false\""}),
       {},
       0},
      {"registry number values, 16-bit settings narrowed",
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"comPort\"=dword:00000005", "\"baudrate\"=\"9600\"",
                "\"mask\"=dword:00000400", "\"printWidth\"=dword:00010028", "\"logLevel\"=dword:ffffffff",
                "\"toPrinter\"=dword:00000001", "\"terminalHeader\"=dword:00000000"}),
       {.toPrinter = true, .terminalHeader = false, .chkMask = 1024, .baudrate = 9600, .comPort = "5",
        .logLevel = -1, .printWidth = 40},
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"comPort\"=dword:00000005", "\"baudrate\"=\"9600\"",
                "\"mask\"=dword:00000400", "\"printWidth\"=dword:00010028", "\"logLevel\"=dword:ffffffff",
                "\"toPrinter\"=dword:00000001", "\"terminalHeader\"=dword:00000000", "\"dataSize\"=\"0\"",
                "\"filePrintPath\"=\"\""}),
       {},
       0},
      {"registry mask 0 becomes 31 and is stored",
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=\"0\"", "\"printWidth\"=\"20\"", "\"dataSize\"=\"0\"",
                "\"filePrintPath\"=\"\"", "\"terminalHeader\"=\"True\""}),
       {},
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=\"31\"", "\"printWidth\"=\"20\"", "\"dataSize\"=\"0\"",
                "\"filePrintPath\"=\"\"", "\"terminalHeader\"=\"True\""}),
       {},
       0},
      {"registry mask 0 as a number is stored as text 31",
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=dword:00000000", "\"printWidth\"=\"20\"", "\"dataSize\"=\"0\"",
                "\"filePrintPath\"=\"\"", "\"terminalHeader\"=\"True\""}),
       {},
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=\"31\"", "\"printWidth\"=\"20\"", "\"dataSize\"=\"0\"",
                "\"filePrintPath\"=\"\"", "\"terminalHeader\"=\"True\""}),
       {},
       0},
      {"registry mask 1024",
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=\"1024\"", "\"printWidth\"=\"20\"", "\"dataSize\"=\"0\"",
                "\"filePrintPath\"=\"\"", "\"terminalHeader\"=\"True\""}),
       {.chkMask = 1024},
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=\"1024\"", "\"printWidth\"=\"20\"", "\"dataSize\"=\"0\"",
                "\"filePrintPath\"=\"\"", "\"terminalHeader\"=\"True\""}),
       {},
       0},
      {"registry texts that are not decimal numbers: reported, 0",
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=\"abc\"", "\"baudrate\"=\"9600x\"",
                "\"logLevel\"=\"99999999999\"", "\"printWidth\"=\"\"", "\"dataSize\"=\"5x\"", "\"filePrintPath\"=\"\"",
                "\"terminalHeader\"=\"True\""}),
       {.printWidth = 0},
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=\"31\"", "\"baudrate\"=\"9600x\"",
                "\"logLevel\"=\"99999999999\"", "\"printWidth\"=\"\"", "\"dataSize\"=\"5x\"", "\"filePrintPath\"=\"\"",
                "\"terminalHeader\"=\"True\""}),
       {kTypeMismatch, kTypeMismatch, kOverflow, kTypeMismatch, kTypeMismatch},
       0},
      {"registry values of another type read as nothing, no default stored but the mask",
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"printer\"=hex:41,42", "\"mask\"=hex(2):33,31,00",
                "\"printWidth\"=hex:14", "\"dataSize\"=hex:00", "\"filePrintPath\"=hex:2f",
                "\"terminalHeader\"=hex:01"}),
       {.terminalHeader = false, .printWidth = 0},
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"printer\"=hex:41,42", "\"mask\"=\"31\"", "\"printWidth\"=hex:14",
                "\"dataSize\"=hex:00", "\"filePrintPath\"=hex:2f", "\"terminalHeader\"=hex:01"}),
       {},
       -1},
      {"registry values are not cut",
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"printer\"=\"" + longText + "\"", "\"mask\"=\"31\"",
                "\"printWidth\"=\"20\"", "\"dataSize\"=\"0\"", "\"filePrintPath\"=\"\"", "\"terminalHeader\"=\"True\""}),
       {.myPrinter = longText},
       std::nullopt,
       LfLines({"REGEDIT4", "", kKeyHeader, "\"printer\"=\"" + longText + "\"", "\"mask\"=\"31\"",
                "\"printWidth\"=\"20\"", "\"dataSize\"=\"0\"", "\"filePrintPath\"=\"\"", "\"terminalHeader\"=\"True\""}),
       {},
       0},
  };
  for (const Case& c : cases) {
    // Both files go before each case, as one left from the case before would choose the backend or
    // add values. For a file that is not there unlink just fails, which does not matter here.
    unlink(iniPath().c_str());
    unlink(machineFile().c_str());
    if (c.ini) WriteFile(iniPath(), *c.ini);
    if (c.registry) WriteFile(machineFile(), *c.registry);
    // The load happens in here; the files are read back afterwards to see what it stored.
    const auto l = load();
    EXPECT_EQ(l->settings->usesIniFile(), c.ini.has_value()) << c.what;
    // EXPECT and not ASSERT, so that one failing case does not hide the ones after it; the case's
    // name tells them apart.
    EXPECT_EQ(Describe(Take(*l->settings)), Describe(c.held)) << c.what;
    EXPECT_EQ(ReadFile(iniPath()), c.iniAfter) << c.what;
    EXPECT_EQ(ReadFile(machineFile()), c.registryAfter) << c.what;
    EXPECT_EQ(l->reports, c.reports) << c.what;
    EXPECT_EQ(l->settings->lastRegResult(), c.lastRegResult) << c.what;
  }
}

TEST_F(SettingsTest, ReportWithoutListenerIsNoCrash) {
  // The mask is no number, so the load is sure to have something to report. The store below gets
  // no callback and must carry on: the mask reads as 0 and ends as 31.
  WriteFile(machineFile(), LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=\"abc\""}));
  clsIniFile ini(iniPath());
  clsRegistry settings(ini);
  EXPECT_EQ(settings.chkMask(), 31);
}

TEST_F(SettingsTest, RegistryWriteThroughAndNoWriteWhenEqual) {
  {
    // No INI file was written, so this store works on the registry and has already stored its five
    // defaults.
    const auto l = load();
    clsRegistry& s = *l->settings;
    s.setToPrinter(true);
    s.setMyPrinter("Kasse 1");
    // Read while the store is still alive: a setter has to write at once and may not wait for the
    // store's end.
    EXPECT_NE(ReadFile(machineFile()).value_or("").find("\"printer\"=\"Kasse 1\"\n"), std::string::npos);
    s.setMyPrinter("kasse 1");  // differs only in case: written
    s.setChkMask(3103);
    s.setAddDataSize(-3);
    s.setFilePrintPath("/var/kv/");
    s.setTerminalHeader(false);
    s.setToScreenPrint(true);
    s.setToFilePrint(true);
    s.setToppTekst("Linje 1\r\nLinje 2");
    s.setBunnTekst("Takk");
    // A changed row keeps its place and a new one goes to the end. So the five rows from the load
    // come first, with their new values, then the others in the order of their first setting; the
    // second printer name replaces the first in its row. A text with a line break is written as
    // hex(1), byte by byte with a closing 00, here with 0d,0a between the two lines.
    const std::string expected =
        LfLines({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\Software]", "", "[HKEY_LOCAL_MACHINE\\Software\\Kavelo]", "",
                 kKeyHeader, "\"mask\"=\"3103\"", "\"printWidth\"=\"20\"", "\"dataSize\"=\"-3\"",
                 "\"filePrintPath\"=\"/var/kv/\"", "\"terminalHeader\"=\"false\"", "\"toPrinter\"=\"true\"",
                 "\"printer\"=\"kasse 1\"", "\"toScreenPrint\"=\"true\"", "\"toFilePrint\"=\"true\"",
                 "\"toppTekst\"=hex(1):4c,69,6e,6a,65,20,31,0d,0a,4c,69,6e,6a,65,20,32,00", "\"bunnTekst\"=\"Takk\""});
    EXPECT_EQ(ReadFile(machineFile()), expected);

    // The same values again: the file is not replaced.
    const ino_t inode = InodeOf(machineFile());
    s.setToPrinter(true);
    s.setMyPrinter("kasse 1");
    s.setChkMask(3103);
    s.setAddDataSize(-3);
    s.setFilePrintPath("/var/kv/");
    s.setTerminalHeader(false);
    s.setToScreenPrint(true);
    s.setToFilePrint(true);
    s.setToppTekst("Linje 1\r\nLinje 2");
    s.setBunnTekst("Takk");
    // Equal bytes alone could not show that nothing was written, since a second write would
    // produce the same ones. The inode shows it, given that a write puts a new file in the place
    // of the old.
    EXPECT_EQ(InodeOf(machineFile()), inode);
    EXPECT_EQ(ReadFile(machineFile()), expected);
    // Had a setter made an INI file, the store below would load from that and not from the
    // registry.
    EXPECT_FALSE(Exists(iniPath()));
  }
  // A new store reads everything back, the multi-line text unchanged.
  const auto again = load();
  // The values without a setter call above, such as printWidth and baudrate, are expected at their
  // defaults.
  EXPECT_EQ(Describe(Take(*again->settings)),
            Describe({.toPrinter = true, .toScreenPrint = true, .toFilePrint = true, .terminalHeader = false,
                      .myPrinter = "kasse 1", .chkMask = 3103, .addDataSize = -3, .filePrintPath = "/var/kv/",
                      .toppTekst = "Linje 1\r\nLinje 2", .bunnTekst = "Takk"}));
}

TEST_F(SettingsTest, IniWriteThroughAndNoWriteWhenEqual) {
  // An empty file is enough to select the INI backend.
  WriteFile(iniPath(), "");
  {
    const auto l = load();
    clsRegistry& s = *l->settings;
    s.setToPrinter(true);
    s.setMyPrinter("Kasse 1");
    s.setMyPrinter("kasse 1");
    s.setChkMask(3103);
    s.setAddDataSize(-3);
    s.setFilePrintPath("/var/kv/");
    s.setTerminalHeader(false);
    s.setToScreenPrint(true);
    s.setToFilePrint(true);
    s.setToppTekst("Linje 1\r\nLinje 2\r\n");
    s.setBunnTekst("A\rB\nC");
    // filePrintPath stands behind the printer here, and not among the defaults, because the load
    // stores no line for it in an INI file. Line breaks are written as the escapes \x0D and \x0A,
    // so that each value stays on one line. A lone CR or LF gets its own escape and is not
    // completed to a pair.
    const std::string expected =
        CrLfLines({"[CONFIG]", "mask=3103", "printWidth=20", "dataSize=-3", "terminalHeader=false", "toPrinter=true",
                   "printer=kasse 1", "filePrintPath=/var/kv/", "toScreenPrint=true", "toFilePrint=true",
                   "toppTekst=Linje 1\\x0D\\x0ALinje 2\\x0D\\x0A", "bunnTekst=A\\x0DB\\x0AC"});
    EXPECT_EQ(ReadFile(iniPath()), expected);

    // Taken after the last change, so that any later replacement of the file shows as another
    // inode.
    const ino_t inode = InodeOf(iniPath());
    s.setToPrinter(true);
    s.setMyPrinter("kasse 1");
    s.setChkMask(3103);
    s.setAddDataSize(-3);
    s.setFilePrintPath("/var/kv/");
    s.setTerminalHeader(false);
    s.setToppTekst("Linje 1\r\nLinje 2\r\n");
    s.setBunnTekst("A\rB\nC");
    EXPECT_EQ(InodeOf(iniPath()), inode);
    EXPECT_EQ(ReadFile(iniPath()), expected);
    // The registry is never touched while the INI file is in use.
    EXPECT_FALSE(Exists(machineFile()));
  }
  const auto again = load();
  // The line break at the end of toppTekst must come back too; it survives because it is stored as
  // an escape and so does not end the line in the file.
  EXPECT_EQ(Describe(Take(*again->settings)),
            Describe({.toPrinter = true, .toScreenPrint = true, .toFilePrint = true, .terminalHeader = false,
                      .myPrinter = "kasse 1", .chkMask = 3103, .addDataSize = -3, .filePrintPath = "/var/kv/",
                      .toppTekst = "Linje 1\r\nLinje 2\r\n", .bunnTekst = "A\rB\nC"}));
}

TEST_F(SettingsTest, IniLineBreaksCountAsOneCharacterAgainstTheLimit) {
  // 127 lines of one letter: 254 characters, 1016 bytes in the file.
  std::string lines;
  // 126 times "x" with CR, then "x" with LF, so 254 characters in all. The last character within
  // the limit is itself a line break, which puts the cut right behind an escape.
  for (int i = 0; i < 127; ++i) lines += i + 1 < 127 ? "x\r" : "x\n";
  std::string longer = lines + "tail that goes beyond the limit";
  WriteFile(iniPath(), "");
  {
    const auto l = load();
    l->settings->setToppTekst(lines);
    l->settings->setBunnTekst(longer);
  }
  // A new store is needed, because the limit applies to what is read from the INI file; the store
  // above was given the texts directly.
  const auto again = load();
  EXPECT_EQ(again->settings->toppTekst(), lines);
  // A longer text is cut at 254 of its own characters, never inside an escape.
  EXPECT_EQ(again->settings->bunnTekst(), lines);
}

// The backend is chosen at the load and kept. With its file gone, the store does not turn to the
// registry but makes the INI file again.
TEST_F(SettingsTest, IniFileDeletedDuringTheRunIsCreatedByTheNextWrite) {
  WriteFile(iniPath(), "");
  const auto l = load();
  unlink(iniPath().c_str());
  l->settings->setToPrinter(true);
  // Only the changed value is written. The defaults that the load had stored are lost with the old
  // file and are not put back by this write.
  EXPECT_EQ(ReadFile(iniPath()), CrLfLines({"[CONFIG]", "toPrinter=true"}));
  EXPECT_FALSE(Exists(machineFile()));
}

TEST_F(SettingsTest, IniFileInTheCurrentDirectory) {
  // The path without an argument is relative, so the directory must be changed before the first
  // object is made and stay so until the last check.
  const ScopedCwd cwd(dir_.path());
  {
    const clsIniFile none;
    EXPECT_EQ(none.path(), "./KaveloPAYdesk.ini");
    EXPECT_FALSE(none.iniFileExists());
    EXPECT_EQ(none.text("mask"), "");
    // Without a file a number reads as 0, but with a file a missing key reads as -1, as checked
    // below. A caller can thus tell a missing key from a missing file, which the empty text does
    // not show.
    EXPECT_EQ(none.data("mask"), 0);
  }
  // The section and the key are spelled in another case than the store writes them, and both must
  // still be found.
  WriteFile("KaveloPAYdesk.ini", CrLfLines({"[config]", "Mask=12", "empty="}));
  clsIniFile ini;
  EXPECT_TRUE(ini.iniFileExists());
  EXPECT_EQ(ini.text("mask"), "12");
  EXPECT_EQ(ini.data("mask"), 12);
  EXPECT_EQ(ini.data("missing"), -1);
  EXPECT_EQ(ini.text("empty"), "");
  // Whether the file exists is asked once.
  unlink("KaveloPAYdesk.ini");
  EXPECT_TRUE(ini.iniFileExists());
}

TEST_F(SettingsTest, FolderNamedLikeTheIniFileIsNoIniFile) {
  // A test for the mere existence of the name would take this folder for the INI file and pick the
  // wrong backend.
  ASSERT_EQ(mkdir(iniPath().c_str(), 0700), 0);
  const auto l = load();
  EXPECT_FALSE(l->settings->usesIniFile());
  rmdir(iniPath().c_str());
}

TEST_F(SettingsTest, LineBreakEscapesOfTheIniForm) {
  // Each CR and LF is encoded by itself, with upper-case hex letters.
  EXPECT_EQ(desk::IniEncodeLineBreaks("a\r\nb\rc\n"), "a\\x0D\\x0Ab\\x0Dc\\x0A");
  struct Case {
    std::string stored;
    std::string text;
  } const cases[] = {
      {"a\\x0D\\x0Ab", "a\r\nb"}, {"\\x0d\\x0a", "\r\n"}, {"\\x0B\\x41", "\\x0B\\x41"},
      {"\\X0D", "\\X0D"},         {"\\x0", "\\x0"},       {"\\\\x0A", "\\\n"},
  };
  // Decoding takes the hex letter in either case but wants a small x, and it leaves other escapes
  // and an unfinished one as they are. A backslash does not protect the next one: of two
  // backslashes before x0A the first stays as text and the second starts the escape.
  for (const Case& c : cases) EXPECT_EQ(desk::IniDecodeLineBreaks(c.stored), c.text) << c.stored;
}

TEST_F(SettingsTest, CashierWithoutMachineRightsKeepsSettingsInTheOverlay) {
  // What an administrator's first start left in the machine-wide file.
  const std::string machine =
      LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=\"31\"", "\"printWidth\"=\"20\"", "\"dataSize\"=\"0\"",
               "\"filePrintPath\"=\"\"", "\"terminalHeader\"=\"True\""});
  // All values with a stored default are present, so the loads below have none to add and the
  // overlay gets only what the cashier sets.
  WriteFile(machineFile(), machine);
  const std::string ini = iniPath();
  // The function answers with a text, empty when all is well, and the one check on it follows
  // after the call. The texts name the value that was lost.
  const std::string failure = RunWithoutMachineRights(dir_.path(), machineFile(), [&ini]() -> std::string {
    {
      // The inner block ends the first store before the next one is made, so the values can only
      // come back from the files.
      clsIniFile iniFile(ini);
      clsRegistry first(iniFile);
      first.setMyPrinter("Kasse 1");
      first.setToPrinter(true);
      first.setToScreenPrint(true);
      first.setToppTekst("Kiosken\r\nStorgata 1");
    }
    clsIniFile iniFile(ini);
    clsRegistry next(iniFile);
    if (next.myPrinter() != "Kasse 1") return "printer lost: " + next.myPrinter();
    if (!next.toPrinter() || !next.toScreenPrint()) return "output flags lost";
    if (next.toppTekst() != "Kiosken\r\nStorgata 1") return "top text lost";
    // The cashier has set none of these, so they must come from the machine file, while the values
    // above come from the overlay. A load has to see both files as one set.
    if (next.chkMask() != 31 || next.printWidth() != 20 || !next.terminalHeader()) return "machine values lost";
    return {};
  });
  EXPECT_EQ(failure, "");
  // Byte for byte as before: neither the loads nor the setters may have touched it.
  EXPECT_EQ(ReadFile(machineFile()), machine);
  // A missing overlay file becomes an empty text, so that the search below fails with a message.
  const std::string overlay = ReadFile(overlayFile()).value_or("");
  // The four rows must follow the key line directly and in the order of the setter calls. A
  // default stored by the load would come in between and be noticed.
  EXPECT_NE(overlay.find(kKeyHeader + "\n\"printer\"=\"Kasse 1\"\n\"toPrinter\"=\"true\"\n\"toScreenPrint\"=\"true\"\n"
                                      "\"toppTekst\"=hex(1):4b,69,6f,73,6b,65,6e,0d,0a,53,74,6f,72,67,61,74,61,20,"
                                      "31,00\n"),
            std::string::npos)
      << overlay;
}

TEST_F(SettingsTest, IniFileTheCashierMayWriteInAFolderTheCashierMayNot) {
  const std::string before = CrLfLines({"[CONFIG]", "mask=31", "printWidth=20", "dataSize=0", "terminalHeader=true",
                                        "bunnTekst=Takk"});
  WriteFile(iniPath(), before);
  ASSERT_EQ(chmod(iniPath().c_str(), 0666), 0);
  // As root the child becomes "nobody", for whom the folder's mode counts.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  const std::string ini = iniPath();
  const std::string failure = kp::test::RunInChild(
      [&ini]() -> std::string {
        {
          clsIniFile iniFile(ini);
          clsRegistry first(iniFile);
          first.setBunnTekst("Velkommen tilbake");
          first.setToPrinter(true);
        }
        clsIniFile iniFile(ini);
        clsRegistry next(iniFile);
        if (next.bunnTekst() != "Velkommen tilbake") return "bottom text lost: " + next.bunnTekst();
        if (!next.toPrinter()) return "printer flag lost";
        return {};
      },
      true);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(ReadFile(iniPath()), CrLfLines({"[CONFIG]", "mask=31", "printWidth=20", "dataSize=0",
                                            "terminalHeader=true", "bunnTekst=Velkommen tilbake", "toPrinter=true"}));
}

TEST_F(SettingsTest, IniTextsWithBlanksAndQuotesAtTheirEdgesSurviveARestart) {
  // Files written before keep reading as they did: trimmed, one pair of
  // quotes taken off.
  WriteFile(iniPath(), CrLfLines({"[CONFIG]", "printer=  Kasse 1  ", "comPort=\"/dev/ttyS0\"",
                                  "filePrintPath='/var/kv/'"}));
  {
    const auto l = load();
    EXPECT_EQ(l->settings->myPrinter(), "Kasse 1");
    EXPECT_EQ(l->settings->comPort(), "/dev/ttyS0");
    EXPECT_EQ(l->settings->filePrintPath(), "/var/kv/");
    clsRegistry& s = *l->settings;
    s.setToppTekst("   Kiosken p\xE5 hj\xF8rnet  ");
    s.setBunnTekst("\"Velkommen\"\r\n  igjen ");
    s.setMyPrinter(" Kasse 1");
    s.setFilePrintPath("'/var/kv/'");
  }
  EXPECT_EQ(ReadFile(iniPath()),
            CrLfLines({"[CONFIG]", "printer=\" Kasse 1\"", "comPort=\"/dev/ttyS0\"", "filePrintPath=\"'/var/kv/'\"",
                       "mask=31", "printWidth=20", "dataSize=0", "terminalHeader=true",
                       "toppTekst=\"   Kiosken p\xE5 hj\xF8rnet  \"", "bunnTekst=\"\"Velkommen\"\\x0D\\x0A  igjen \""}));
  const auto again = load();
  EXPECT_EQ(Describe(Take(*again->settings)),
            Describe({.myPrinter = " Kasse 1", .comPort = "/dev/ttyS0", .filePrintPath = "'/var/kv/'",
                      .toppTekst = "   Kiosken p\xE5 hj\xF8rnet  ", .bunnTekst = "\"Velkommen\"\r\n  igjen "}));
}

TEST_F(SettingsTest, IniFileWithAByteOrderMarkIsReadAndKeepsIt) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string before = bom + CrLfLines({"[CONFIG]", "printer=Kasse 1", "mask=3", "printWidth=32", "dataSize=4",
                                              "terminalHeader=false", "toppTekst=Kiosken"});
  WriteFile(iniPath(), before);
  {
    const auto l = load();
    EXPECT_EQ(Describe(Take(*l->settings)), Describe({.terminalHeader = false, .myPrinter = "Kasse 1", .chkMask = 3,
                                                      .printWidth = 32, .addDataSize = 4, .toppTekst = "Kiosken"}));
    EXPECT_EQ(ReadFile(iniPath()), before) << "nothing was missing, nothing written";
    l->settings->setBunnTekst("Takk");
  }
  EXPECT_EQ(ReadFile(iniPath()), before + "bunnTekst=Takk\r\n");
}

TEST_F(SettingsTest, RegistryNumbersAsTextWithBlanksAroundTheDigits) {
  struct Case {
    std::string text;
    std::int32_t mask;  // as held
    bool reported;
  } const cases[] = {
      {" 31", 31, false},    {"31 ", 31, false},      {"  1024  ", 1024, false}, {"\t3103", 3103, false},
      {" +7 ", 7, false},    {" 12 \t", 12, false},   {"3 1", 31, true},         {"- 31", 31, true},
      {"   ", 31, true},     {"31x ", 31, true},      {" 0x1F", 31, true},       {"1,5", 31, true},
  };
  for (const Case& c : cases) {
    const std::string stored = LfLines({"REGEDIT4", "", kKeyHeader, "\"mask\"=\"" + c.text + "\"",
                                        "\"printWidth\"=\" 40 \"", "\"dataSize\"=\"0\"", "\"logLevel\"=\"-2 \"",
                                        "\"baudrate\"=\" 9600\"", "\"filePrintPath\"=\"\"",
                                        "\"terminalHeader\"=\"True\""});
    WriteFile(machineFile(), stored);
    const auto l = load();
    EXPECT_EQ(l->settings->chkMask(), c.mask) << "[" << c.text << "]";
    EXPECT_EQ(l->settings->printWidth(), 40) << "[" << c.text << "]";
    EXPECT_EQ(l->settings->logLevel(), -2) << "[" << c.text << "]";
    EXPECT_EQ(l->settings->baudrate(), 9600) << "[" << c.text << "]";
    EXPECT_EQ(l->reports, c.reported ? std::vector<std::string>{kTypeMismatch} : std::vector<std::string>{})
        << "[" << c.text << "]";
    // Only a mask that did not read is stored anew, as "31".
    std::string after = stored;
    if (c.reported) after.replace(after.find("\"mask\"=\"" + c.text + "\""), c.text.size() + 9, "\"mask\"=\"31\"");
    EXPECT_EQ(ReadFile(machineFile()), after) << "[" << c.text << "]";
  }
}

// True only for "true", "on" and "1" after lower-casing, with no blanks trimmed; "yes" and "-1"
// are false. The argument is lowered in place, whatever the answer. That covers the Latin-1
// letters too: C6, D8 and C5 become E6, F8 and E5, each higher by hex 20.
TEST(StrToBool, Table) {
  struct Case {
    std::string text;
    bool value;
    std::string lowered;
  } const cases[] = {
      {"TRUE", true, "true"},   {"On", true, "on"},         {"1", true, "1"},         {"true", true, "true"},
      {"yes", false, "yes"},    {"-1", false, "-1"},        {" true", false, " true"}, {"true ", false, "true "},
      {"", false, ""},          {"False", false, "false"},  {"0", false, "0"},        {"\xC6\xD8\xC5", false, "\xE6\xF8\xE5"},
  };
  for (const Case& c : cases) {
    // A copy, because StrToBool changes the text it is given and the cases are const.
    std::string text = c.text;
    EXPECT_EQ(desk::StrToBool(text), c.value) << c.text;
    EXPECT_EQ(text, c.lowered) << c.text;
  }
}

}  // namespace
