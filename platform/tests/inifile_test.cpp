#include "platform/IniFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/ChildCheck.h"

using kp::platform::GetPrivateProfileInt;
using kp::platform::GetPrivateProfileString;
using kp::platform::WritePrivateProfileString;

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// In a child: mounts made from here on are its own.
bool PrivateMounts() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// In a child: the kernel cuts a write at limit bytes of file and fails the
// rest, as a full disk does.
bool LimitFileSize(rlim_t limit) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    if (::getrlimit(RLIMIT_FSIZE, &r) != 0) return false;
    r.rlim_cur = limit == RLIM_INFINITY ? r.rlim_max : limit;
    return ::setrlimit(RLIMIT_FSIZE, &r) == 0;
}

// In a child: fills the file system holding path until it takes no more.
bool Fill(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    for (int i = 0; i < 4096 && ::write(fd, block.data(), block.size()) > 0; ++i) {
    }
    return ::close(fd) == 0;
}

// Each test starts with a new, empty directory; test.ini does not exist until Put or a write
// creates it.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kp_inifile_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/test.ini";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Opening truncates the file, so a later Put in the same test replaces the earlier bytes, and
    // binary mode keeps the line ends as given.
    void Put(const std::string& bytes) {
        std::ofstream out(path_, std::ios::binary);
        out << bytes;
    }
    std::string Bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string dir_;
    std::string path_;
};

TEST_F(IniFileTest, ReadsStringsByTheProfileRules) {
    // The wanted section has blanks inside and outside its brackets and is repeated further down
    // as [CONFIG]. The ComPort under [other] comes first in the file, to show that a key outside
    // the section asked for is passed over.
    Put("; comment line\r\n"
        "[other]\r\n"
        "ComPort=wrong\r\n"
        "  [ Config ]  \r\n"
        "  comport  =   COM3   \r\n"
        "ComPort=second\r\n"
        "Quoted=\"  spaced  \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "Empty=\r\n"
        "Eq=a=b\r\n"
        "NoEquals\r\n"
        "[CONFIG]\r\n"
        "Later=in second copy\r\n");
    // size counts a closing NUL as a C buffer would: COM3 with size 4 comes back as COM and with
    // size 1 as nothing. Size 0 has to give nothing too, and must not wrap round to a huge length
    // when 1 is taken off.
    struct Case {
        const char* key;
        const char* def;
        std::size_t size;
        const char* want;
    } cases[] = {
        {"ComPort", "COM1", 50, "COM3"},          // case-free names, blanks trimmed, first key wins
        {"COMPORT", "COM1", 4, "COM"},            // cut to size - 1
        {"ComPort", "COM1", 1, ""},
        {"ComPort", "COM1", 0, ""},
        {"Quoted", "", 50, "  spaced  "},         // a quoted value keeps its inner blanks
        {"Single", "", 50, "x"},
        {"Half", "", 50, "\"open"},               // unmatched quote stays
        {"Empty", "dflt", 50, ""},                // present but empty: not the default
        {"Eq", "", 50, "a=b"},                    // only the first '=' separates
        {"NoEquals", "dflt", 50, "dflt"},         // a line without '=' is no key
        {"Later", "dflt", 50, "dflt"},            // only the first matching section is read
        {"Missing", "dflt  ", 50, "dflt"},        // the default loses trailing blanks
        {"Missing", "000000", 4, "000"},          // and is cut like a value
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPrivateProfileString("CONFIG", c.key, c.def, c.size, path_), c.want) << c.key << "/" << c.size;
    EXPECT_EQ(GetPrivateProfileString("nosuch", "ComPort", "COM1", 50, path_), "COM1");
    EXPECT_EQ(GetPrivateProfileString("CONFIG", "ComPort", "COM1", 50, dir_ + "/absent.ini"), "COM1");
}

TEST_F(IniFileTest, ReadsLinesEndedByLfAndAFinalLineWithoutEnd) {
    Put("[CONFIG]\nA=1\nB=two");
    EXPECT_EQ(GetPrivateProfileString("CONFIG", "A", "", 50, path_), "1");
    EXPECT_EQ(GetPrivateProfileString("CONFIG", "B", "", 50, path_), "two");
}

TEST_F(IniFileTest, ParsesIntegersLikeTheProfileIntFunction) {
    // Parsing skips blanks, takes a sign and a base prefix, and stops at the first character that
    // is no digit of that base: 12abc gives 12 and 0x alone gives 0. 0o17 is 8 + 7 = 15 and 0b101
    // is 4 + 1 = 5, while 09 is decimal, as a bare leading zero does not mean octal. Just the low
    // 32 bits are kept, as a signed number: 4294967295 becomes -1 and 4294967296 becomes 0.
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {"115200", 115200}, {"  42  ", 42},      {"+7", 7},          {"-5", -5},
        {"12abc", 12},      {"abc", 0},          {"0x1F", 31},       {"0XfF", 255},
        {"0o17", 15},       {"0b101", 5},        {"0x", 0},          {"09", 9},
        {"-0x10", -16},     {"4294967295", -1},  {"4294967296", 0},  {"\"25\"", 25},
    };
    for (const auto& c : cases) {
        Put(std::string("[CONFIG]\r\nN=") + c.text + "\r\n");
        EXPECT_EQ(GetPrivateProfileInt("config", "n", 99, path_), c.want) << c.text;
    }
    // Only the first 29 characters are read.
    Put("[CONFIG]\r\nN=" + std::string(29, '0') + "1234\r\n");
    // The 29 zeros use up the whole allowance, so the 1234 behind them is not seen.
    EXPECT_EQ(GetPrivateProfileInt("CONFIG", "N", 99, path_), 0);
    Put("[CONFIG]\r\nN=" + std::string(28, '0') + "1234\r\n");
    // With 28 zeros one more character fits, the 1, so the result is 1 and not 1234.
    EXPECT_EQ(GetPrivateProfileInt("CONFIG", "N", 99, path_), 1);
    Put("[CONFIG]\r\nN=\r\n");
    EXPECT_EQ(GetPrivateProfileInt("CONFIG", "N", 99, path_), 99) << "empty value gives the default";
    EXPECT_EQ(GetPrivateProfileInt("CONFIG", "Missing", -3, path_), -3);
    EXPECT_EQ(GetPrivateProfileInt("CONFIG", "N", 7, dir_ + "/absent.ini"), 7);
}

TEST_F(IniFileTest, WriteReplacesOnlyItsOwnLine) {
    // The old termid line is found in spite of its case and indent and is rewritten whole with the
    // caller's spelling. The ComPort line keeps its odd blanks, and the TermId under [Other] is
    // left alone.
    const std::string before = "; settings\r\n"
                               "[CONFIG]\r\n"
                               "ComPort = COM2 \r\n"
                               "  termid=11111111\r\n"
                               "Baudrate=9600\r\n"
                               "\r\n"
                               "[Other]\r\n"
                               "TermId=keep\r\n";
    Put(before);
    ASSERT_TRUE(WritePrivateProfileString("CONFIG", "TermId", "12345678", path_));
    const std::string want = "; settings\r\n"
                             "[CONFIG]\r\n"
                             "ComPort = COM2 \r\n"
                             "TermId=12345678\r\n"
                             "Baudrate=9600\r\n"
                             "\r\n"
                             "[Other]\r\n"
                             "TermId=keep\r\n";
    EXPECT_EQ(Bytes(), want);
    EXPECT_EQ(GetPrivateProfileString("CONFIG", "TermId", "", 9, path_), "12345678");
}

TEST_F(IniFileTest, WriteAddsKeysAndSectionsInTheFilesOwnLineEnds) {
    // Added lines take over the line end the file already uses, and an empty file gets CR LF. A
    // key goes behind the last key of its section, ahead of a blank line. If the file's last line
    // had no line end, a key added there has none either, while a new section is written with its
    // lines ended.
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    } cases[] = {
        {"key after the section's last key, before the blank line",
         "[CONFIG]\nA=1\n\n[X]\nB=2\n", "[CONFIG]\nA=1\nTermId=87654321\n\n[X]\nB=2\n"},
        {"key into an empty section", "[CONFIG]\r\n[X]\r\n", "[CONFIG]\r\nTermId=87654321\r\n[X]\r\n"},
        {"key after a last line without a line end", "[CONFIG]\nA=1", "[CONFIG]\nA=1\nTermId=87654321"},
        {"new section at the end", "[X]\nB=2\n", "[X]\nB=2\n[CONFIG]\nTermId=87654321\n"},
        {"new section after a last line without a line end", "[X]\r\nB=2",
         "[X]\r\nB=2\r\n[CONFIG]\r\nTermId=87654321\r\n"},
        {"empty file", "", "[CONFIG]\r\nTermId=87654321\r\n"},
        // A lone CR ends no line for the reader: the new line goes in front
        // of it, and the line before keeps its value.
        {"key after a last line ended by a lone CR", "[CONFIG]\r\nA=1\r", "[CONFIG]\r\nA=1\r\nTermId=87654321\r"},
        {"the same in a file of LF lines", "[CONFIG]\nA=1\r", "[CONFIG]\nA=1\nTermId=87654321\r"},
        {"key after a lone section line ended by a CR", "[CONFIG]\r", "[CONFIG]\r\nTermId=87654321\r"},
        {"new section after a last line ended by a lone CR", "[X]\r\nB=2\r",
         "[X]\r\nB=2\r\n[CONFIG]\r\nTermId=87654321\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.before);
        ASSERT_TRUE(WritePrivateProfileString("CONFIG", "TermId", "87654321", path_));
        EXPECT_EQ(Bytes(), c.after);
        EXPECT_EQ(GetPrivateProfileString("CONFIG", "TermId", "", 50, path_), "87654321");
        // The key that was there before must keep its value. A new line put behind the lone CR
        // would have run on in the line of A and become part of its value.
        if (std::string(c.before).find("A=1") != std::string::npos) {
            EXPECT_EQ(GetPrivateProfileString("CONFIG", "A", "", 50, path_), "1");
        }
    }
}

TEST_F(IniFileTest, WriteCreatesAMissingFileAndKeepsTheFileMode) {
    ASSERT_TRUE(WritePrivateProfileString("CONFIG", "TermId", "1", path_));
    EXPECT_EQ(Bytes(), "[CONFIG]\r\nTermId=1\r\n");
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    ASSERT_TRUE(WritePrivateProfileString("CONFIG", "TermId", "2", path_));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The second write must not widen 0600 to the mode a newly created file would usually get.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(IniFileTest, WriteThroughALinkReplacesTheFileItNames) {
    Put("[CONFIG]\nTermId=1\n");
    const std::string link = dir_ + "/link.ini";
    ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
    ASSERT_TRUE(WritePrivateProfileString("CONFIG", "TermId", "2", link));
    struct stat st {};
    // lstat looks at the link itself. Replacing the file under the name given would put a regular
    // file where the link was and leave the real settings unchanged.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Bytes(), "[CONFIG]\nTermId=2\n");
}

TEST_F(IniFileTest, WriteRefusesLineBreaksNulAndBadNames) {
    const std::string before = "[CONFIG]\r\nTermId=11111111\r\n";
    Put(before);
    // The length is given because the text has a NUL inside and would otherwise end at 12. The
    // blank after \0 keeps the digits 34 from being read as part of the octal escape.
    const std::string nul("12\0 34", 6);
    // A line break in a name or value would start a line of its own, here even a section [Evil].
    // An = in a key would move the point where key and value part, and a key starting with [ or ;
    // would read as a section or a comment. A lone CR is refused too, although the reader does not
    // end a line there.
    struct Case {
        std::string section, key, value;
    } cases[] = {
        {"CONFIG", "TermId", "1234\r\n[Evil]"},
        {"CONFIG", "TermId", "1234\nX=1"},
        {"CONFIG", "TermId", "12\r34"},
        {"CONFIG", "TermId", nul},
        {"CONFIG", "Term\nId", "1"},
        {"CON\nFIG", "TermId", "1"},
        {"CONFIG", "", "1"},
        {"", "TermId", "1"},
        {"CONFIG", "A=B", "1"},
        {"CONFIG", "[X]", "1"},
        {"CONFIG", ";c", "1"},
        {"CON]FIG", "TermId", "1"},
    };
    for (const auto& c : cases) EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, path_));
    EXPECT_EQ(Bytes(), before);
}

TEST_F(IniFileTest, FilesThatCannotBeReadCountAsMissingAndAreNeverWritten) {
    ASSERT_EQ(::mkdir((dir_ + "/folder.ini").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir_ + "/fifo.ini").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir_ + "/zero.ini").c_str()), 0);
    {
        // The enclosing block closes the stream, so all bytes are in the file before it is read.
        std::ofstream big(dir_ + "/big.ini", std::ios::binary);
        big << "[CONFIG]\r\nComPort=COM9\r\n" << std::string(kp::platform::kMaxProfileFileSize, ';');
    }
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"folder.ini", "Is a directory"},
        {"fifo.ini", "not a regular file"},
        {"zero.ini", "not a regular file"},
        {"big.ini", "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_ + "/" + c.name;
        // In a child: a read that blocks or grows without end fails there.
        const std::string failure = kp::test::RunInChild(
            [&] {
                std::string reason;
                if (kp::platform::CheckPrivateProfileFile(file, &reason) != kp::platform::ProfileFileState::Unreadable)
                    return std::string("not found unreadable");
                if (reason != c.reason) return "reason " + reason;
                // For reading, such a file is like a missing one, and the default is used. For
                // writing it is not: a missing file would be created, but here that would lose
                // what the file holds, so the write has to fail.
                if (GetPrivateProfileString("CONFIG", "ComPort", "COM1", 50, file) != "COM1") return std::string("not the default");
                if (GetPrivateProfileInt("CONFIG", "Baudrate", 9600, file) != 9600) return std::string("not the default number");
                if (WritePrivateProfileString("CONFIG", "TermId", "1", file)) return std::string("written");
                return std::string();
            },
            false, 10);
        EXPECT_EQ(failure, "");
    }
    // The refused writes must not have replaced anything: each entry still has its type, the link
    // is still a link, and the large file has its old size.
    struct stat st {};
    EXPECT_TRUE(::stat((dir_ + "/folder.ini").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(::stat((dir_ + "/fifo.ini").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(::lstat((dir_ + "/zero.ini").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/big.ini"), kp::platform::kMaxProfileFileSize + 24);

    // The reason is filled in for an unreadable file; for Missing and Readable the caller's text
    // stays as it was.
    std::string reason = "untouched";
    EXPECT_EQ(kp::platform::CheckPrivateProfileFile(dir_ + "/absent.ini", &reason),
              kp::platform::ProfileFileState::Missing);
    Put("[CONFIG]\r\n");
    EXPECT_EQ(kp::platform::CheckPrivateProfileFile(path_, &reason), kp::platform::ProfileFileState::Readable);
    EXPECT_EQ(reason, "untouched");
}

TEST_F(IniFileTest, AFileTheUserMayNotReadIsUnreadableWithItsReason) {
    const std::string before = "[CONFIG]\r\nComPort=COM9\r\n";
    Put(before);
    ASSERT_EQ(::chmod(path_.c_str(), 0), 0);
    // The directory is writable for others as well. Replacing a file needs rights on its directory
    // and not on the file, so a refused write here is due to the unreadable file and not to the
    // folder.
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    const std::string file = path_;
    EXPECT_EQ(kp::test::RunInChild(
                  [&file] {
                      std::string reason;
                      if (kp::platform::CheckPrivateProfileFile(file, &reason) !=
                          kp::platform::ProfileFileState::Unreadable)
                          return std::string("not found unreadable");
                      if (reason != "Permission denied") return "reason " + reason;
                      if (GetPrivateProfileString("CONFIG", "ComPort", "COM1", 50, file) != "COM1")
                          return std::string("not the default");
                      if (WritePrivateProfileString("CONFIG", "TermId", "1", file)) return std::string("written");
                      return std::string();
                  },
                  true),
              "");
    // Without root rights even the owner cannot read a file of mode 0, so the mode is given back
    // before Bytes looks at it.
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    EXPECT_EQ(Bytes(), before);
}

TEST_F(IniFileTest, ValuesWithBlanksOrQuotesAtTheirEdgesReadBackAsWritten) {
    struct Case {
        std::string value;
        std::string line;  // as it stands in the file
    } const cases[] = {
        {"Kiosken", "K=Kiosken"},
        {"   Kiosken p\xE5 hj\xF8rnet  ", "K=\"   Kiosken p\xE5 hj\xF8rnet  \""},
        {"  lead", "K=\"  lead\""},
        {"trail ", "K=\"trail \""},
        {"\ttab", "K=\"\ttab\""},
        {" ", "K=\" \""},
        {"\"Velkommen\"", "K=\"\"Velkommen\"\""},
        {"'x'", "K=\"'x'\""},
        {"\"", "K=\"\"\""},
        {"open\"", "K=\"open\"\""},
        {"'half", "K=\"'half\""},
        {"in \"the\" middle", "K=in \"the\" middle"},
        {"", "K="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Put("[CONFIG]\r\nA=1\r\nK=old\r\n");
        ASSERT_TRUE(WritePrivateProfileString("CONFIG", "K", c.value, path_));
        EXPECT_EQ(Bytes(), "[CONFIG]\r\nA=1\r\n" + c.line + "\r\n");
        EXPECT_EQ(GetPrivateProfileString("CONFIG", "K", "dflt", 255, path_), c.value);
    }
}

TEST_F(IniFileTest, AByteOrderMarkAtTheStartIsSkippedAndKept) {
    const std::string bom = "\xEF\xBB\xBF";
    Put(bom + "[CONFIG]\r\nComPort=COM3\r\nTermId=11111111\r\n");
    EXPECT_EQ(GetPrivateProfileString("CONFIG", "ComPort", "COM1", 50, path_), "COM3");
    EXPECT_EQ(GetPrivateProfileInt("CONFIG", "TermId", 0, path_), 11111111);
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } const cases[] = {
        {"key replaced", bom + "[CONFIG]\r\nComPort=COM3\r\nTermId=11111111\r\n",
         bom + "[CONFIG]\r\nComPort=COM3\r\nTermId=87654321\r\n"},
        {"key added", bom + "[CONFIG]\nComPort=COM3\n", bom + "[CONFIG]\nComPort=COM3\nTermId=87654321\n"},
        {"section added", bom + "[X]\nB=2\n", bom + "[X]\nB=2\n[CONFIG]\nTermId=87654321\n"},
        {"nothing but the mark", bom, bom + "[CONFIG]\r\nTermId=87654321\r\n"},
        // Only at the very start is it a mark.
        {"further on it is text", "[X]\r\n" + bom + "[CONFIG]\r\nTermId=1\r\n",
         "[X]\r\n" + bom + "[CONFIG]\r\nTermId=1\r\n[CONFIG]\r\nTermId=87654321\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.before);
        ASSERT_TRUE(WritePrivateProfileString("CONFIG", "TermId", "87654321", path_));
        EXPECT_EQ(Bytes(), c.after);
        EXPECT_EQ(GetPrivateProfileString("CONFIG", "TermId", "", 50, path_), "87654321");
    }
}

TEST_F(IniFileTest, AWritableFileInAFolderWhereNoFileMayBeMadeIsWrittenInPlace) {
    // As root the child becomes "nobody", for whom the folder's mode counts.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string folder = dir_ + "/till";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string file = folder + "/KaveloPAY.ini";
    const std::string readOnly = folder + "/readonly.ini";
    struct Case {
        const char* name;
        std::string before;
        std::string value;
        std::string after;
    } const cases[] = {
        {"same length", "[CONFIG]\r\nComPort=COM2\r\nTermId=11111111\r\n", "87654321",
         "[CONFIG]\r\nComPort=COM2\r\nTermId=87654321\r\n"},
        {"shorter: the rest is cut off", "; till 4\r\n[CONFIG]\r\nTermId=11111111\r\nBAX=123456\r\n", "1",
         "; till 4\r\n[CONFIG]\r\nTermId=1\r\nBAX=123456\r\n"},
        {"longer", "[CONFIG]\nComPort=COM2\n", "87654321", "[CONFIG]\nComPort=COM2\nTermId=87654321\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        std::filesystem::remove(file);
        {
            std::ofstream out(file, std::ios::binary);
            out << c.before;
        }
        {
            std::ofstream out(readOnly, std::ios::binary);
            out << c.before;
        }
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        const ino_t inode = st.st_ino;
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        const std::string value = c.value;
        EXPECT_EQ(kp::test::RunInChild(
                      [&] {
                          if (!WritePrivateProfileString("CONFIG", "TermId", value, file)) return std::string("refused");
                          if (WritePrivateProfileString("CONFIG", "TermId", value, readOnly))
                              return std::string("a read-only file written");
                          if (WritePrivateProfileString("CONFIG", "TermId", value, folder + "/new.ini"))
                              return std::string("a file made");
                          return std::string();
                      },
                      true),
                  "");
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.after);
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, inode) << "the same file";
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        std::ifstream ro(readOnly, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ro), std::istreambuf_iterator<char>()), c.before);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            (void)e;
            ++files;
        }
        EXPECT_EQ(files, 2) << "nothing left beside the file";
    }
    // Where the folder lets a file be made, the rename stays: a new file.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    ASSERT_TRUE(WritePrivateProfileString("CONFIG", "TermId", "2", file));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, inode);
}

TEST_F(IniFileTest, AnInPlaceWriteWithoutRoomFailsAndLeavesTheFileAsItWas) {
    // The value takes the file past its first page and past the size limit.
    const std::string before = "; till 4\r\n[CONFIG]\r\nComPort=COM2\r\nTermId=11111111\r\n";
    const std::string value(5000, '7');
    const std::string after = "; till 4\r\n[CONFIG]\r\nComPort=COM2\r\nTermId=" + value + "\r\n";
    constexpr rlim_t kLimit = 1000;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string folder = dir_ + "/till";
    const std::string file = folder + "/KaveloPAY.ini";
    struct Case {
        const char* name;
        bool mounts;                        // needs a file system of its own: root only
        std::function<bool()> mount;        // before the file is made
        std::function<bool()> shortOfRoom;  // with the file there
        std::function<bool()> room;         // takes the shortage away; none: not tried
    } const cases[] = {
        {"a file size limit", false, [] { return true; }, [&] { return LimitFileSize(kLimit); },
         [] { return LimitFileSize(RLIM_INFINITY); }},
        {"a full file system", true,
         [&] { return PrivateMounts() && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0; },
         [&] { return Fill(folder + "/filler"); }, nullptr},
        // ramfs reserves no space ahead.
        {"a file system that reserves no space, under a file size limit", true,
         [&] { return PrivateMounts() && ::mount("ramfs", folder.c_str(), "ramfs", 0, nullptr) == 0; },
         [&] { return LimitFileSize(kLimit); }, [] { return LimitFileSize(RLIM_INFINITY); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mounts && !kp::test::RunsAsRoot()) continue;
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string told = kp::test::RunInChild(
            [&] {
                if (!c.mount()) return std::string("no file system");
                {
                    std::ofstream out(file, std::ios::binary);
                    out << before;
                }
                if (::chmod(file.c_str(), 0666) != 0 || !c.shortOfRoom() || ::chmod(folder.c_str(), 0555) != 0)
                    return std::string("not set up");
                // As root, "nobody", for whom the folder's mode counts.
                if (kp::test::RunsAsRoot() && (::setgid(kp::test::kNobody) != 0 || ::setuid(kp::test::kNobody) != 0))
                    return std::string("cannot drop rights");
                std::string failure;
                if (WritePrivateProfileString("CONFIG", "TermId", value, file)) failure += "written without room; ";
                const std::string bytes = FileBytes(file);
                if (bytes != before)
                    failure += "the file changed to " + std::to_string(bytes.size()) + " bytes: " +
                               bytes.substr(0, 60) + "; ";
                if (!c.room) return failure;
                if (!c.room()) return failure + "no room made";
                if (!WritePrivateProfileString("CONFIG", "TermId", value, file)) failure += "refused with room; ";
                if (FileBytes(file) != after) failure += "written wrong with room; ";
                return failure;
            },
            false);
        EXPECT_EQ(told, "");
    }
}

TEST_F(IniFileTest, WriteIntoAMissingDirectoryFails) {
    EXPECT_FALSE(WritePrivateProfileString("CONFIG", "TermId", "1", dir_ + "/no/such/dir/x.ini"));
}

}  // namespace
