// The handler's configuration: INI keys with their defaults and limits, the
// home-directory sources in their order, the caller's overrides and the
// terminal id written back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "ControlTestEnv.h"
#include "platform/SerialPort.h"
#include "platform/tests/support/ChildCheck.h"
#include "control/ApiHandler.h"
#include "control/KaveloPayApi.h"
#include "engine/HostCom.h"
#include "engine/Log.h"
#include "engine/Messages.h"
#include "engine/TerminalCom.h"

using kp::test::ControlTestEnv;

namespace {

// Feeds the handler INI files, registry values and an environment variable, then compares its
// fields and the engine objects behind the global pointers with the expected ones. The
// configuration is read while the handler is constructed, so a test sets up its sources first and
// calls Create() after. The globals go with the living handler and are null once it is gone, so
// one handler ends before the next is made. Open is called with the version "bad": it is refused,
// yet port, speed and log level are taken over, so no port is needed. Unreadable files are tried
// through the public interface in a child process.
class ConfigTest : public ::testing::Test {
protected:
    std::unique_ptr<CApiHandler> Create() { return std::make_unique<CApiHandler>(); }
    // The INI file in the current directory, where it lies without a home directory.
    void Ini(const std::string& body) { ControlTestEnv::WriteFile(env.Cwd() + "/KaveloPAY.ini", body); }

    ControlTestEnv env;
};

// The log's threshold as the lowest level that IsOn lets through.
int Threshold() {
    // -1 stands for no log object at all, which differs from LOG_OFF: there the object exists but
    // lets none of these levels through.
    if (!kp::g_pLog) return -1;
    // Walks up from the most talkative level, so the first one that passes is the threshold. With
    // the threshold at LOG_WARNING, debug and info fail and LOG_WARNING is returned. This needs
    // level constants that are consecutive and ascending.
    for (int level = kp::LOG_DEBUG; level <= kp::LOG_ERROR; ++level)
        if (kp::g_pLog->IsOn(level)) return level;
    return kp::LOG_OFF;
}

TEST_F(ConfigTest, DefaultsWithoutFileRegistryOrEnvironment) {
    auto handler = Create();
    ASSERT_NE(kp::g_pTerminalCom, nullptr);
    ASSERT_NE(kp::g_pHostCom, nullptr);
    ASSERT_NE(kp::g_pLog, nullptr);
    EXPECT_EQ(handler->portName, "COM1");
    EXPECT_EQ(handler->portSpeed, 115200);
    EXPECT_EQ(handler->flushLog, 0);
    // Without a home directory the two paths differ in form: the INI path starts with "./", the
    // log path is the bare file name. Both resolve against the current directory.
    EXPECT_EQ(handler->homeDir, "");
    EXPECT_EQ(handler->IniPath(), "./KaveloPAY.ini");
    EXPECT_EQ(kp::g_pLog->MainPath(), "KaveloPAY.log");
    EXPECT_EQ(Threshold(), kp::LOG_WARNING);
    EXPECT_EQ(kp::g_pTerminalCom->GetBax(), "000000");
    EXPECT_EQ(kp::g_pTerminalCom->GetTermId(), "00000000");
    EXPECT_EQ(kp::g_pTerminalCom->GetProtocol(), kp::PROT_KAVELOPAY);
    EXPECT_EQ(kp::g_pTerminalCom->GetAckTimeout(), 1);
    EXPECT_EQ(kp::g_pTerminalCom->sivraAllowed, 0);
    EXPECT_TRUE(ControlTestEnv::Exists(env.Cwd() + "/KaveloPAY.log"));
    EXPECT_FALSE(ControlTestEnv::Exists(env.Cwd() + "/KaveloPAY.ini")) << "the control never creates its INI file";
    handler.reset();
    EXPECT_EQ(kp::g_pTerminalCom, nullptr);
    EXPECT_EQ(kp::g_pHostCom, nullptr);
    EXPECT_EQ(kp::g_pLog, nullptr);
}

TEST_F(ConfigTest, EveryKeyWithItsLimitsAndBadValues) {
    struct Case {
        const char* name;
        const char* ini;
        const char* port;
        int speed;
        int protocol;
        const char* bax;
        const char* termId;
        int ackTimeout;
        int sivraAllowed;
    } cases[] = {
        {"keys in any case, blanks around", "[config]\r\n comport = COM7 \r\nBAUDRATE=38400\r\n", "COM7", 38400,
         kp::PROT_KAVELOPAY, "000000", "00000000", 1, 0},
        {"Sivra 1 defaults to 9600", "[CONFIG]\r\nSivra=1\r\n", "COM1", 9600, kp::PROT_SIVRA, "000000", "00000000", 1, 0},
        {"Sivra 1 with its own speed", "[CONFIG]\r\nSivra=1\r\nBaudrate=19200\r\n", "COM1", 19200, kp::PROT_SIVRA,
         "000000", "00000000", 1, 0},
        {"Sivra 2 is via ethernet, IpProt unread", "[CONFIG]\r\nSivra=2\r\nIpProt=3\r\n", "COM1", 115200,
         kp::PROT_VIA_ETHERNET, "000000", "00000000", 1, 0},
        {"other Sivra values are the own protocol", "[CONFIG]\r\nSivra=3\r\nIpProt=1\r\n", "COM1", 115200,
         kp::PROT_KAVELOPAY, "000000", "00000000", 1, 0},
        {"IpProt 1 is via ethernet", "[CONFIG]\r\nIpProt=1\r\n", "COM1", 115200, kp::PROT_VIA_ETHERNET, "000000",
         "00000000", 1, 0},
        {"IpProt 2 is via ethernet", "[CONFIG]\r\nIpProt=2\r\n", "COM1", 115200, kp::PROT_VIA_ETHERNET, "000000",
         "00000000", 1, 0},
        {"IpProt 3 is the own protocol", "[CONFIG]\r\nIpProt=3\r\n", "COM1", 115200, kp::PROT_KAVELOPAY, "000000",
         "00000000", 1, 0},
        {"non-numeric values read as 0", "[CONFIG]\r\nSivra=serial\r\nBaudrate=fast\r\nAckTimeout=x\r\n", "COM1", 0,
         kp::PROT_KAVELOPAY, "000000", "00000000", 1, 0},
        {"negative values", "[CONFIG]\r\nBaudrate=-9600\r\nAckTimeout=-3\r\nSivra=-1\r\n", "COM1", -9600,
         kp::PROT_KAVELOPAY, "000000", "00000000", 1, 0},
        {"too long texts are cut",
         "[CONFIG]\r\nComPort=192.168.100.200:9500/abcdefghijklmnopqrstuvwxyz0123456789\r\nBAX=1234567\r\n"
         "TermId=123456789\r\n",
         "192.168.100.200:9500/abcdefghijklmnopqrstuvwxyz01", 115200, kp::PROT_KAVELOPAY, "123456", "12345678", 1, 0},
        {"short texts are padded by the engine", "[CONFIG]\r\nBAX=12\r\nTermId=ABC\r\n", "COM1", 115200,
         kp::PROT_KAVELOPAY, "12    ", "ABC     ", 1, 0},
        {"AckTimeout below the range", "[CONFIG]\r\nAckTimeout=0\r\n", "COM1", 115200, kp::PROT_KAVELOPAY, "000000",
         "00000000", 1, 0},
        {"AckTimeout above the range", "[CONFIG]\r\nAckTimeout=25\r\n", "COM1", 115200, kp::PROT_KAVELOPAY, "000000",
         "00000000", 10, 0},
        {"AckTimeout inside", "[CONFIG]\r\nAckTimeout=5\r\n", "COM1", 115200, kp::PROT_KAVELOPAY, "000000", "00000000",
         5, 0},
        {"the Sivra gate value", "[CONFIG]\r\nSivraAllowed=4725\r\n", "COM1", 115200, kp::PROT_KAVELOPAY, "000000",
         "00000000", 1, 1},
        {"any other gate value", "[CONFIG]\r\nSivraAllowed=4724\r\n", "COM1", 115200, kp::PROT_KAVELOPAY, "000000",
         "00000000", 1, 0},
        {"another section counts for nothing", "[OTHER]\r\nComPort=COM9\r\nSivra=1\r\n", "COM1", 115200,
         kp::PROT_KAVELOPAY, "000000", "00000000", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ini(c.ini);
        auto handler = Create();
        ASSERT_NE(kp::g_pTerminalCom, nullptr);
        // The field holds 49 characters of such text: of the long address, 20 for host and port,
        // the slash, 26 letters and the digits 01 remain.
        EXPECT_EQ(handler->portName, c.port);
        // Speed has no limits: "fast" becomes 0 and -9600 stays negative. The default depends on
        // the protocol, 9600 with Sivra=1 and 115200 otherwise, and a Baudrate in the file beats
        // both.
        EXPECT_EQ(handler->portSpeed, c.speed);
        // Sivra is decisive when present, and IpProt counts without it: Sivra=3 with IpProt=1
        // stays with the own protocol, while IpProt=1 alone gives via ethernet.
        EXPECT_EQ(kp::g_pTerminalCom->GetProtocol(), c.protocol);
        // A BAX has 6 characters and a terminal id 8: "1234567" loses its 7, "12" gains four
        // blanks.
        EXPECT_EQ(kp::g_pTerminalCom->GetBax(), c.bax);
        EXPECT_EQ(kp::g_pTerminalCom->GetTermId(), c.termId);
        // Clamped to the range 1 to 10: 0, -3 and the text "x" give 1, 25 gives 10, and 5 stays.
        EXPECT_EQ(kp::g_pTerminalCom->GetAckTimeout(), c.ackTimeout);
        // A flag, not the number from the file: 4725 gives 1, 4724 gives 0.
        EXPECT_EQ(kp::g_pTerminalCom->sivraAllowed, c.sivraAllowed);
    }
}

// The same number can mean different things by its source. In the file 5 means no log object,
// while in Open it keeps the object and turns the levels off. 7539 in the file gives debug, but in
// Open it gives LOG_WARNING, just as 42 does.
TEST_F(ConfigTest, LogLevelFromTheFileAndFromOpen) {
    struct Case {
        const char* ini;
        int openLevel;  // 0: no open
        bool log;
        int threshold;
    } cases[] = {
        {"Loglevel=1", 0, true, kp::LOG_DEBUG},
        {"Loglevel=2", 0, true, kp::LOG_INFO},
        {"Loglevel=3", 0, true, kp::LOG_WARNING},
        {"Loglevel=4", 0, true, kp::LOG_ERROR},
        {"Loglevel=0", 0, true, kp::LOG_WARNING},
        {"Loglevel=99", 0, true, kp::LOG_WARNING},
        {"Loglevel=-1", 0, true, kp::LOG_WARNING},
        {"Loglevel=verbose", 0, true, kp::LOG_WARNING},
        {"Loglevel=7539", 0, true, kp::LOG_DEBUG},
        {"Loglevel=5", 0, false, -1},
        {"Loglevel=5", 1, false, -1},  // no log object: open changes nothing
        {"Loglevel=4", 1, true, kp::LOG_DEBUG},
        {"Loglevel=1", 4, true, kp::LOG_ERROR},
        {"Loglevel=1", 5, true, kp::LOG_OFF},
        {"Loglevel=1", 7539, true, kp::LOG_WARNING},
        {"Loglevel=1", 42, true, kp::LOG_WARNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + " open " + std::to_string(c.openLevel));
        Ini(std::string("[CONFIG]\r\n") + c.ini + "\r\n");
        // Logs left by the row before would otherwise make the check for absent files fail.
        std::remove((env.Cwd() + "/KaveloPAY.log").c_str());
        std::remove((env.Cwd() + "/KaveloPAYtrans.log").c_str());
        auto handler = Create();
        if (c.openLevel != 0) handler->Open("bad", "", 0, c.openLevel);  // refused, the level stays
        EXPECT_EQ(kp::g_pLog != nullptr, c.log);
        EXPECT_EQ(Threshold(), c.threshold);
        handler.reset();
        if (!c.log) {
            EXPECT_FALSE(ControlTestEnv::Exists(env.Cwd() + "/KaveloPAY.log"));
            EXPECT_FALSE(ControlTestEnv::Exists(env.Cwd() + "/KaveloPAYtrans.log"));
        }
    }
}

TEST_F(ConfigTest, HostTraceStaysOnAfterAnOpenLevel) {
    Ini("[CONFIG]\r\nLoglevel=7539\r\n");
    auto handler = Create();
    ASSERT_NE(kp::g_pLog, nullptr);
    // 4 lifts the threshold to errors, but the host trace that 7539 in the file switched on is not
    // tied to the threshold and must survive.
    handler->Open("bad", "", 0, 4);
    EXPECT_TRUE(kp::g_pLog->IsOn(kp::LOG_HOST));
}

TEST_F(ConfigTest, FlushlogIsRead) {
    Ini("[CONFIG]\r\nFlushlog=1\r\n");
    EXPECT_EQ(Create()->flushLog, 1);
}

TEST_F(ConfigTest, HomeDirectorySourcesInOrder) {
    const std::string user = env.MakeDir("user");
    const std::string machine = env.MakeDir("machine");
    const std::string fromEnv = env.MakeDir("env");
    // Each file names its own directory as the port, so portName later tells which of the four
    // files was read.
    for (const std::string& dir : {user, machine, fromEnv, env.Cwd()})
        ControlTestEnv::WriteFile(dir + "/KaveloPAY.ini", "[CONFIG]\r\nComPort=" + dir + "\r\n");

    struct Case {
        const char* name;
        const char* userValue;     // nullptr: no key
        const char* machineValue;  // nullptr: no key
        const char* environment;   // nullptr: unset
        std::string want;
    } cases[] = {
        {"current user first", "user", "machine", "env", user},
        {"an empty current-user value falls through", "", "machine", "env", machine},
        {"local machine before the environment", nullptr, "machine", "env", machine},
        {"an empty machine value leaves the environment", nullptr, "", "env", fromEnv},
        {"environment without registry", nullptr, nullptr, "env", fromEnv},
        {"current directory at last", nullptr, nullptr, nullptr, env.Cwd()},
        {"an empty variable is no home", nullptr, nullptr, "", env.Cwd()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both registry files are emptied first: they keep the values of the row before, and
        // creating a handler adds an empty machine value by itself, which would blur "no key" and
        // "empty value".
        ControlTestEnv::WriteFile(env.Root() + "/registry/HKEY_CURRENT_USER.reg", "");
        ControlTestEnv::WriteFile(env.Root() + "/registry/HKEY_LOCAL_MACHINE.reg", "");
        auto full = [&](const char* v) { return std::string(v).empty() ? std::string() : env.Root() + "/" + v; };
        // A null pointer leaves the key out, while "" writes one without text. Both must lead on
        // to the next source.
        if (c.userValue) {
            ASSERT_TRUE(ControlTestEnv::SetRegistryHomeDir(false, full(c.userValue)));
        }
        if (c.machineValue) {
            ASSERT_TRUE(ControlTestEnv::SetRegistryHomeDir(true, full(c.machineValue)));
        }
        if (c.environment)
            ::setenv("KaveloPayocx", full(c.environment).c_str(), 1);
        else
            ::unsetenv("KaveloPayocx");
        auto handler = Create();
        EXPECT_EQ(handler->portName, c.want);
        // With the current directory as the source, homeDir stays empty and the paths are
        // relative, so a comparison with the directory's name would fail.
        if (c.want != env.Cwd()) {
            EXPECT_EQ(handler->homeDir, c.want);
            EXPECT_EQ(handler->IniPath(), c.want + "/KaveloPAY.ini");
            ASSERT_NE(kp::g_pLog, nullptr);
            EXPECT_EQ(kp::g_pLog->MainPath(), c.want + "/KaveloPAY.log");
        }
    }
}

TEST_F(ConfigTest, MachineKeyIsCreatedWithAnEmptyValue) {
    auto handler = Create();
    std::string value = "x";
    EXPECT_TRUE(ControlTestEnv::GetRegistryHomeDir(true, value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(ControlTestEnv::GetRegistryHomeDir(false, value)) << "the current user's key is never created";
}

TEST_F(ConfigTest, OverlongHomeDirectoriesAreIgnored) {
    // 199 characters is the longest home directory; a longer variable is
    // ignored, and one that leaves no room for the file name is dropped.
    const std::string tooLong(200, 'd');
    ::setenv("KaveloPayocx", tooLong.c_str(), 1);
    EXPECT_EQ(Create()->homeDir, "");
    // The slash and 198 letters make 199. With the 14 characters of "/KaveloPAY.ini" the INI path
    // runs to 213 and must come out whole.
    const std::string longest = "/" + std::string(198, 'd');
    ::setenv("KaveloPayocx", longest.c_str(), 1);
    auto handler = Create();
    EXPECT_EQ(handler->homeDir, longest);
    EXPECT_EQ(handler->IniPath(), longest + "/KaveloPAY.ini");
    // The current user's value ranks above the environment. Its 199 characters take 200 bytes with
    // the terminating zero, so it is passed over and the variable, still set, decides.
    ASSERT_TRUE(ControlTestEnv::SetRegistryHomeDir(false, std::string(199, 'r')));
    handler.reset();
    EXPECT_EQ(Create()->homeDir, longest) << "a registry value of 200 bytes is not used";
}

TEST_F(ConfigTest, OverridesOfOpenStayForLaterOpens) {
    Ini("[CONFIG]\r\nComPort=COM2\r\nBaudrate=19200\r\n");
    auto handler = Create();
    // Refused for its version, after the overrides took effect.
    EXPECT_EQ(handler->Open("bad", "", 0, 0), kp::ERR_BAD_VERSION);
    EXPECT_EQ(handler->portName, "COM2");
    EXPECT_EQ(handler->portSpeed, 19200);
    // An empty port or a speed of 0 means "not given" and keeps the value in force, be it from the
    // file or from an earlier call. Here the port becomes COM3 and 19200 stays; the next call
    // changes the speed alone.
    EXPECT_EQ(handler->Open("bad", "COM3", 0, 0), kp::ERR_BAD_VERSION);
    EXPECT_EQ(handler->portName, "COM3");
    EXPECT_EQ(handler->portSpeed, 19200);
    EXPECT_EQ(handler->Open("bad", "", 57600, 0), kp::ERR_BAD_VERSION);
    EXPECT_EQ(handler->portName, "COM3");
    EXPECT_EQ(handler->portSpeed, 57600);
    EXPECT_EQ(handler->Open("bad", std::string(60, 'p').c_str(), 0, 0), kp::ERR_BAD_VERSION);
    EXPECT_EQ(handler->portName, std::string(49, 'p'));
    EXPECT_EQ(handler->Close(), kp::ERR_OK);
    EXPECT_EQ(ControlTestEnv::ReadFile(env.Cwd() + "/KaveloPAY.ini"), "[CONFIG]\r\nComPort=COM2\r\nBaudrate=19200\r\n")
        << "overrides are never written to the file";
}

TEST_F(ConfigTest, SetOptConfigBeforeOpen) {
    struct Case {
        // Passed to SetOptConfig one after another. 2 selects Sivra, 4 via ethernet, 1 the
        // terminal header and 8 the split signature. In 6 both protocol bits are set and Sivra
        // wins. 0x7FFFFFF0 has the four low bits clear, so nothing changes.
        std::vector<int> bitmaps;
        int baudrate;  // of the open that follows
        int protocol;
        int speed;
        int header;
        int split;
    } cases[] = {
        {{2}, 0, kp::PROT_SIVRA, 9600, 0, 0},
        {{2}, 38400, kp::PROT_SIVRA, 38400, 0, 0},
        {{6}, 0, kp::PROT_SIVRA, 9600, 0, 0},
        {{4}, 0, kp::PROT_VIA_ETHERNET, 115200, 0, 0},
        {{1, 0}, 0, kp::PROT_KAVELOPAY, 115200, 1, 0},
        {{8}, 0, kp::PROT_KAVELOPAY, 115200, 0, 1},
        {{0x7FFFFFF0}, 0, kp::PROT_KAVELOPAY, 115200, 0, 0},
    };
    for (const Case& c : cases) {
        auto handler = Create();
        // Options stay set across calls: after 1, a call with 0 leaves the header on.
        for (int bitmap : c.bitmaps) handler->SetOptConfig(bitmap);
        handler->Open("bad", "", c.baudrate, 0);
        EXPECT_EQ(kp::g_pTerminalCom->GetProtocol(), c.protocol);
        EXPECT_EQ(handler->portSpeed, c.speed);
        EXPECT_EQ(kp::g_pTerminalCom->optTerminalHeader.load(), c.header);
        EXPECT_EQ(kp::g_pTerminalCom->optSplitSignature.load(), c.split);
    }
}

TEST_F(ConfigTest, WriteTermIdOnlyIntoAnExistingFile) {
    auto handler = Create();
    handler->WriteTermId("12345678");
    EXPECT_FALSE(ControlTestEnv::Exists(env.Cwd() + "/KaveloPAY.ini")) << "no file is created";

    const std::string before = "; till 4\r\n[CONFIG]\r\nComPort=COM2\r\nTermId=00000000\r\nBAX=123456\r\n";
    Ini(before);
    handler->WriteTermId("87654321");
    EXPECT_EQ(ControlTestEnv::ReadFile(env.Cwd() + "/KaveloPAY.ini"),
              "; till 4\r\n[CONFIG]\r\nComPort=COM2\r\nTermId=87654321\r\nBAX=123456\r\n");

    // Anything but 8 printable characters is never written.
    Ini(before);
    // Several of these have the right length and fail on content: a blank, a tab, a line break
    // that would start a new section, a byte beyond ASCII. The last literal is split because a hex
    // escape takes in as many hex digits as follow, here 2345678.
    for (const char* bad : {"1234567", "123456789", "1234 678", "1234\r\n[X", "12345\t78", "", "\xC6" "2345678"})
        handler->WriteTermId(bad);
    handler->WriteTermId(nullptr);
    EXPECT_EQ(ControlTestEnv::ReadFile(env.Cwd() + "/KaveloPAY.ini"), before);
}

TEST_F(ConfigTest, WriteTermIdIntoAWritableFileInAFolderTheUserMayNotWrite) {
    // A till set up by an administrator: the file is the cashier's to
    // change, its folder is not. As root the child becomes "nobody".
    const std::string ini = env.Cwd() + "/KaveloPAY.ini";
    const std::string before = "; till 4\r\n[CONFIG]\r\nComPort=COM2\r\nTermId=00000000\r\nBAX=123456\r\n";
    Ini(before);
    ASSERT_EQ(::chmod(ini.c_str(), 0666), 0);
    auto handler = Create();
    ASSERT_EQ(::chmod(env.Cwd().c_str(), 0555), 0);
    CApiHandler* h = handler.get();
    EXPECT_EQ(kp::test::RunInChild(
                  [h] {
                      h->WriteTermId("87654321");
                      return std::string();
                  },
                  true),
              "");
    ASSERT_EQ(::chmod(env.Cwd().c_str(), 0755), 0);
    EXPECT_EQ(ControlTestEnv::ReadFile(ini),
              "; till 4\r\n[CONFIG]\r\nComPort=COM2\r\nTermId=87654321\r\nBAX=123456\r\n");
}

TEST_F(ConfigTest, AByteOrderMarkBeforeTheFirstSectionIsNoPartOfIt) {
    const std::string ini = env.Cwd() + "/KaveloPAY.ini";
    Ini("\xEF\xBB\xBF[CONFIG]\r\nComPort=COM2\r\nTermId=12345678\r\nBAX=123456\r\n");
    auto handler = Create();
    EXPECT_EQ(handler->portName, "COM2");
    EXPECT_EQ(kp::g_pTerminalCom->GetTermId(), "12345678");
    EXPECT_EQ(kp::g_pTerminalCom->GetBax(), "123456");
    handler->WriteTermId("87654321");
    EXPECT_EQ(ControlTestEnv::ReadFile(ini),
              "\xEF\xBB\xBF[CONFIG]\r\nComPort=COM2\r\nTermId=87654321\r\nBAX=123456\r\n");
}

TEST_F(ConfigTest, ADevicePathMayBeAsLongAsAPath) {
    // Names under /dev/serial/by-id/ run to 90 characters; COM names and
    // addresses keep the field's 49.
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string longest = "/" + std::string(kp::platform::kMaxSerialDevicePath - 1, 'd');
    Ini("[CONFIG]\r\nComPort=" + byId + "\r\n");
    auto handler = Create();
    EXPECT_EQ(handler->portName, byId);
    EXPECT_EQ(handler->Open("bad", longest.c_str(), 0, 0), kp::ERR_BAD_VERSION);
    EXPECT_EQ(handler->portName.size(), longest.size());
    EXPECT_TRUE(handler->portName == longest);
    EXPECT_EQ(handler->Open("bad", (longest + "xyz").c_str(), 0, 0), kp::ERR_BAD_VERSION);
    EXPECT_EQ(handler->portName.size(), longest.size()) << "cut at the system's path limit";
    EXPECT_TRUE(handler->portName == longest);
    // A COM name of 64 characters keeps "COM1" and 45 more, 49 in total; the longer limit is for
    // paths.
    EXPECT_EQ(handler->Open("bad", ("COM1" + std::string(60, '1')).c_str(), 0, 0), kp::ERR_BAD_VERSION);
    EXPECT_EQ(handler->portName, "COM1" + std::string(45, '1'));
}

// The main log in the current directory, or "" when there is none.
std::string MainLog() {
    std::error_code ec;
    return std::filesystem::is_regular_file("KaveloPAY.log", ec) ? ControlTestEnv::ReadFile("KaveloPAY.log") : "";
}

// What a control made on an unreadable INI file in the current directory
// must show; empty when all holds. Runs in a child: creation there hangs,
// grows or ends the process when the file is read as it should not be.
std::string CheckCreationWithUnreadableIni(const std::string& reason) {
    // Problems come back as text, which the parent compares with "". Later checks are skipped once
    // a failure is noted, so the first one is reported and no missing engine object is touched.
    void* object = nullptr;
    if (CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object) != kp::S_OK) return "not created";
    auto* api = static_cast<kp::IKaveloPayApi*>(object);
    std::string failure;
    if (!g_pApiHandler || !kp::g_pTerminalCom || !kp::g_pHostCom || !kp::g_pLog) failure = "engine objects missing";
    // Two of the files that the callers prepare name COM9, so that port here would show that the
    // file was used after all.
    if (failure.empty() && (g_pApiHandler->portName != "COM1" || g_pApiHandler->portSpeed != 115200))
        failure = "not the defaults: " + g_pApiHandler->portName;
    // The control works: kpOpen refuses the version, kpClose succeeds.
    std::int32_t r = -1;
    if (failure.empty() && (api->kpOpen("bad", "", 0, 0, &r) != kp::S_OK || r != kp::ERR_BAD_VERSION))
        failure = "kpOpen gave " + std::to_string(r);
    if (failure.empty() && (api->kpClose(&r) != kp::S_OK || r != kp::ERR_OK)) failure = "kpClose gave " + std::to_string(r);
    // The engine hands a new terminal id to the handler on its protocol thread.
    if (failure.empty()) g_pApiHandler->WriteTermId("12345678");
    api->Release();
    const std::string log = MainLog();
    const std::string warning = "WARNING Configuration file ./KaveloPAY.ini not read (" + reason + "), defaults used";
    if (failure.empty() && log.find(warning) == std::string::npos) failure = "no warning in: " + log;
    // WriteTermId must give a warning of its own, with the same reason but another ending; the one
    // from creation does not count for it.
    const std::string termIdWarning = "WARNING Configuration file ./KaveloPAY.ini not read (" + reason + "), TermId not written";
    if (failure.empty() && log.find(termIdWarning) == std::string::npos) failure = "no TermId warning in: " + log;
    return failure;
}

TEST_F(ConfigTest, AnIniFileThatCannotBeReadCountsAsMissingWithAWarning) {
    const std::string ini = env.Cwd() + "/KaveloPAY.ini";
    const struct {
        const char* name;
        std::function<bool()> make;
        const char* reason;
    } cases[] = {
        {"folder", [&] { return ::mkdir(ini.c_str(), 0755) == 0; }, "Is a directory"},
        {"FIFO", [&] { return ::mkfifo(ini.c_str(), 0644) == 0; }, "not a regular file"},
        {"link to /dev/zero", [&] { return ::symlink("/dev/zero", ini.c_str()) == 0; }, "not a regular file"},
        {"larger than any configuration",
         [&] {
             // 2 << 20 is 2097152, twice the limit of 1048576. The valid start with COM9 shows
             // whether a part of the file gets used.
             ControlTestEnv::WriteFile(ini, "[CONFIG]\r\nComPort=COM9\r\n" + std::string(2 << 20, ';'));
             return true;
         },
         "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before left a folder, FIFO or link here. remove_all takes away the link itself,
        // not its target.
        std::filesystem::remove_all(ini);
        // The FIFO and the link share one reason text, so a log left over from the first could
        // satisfy the search for the second.
        std::filesystem::remove(env.Cwd() + "/KaveloPAY.log");
        ASSERT_TRUE(c.make());
        EXPECT_EQ(kp::test::RunInChild([&] { return CheckCreationWithUnreadableIni(c.reason); }, false), "");
    }
    struct stat st {};
    EXPECT_TRUE(::stat(ini.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > (2 << 20)) << "left as it was";
}

TEST_F(ConfigTest, AnIniFileTheUserMayNotReadGivesAWarning) {
    const std::string before = "[CONFIG]\r\nComPort=COM9\r\n";
    Ini(before);
    // Mode 0 does not keep root from reading, so the outcome depends on the user that the child
    // process runs as.
    ASSERT_EQ(::chmod((env.Cwd() + "/KaveloPAY.ini").c_str(), 0), 0);
    // The log is made by the user the child runs as.
    ASSERT_EQ(::chmod(env.Cwd().c_str(), 0777), 0);
    EXPECT_EQ(kp::test::RunInChild([] { return CheckCreationWithUnreadableIni("Permission denied"); }, true), "");
    // Reading rights are given back first, since the comparison below reads the file in this
    // process.
    ASSERT_EQ(::chmod((env.Cwd() + "/KaveloPAY.ini").c_str(), 0644), 0);
    EXPECT_EQ(ControlTestEnv::ReadFile(env.Cwd() + "/KaveloPAY.ini"), before);
}

// Creation, kpOpen and kpClose with a log file that is a FIFO; empty when
// all holds. In a child: before the mend the first open of the log waited
// for a reader for ever.
std::string CheckLogFifoBlocksNothing(const std::string& fifo) {
    void* object = nullptr;
    if (CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object) != kp::S_OK) return "not created";
    auto* api = static_cast<kp::IKaveloPayApi*>(object);
    std::string failure;
    if (!kp::g_pLog) failure = "no log object";
    std::int32_t r = -1;
    if (failure.empty() && (api->kpOpen("tester", "/nonexistent/port", 9600, 0, &r) != kp::S_OK ||
                            r != kp::ERR_PORT_NOT_FOUND))
        failure = "kpOpen gave " + std::to_string(r);
    if (failure.empty() && (api->kpClose(&r) != kp::S_OK || r != kp::ERR_OK)) failure = "kpClose gave " + std::to_string(r);
    api->Release();
    struct stat st {};
    if (failure.empty() && (::stat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))) failure = "the FIFO is gone";
    return failure;
}

TEST_F(ConfigTest, ALogFileThatIsAFifoBlocksNeitherCreationNorOpen) {
    for (const char* name : {"KaveloPAY.log", "KaveloPAYtrans.log"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove(env.Cwd() + "/KaveloPAY.log");
        std::filesystem::remove(env.Cwd() + "/KaveloPAYtrans.log");
        const std::string fifo = env.Cwd() + "/" + name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        EXPECT_EQ(kp::test::RunInChild([&] { return CheckLogFifoBlocksNothing(fifo); }, false, 10), "");
    }
}

TEST_F(ConfigTest, VersionTextForTheLogAndTheTerminal) {
    EXPECT_EQ(GetControlVersion(), "") << "no control";
    void* object = nullptr;
    ASSERT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
    auto* api = static_cast<kp::IKaveloPayApi*>(object);
    ASSERT_NE(g_pPayApi, nullptr);
    EXPECT_STREQ(g_pPayApi->versionText, "0.0.0") << "nothing registered";
    EXPECT_EQ(GetControlVersion(), "99.0.0");
    std::snprintf(g_pPayApi->versionText, sizeof g_pPayApi->versionText, "1.8.15");
    EXPECT_EQ(GetControlVersion(), "1.8.15");
    std::snprintf(g_pPayApi->versionText, sizeof g_pPayApi->versionText, "0.0.0.1");
    EXPECT_EQ(GetControlVersion(), "0.0.0.1");
    // snprintf stops at the field's size and ends the text with a zero; of the 40 digits 19 come
    // out.
    std::snprintf(g_pPayApi->versionText, sizeof g_pPayApi->versionText, "%s", std::string(40, '7').c_str());
    EXPECT_EQ(GetControlVersion(), std::string(19, '7'));
    api->Release();
    EXPECT_EQ(g_pPayApi, nullptr);
    EXPECT_EQ(g_pApiHandler, nullptr);
}

}  // namespace
