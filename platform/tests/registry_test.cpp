/*
 * Drives the registry functions against text files in a temporary directory, which SetUp names in
 * KAVELO_REGISTRY_DIR before each test. The current user and the machine have one .reg file each,
 * and the classes root is a branch of the machine's. Tests go both ways: they call the functions
 * and compare the file byte for byte, or write a file by hand and query it. Machine writes that
 * are refused land in an overlay file, which is read before the machine file. Child processes are
 * used where a call might hang, must run with fewer rights, or has to compete with another writer.
 */
#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildCheck.h"

using namespace kp::platform;

namespace {

// A file that cannot be opened reads as empty text, so a comparison with its contents fails
// instead of ending the test run.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the file outright, as an edit by hand would; the tests do this while they hold no open
// key.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Lists dot files as well, leaving out just . and .., so that RemoveTree can empty a directory and
// a stray temporary file is seen. A directory that cannot be opened gives an empty list.
std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// Uses lstat, so a link such as the one to /dev/zero is removed itself and not followed. ListDir
// has collected the names before the first one is removed, so the directory does not change while
// it is being read.
void RemoveTree(const std::string& dir)
{
    for (const std::string& name : ListDir(dir)) {
        std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            RemoveTree(path);
        else
            unlink(path.c_str());
    }
    rmdir(dir.c_str());
}

LSTATUS SetString(HKEY key, const char* name, const std::string& text)
{
    // The size is one more than the text's length, so that the closing NUL is part of the data, as
    // is usual for REG_SZ.
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const unsigned char*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
}

LSTATUS SetNumber(HKEY key, const char* name, DWORD value)
{
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const unsigned char*>(&value), sizeof value);
}

// The string value, or "<rc>" when the query fails.
std::string GetString(HKEY key, const char* name)
{
    // Starts out zeroed, so data without a NUL of its own still ends properly if it is shorter
    // than the buffer. A value over 512 bytes shows up as an error text and is not cut.
    char buffer[512] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    LSTATUS rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<unsigned char*>(buffer), &size);
    if (rc != ERROR_SUCCESS)
        return "<" + std::to_string(rc) + ">";
    if (type != REG_SZ)
        return "<type " + std::to_string(type) + ">";
    return std::string(buffer);
}

// Sets (or, with nullptr, removes) an environment variable for its own
// lifetime and puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old text is copied into old_ before the variable is changed, because setenv or
        // unsetenv may make the pointer from getenv invalid.
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    // A copy would put the old value back a second time, possibly while the original still relies
    // on the new one.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    // Tells an unset variable from one set to an empty text, which old_ alone could not.
    bool had_ = false;
    std::string old_;
};

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/kpregXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        registryDir_ = std::make_unique<ScopedEnv>("KAVELO_REGISTRY_DIR", dir_.c_str());
    }
    void TearDown() override
    {
        // Put back by hand here, as the member would otherwise live on until the fixture is
        // destroyed and the variable would name a directory already removed.
        registryDir_.reset();
        RemoveTree(dir_);
    }
    std::string UserFile() const { return dir_ + "/HKEY_CURRENT_USER.reg"; }
    std::string MachineFile() const { return dir_ + "/HKEY_LOCAL_MACHINE.reg"; }
    // Receives the machine writes of a user who may not change MachineFile.
    std::string OverlayFile() const { return dir_ + "/HKEY_LOCAL_MACHINE.overlay.reg"; }

    std::string dir_;
    std::unique_ptr<ScopedEnv> registryDir_;
};

TEST_F(RegistryTest, WritesReadableFileAndReadsItBackWithoutRegardToCase)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Kavelo\\KaveloPayocx", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(SetString(key, "homedir", "C:\\Pay \"main\""), ERROR_SUCCESS);
    EXPECT_EQ(SetNumber(key, "mask", 31), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, nullptr, "default"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Creating the deep key writes a section for each parent too, and values stand in the order in
    // which they were set. Backslashes and quotes get a backslash in front, the number 31 becomes
    // eight hex digits, 0000001f, and the value without a name is written as @.
    EXPECT_EQ(ReadFile(UserFile()),
              "REGEDIT4\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software]\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Kavelo]\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Kavelo\\KaveloPayocx]\n"
              "\"homedir\"=\"C:\\\\Pay \\\"main\\\"\"\n"
              "\"mask\"=dword:0000001f\n"
              "@=\"default\"\n");

    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\kavelo\\KAVELOPAYOCX", 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, "HOMEDIR"), "C:\\Pay \"main\"");
    EXPECT_EQ(GetString(key, ""), "default");

    DWORD type = 0;
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(RegQueryValueEx(key, "Mask", nullptr, &type, reinterpret_cast<unsigned char*>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 31u);
    EXPECT_EQ(size, 4u);

    // Size only, then a buffer one byte short: the NUL counts.
    size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "homedir", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // C:\Pay "main" has 13 characters, which makes 14 with the NUL. A buffer of 13 is therefore
    // too small, and that call reports the 14 bytes needed as well.
    EXPECT_EQ(size, 14u);
    char small[13];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(key, "homedir", nullptr, &type, reinterpret_cast<unsigned char*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 14u);

    // 2 is ERROR_FILE_NOT_FOUND, in the form GetString gives to a failed query.
    EXPECT_EQ(GetString(key, "missing"), "<2>");
    // Opened for reading only: no writes through this handle.
    EXPECT_EQ(SetString(key, "homedir", "x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "software\\KAVELO\\kaveloPayocx", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);

    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nobody", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A failed open sets the handle to null, so the value of the key closed earlier does not
    // linger in the variable.
    EXPECT_EQ(key, nullptr);
    // Kavelo was created under the current user, whose keys are in a file of their own, so the
    // machine root must not know it.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kavelo", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, WriteChangesOnlyItsOwnLines)
{
    // A file as somebody might have edited it: blanks around an =, one line ended by CR LF, notes,
    // a section of another root, and a binary value continued over two lines. A write may change
    // just the line of its own value.
    const std::string before =
        "REGEDIT4\n"
        "; kept by hand\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kavelo\\KaveloPAYdesk]\n"
        "\"mask\"  =  \"31\"\n"
        "\"printWidth\"=\"20\"\r\n"
        "; a note inside the key\n"
        "\n"
        "[HKEY_CURRENT_USER\\Other]\n"
        "\"x\"=\"a line of another root stays\"\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kavelo\\KaveloPayocx]\n"
        "\"blob\"=hex:01,02,\\\n"
        "  03\n"
        "\"dir\"=\"C:\\\\\"\n"
        "\"homedir\"=\"/srv/pay\"\n";
    WriteFile(MachineFile(), before);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kavelo\\KaveloPAYdesk", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, "mask"), "31");
    EXPECT_EQ(GetString(key, "printWidth"), "20");
    // The file spells the name mask, and setting MASK keeps that spelling but writes the line
    // afresh without the blanks. dataSize is new and goes behind the last value of the section,
    // ahead of the note.
    EXPECT_EQ(SetString(key, "MASK", "7"), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "dataSize", "0"), ERROR_SUCCESS);
    RegCloseKey(key);

    EXPECT_EQ(ReadFile(MachineFile()),
              "REGEDIT4\n"
              "; kept by hand\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Kavelo\\KaveloPAYdesk]\n"
              "\"mask\"=\"7\"\n"
              "\"printWidth\"=\"20\"\r\n"
              "\"dataSize\"=\"0\"\n"
              "; a note inside the key\n"
              "\n"
              "[HKEY_CURRENT_USER\\Other]\n"
              "\"x\"=\"a line of another root stays\"\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Kavelo\\KaveloPayocx]\n"
              "\"blob\"=hex:01,02,\\\n"
              "  03\n"
              "\"dir\"=\"C:\\\\\"\n"
              "\"homedir\"=\"/srv/pay\"\n");

    // The continued binary value is read as one value of its own type.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kavelo\\KaveloPayocx", 0, KEY_READ, &key), ERROR_SUCCESS);
    unsigned char blob[8] = {};
    DWORD size = sizeof blob;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueEx(key, "blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
    // Type 3 is REG_BINARY, the type of a plain hex: value. Its three bytes come from both lines:
    // 01 and 02 from the first, 03 from the second.
    EXPECT_EQ(type, 3u);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(blob[2], 3);
    // A text ending in a backslash does not go on to the next line.
    EXPECT_EQ(GetString(key, "dir"), "C:\\");
    EXPECT_EQ(GetString(key, "homedir"), "/srv/pay");
    RegCloseKey(key);

    // Atomic replacement leaves no temporary file, and the file keeps its mode.
    chmod(MachineFile().c_str(), 0640);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kavelo\\KaveloPAYdesk", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Deleting also matches without regard to case: DataSize removes dataSize, so the second try
    // finds nothing.
    EXPECT_EQ(RegDeleteValue(key, "DataSize"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, "dataSize"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(ReadFile(MachineFile()).find("dataSize"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(MachineFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    for (const std::string& name : ListDir(dir_))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(RegistryTest, RefusesWhatTheFileCannotHold)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    HKEY other = nullptr;
    const unsigned char three[3] = {1, 2, 3};
    // The calls run while the table is being filled, in the order of its rows; the loop below just
    // compares their results.
    struct Case {
        const char* what;
        LSTATUS rc;
    } cases[] = {
        {"LF in a name", SetString(key, "a\nb", "x")},
        {"short number", RegSetValueEx(key, "v", 0, REG_DWORD, three, 3)},
        {"binary type", RegSetValueEx(key, "v", 0, 3, three, 3)},
        {"LF in a key", RegCreateKeyEx(key, "a\nb", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rc, ERROR_INVALID_PARAMETER) << c.what;
    // Neither of the two refused writes to v may have left a value behind.
    EXPECT_EQ(GetString(key, "v"), "<2>");

    // A text without NUL inside its size is taken whole; one with a NUL ends there.
    const char raw[] = {'a', 'b', '\0', 'c'};
    // Size 2 covers a and b without a NUL. Size 4 below takes in the NUL at index 2, and the c
    // after it is dropped, so both calls store the same text.
    EXPECT_EQ(RegSetValueEx(key, "t", 0, REG_SZ, reinterpret_cast<const unsigned char*>(raw), 2), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, "t"), "ab");
    EXPECT_EQ(RegSetValueEx(key, "t", 0, REG_SZ, reinterpret_cast<const unsigned char*>(raw), 4), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, "t"), "ab");
    RegCloseKey(key);

    // Values of a root key itself.
    EXPECT_EQ(SetNumber(HKEY_CURRENT_USER, "top", 5), ERROR_SUCCESS);
    // A value of the root itself goes into a section whose line is the bare root name, with no
    // backslash after it.
    EXPECT_NE(ReadFile(UserFile()).find("[HKEY_CURRENT_USER]\n\"top\"=dword:00000005\n"), std::string::npos);
    EXPECT_EQ(RegDeleteValue(HKEY_CURRENT_USER, "TOP"), ERROR_SUCCESS);

    EXPECT_EQ(RegOpenKeyEx(nullptr, "K", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // A root key can be used without being opened, and closing it is accepted, unlike closing a
    // null handle.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryTest, TextsWithLineBreaksAreKeptAsHexBytesAndReadBackUnchanged)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Holds a CR, an LF and the byte E6, which lies outside ASCII and has to come back as the same
    // single byte.
    const std::string multi = "A\r\nb\xE6";
    EXPECT_EQ(SetString(key, "multi", multi), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "cr", "\r"), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "lf", "x\n"), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "plain", "one line"), ERROR_SUCCESS);
    RegCloseKey(key);

    // A text with a CR or LF cannot stand between quotes on one line, so it is written as hex(1),
    // where 1 is the number of REG_SZ. Each character is one byte and the NUL closes the list: a
    // lone CR becomes 0d,00. A text without line breaks keeps the quoted form.
    EXPECT_EQ(ReadFile(MachineFile()),
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\K]\n"
              "\"multi\"=hex(1):41,0d,0a,62,e6,00\n"
              "\"cr\"=hex(1):0d,00\n"
              "\"lf\"=hex(1):78,0a,00\n"
              "\"plain\"=\"one line\"\n");

    // Read back as REG_SZ, the NUL counted in the size, by a fresh reader too.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "K", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "multi", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, multi.size() + 1);
    EXPECT_EQ(GetString(key, "multi"), multi);
    EXPECT_EQ(GetString(key, "cr"), "\r");
    EXPECT_EQ(GetString(key, "lf"), "x\n");

    // Back to one line: the quoted form again.
    EXPECT_EQ(SetString(key, "multi", "A b"), ERROR_SUCCESS);
    EXPECT_NE(ReadFile(MachineFile()).find("\"multi\"=\"A b\"\n"), std::string::npos);
    RegCloseKey(key);

    // Written by hand: continued over lines, and without or before its NUL.
    WriteFile(MachineFile(),
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\K]\n"
              "\"long\"=hex(1):4c,69,6e,6a,65,20,31,0d,0a,\\\n"
              "  4c,69,6e,6a,65,20,32,00\n"
              "\"noNul\"=hex(1):61,0a,62\n"
              "\"early\"=hex(1):61,00,62,00\n");
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "K", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    // The backslash at the end of the line joins both rows of hex into one text, with 0d,0a as the
    // line break inside it. GetString reads up to the first NUL in its zeroed buffer, so noNul
    // gives all three bytes and early just the a.
    EXPECT_EQ(GetString(key, "long"), "Linje 1\r\nLinje 2");
    EXPECT_EQ(GetString(key, "noNul"), "a\nb");
    EXPECT_EQ(GetString(key, "early"), "a");
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeletesKeysAndTreesButNotSimilarNames)
{
    HKEY key = nullptr;
    // {AB} begins like {A and CLSIDX begins like CLSID. A delete that compared the start of a path
    // without looking for the backslash after the name could take such neighbours along.
    for (const char* path : {"CLSID\\{A}\\InprocServer32", "CLSID\\{A}\\Control", "CLSID\\{AB}", "CLSIDX"}) {
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(SetString(key, nullptr, path), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The class root is the machine's Software\Classes.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{A}\\Control", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, nullptr), "CLSID\\{A}\\Control");
    RegCloseKey(key);

    // RegDeleteKey refuses a key that still has subkeys, here InprocServer32 and Control; it takes
    // RegDeleteTree to remove {A} while InprocServer32 is below it.
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "CLSID\\{A}"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "CLSID\\{A}\\Control"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "CLSID\\{A}\\Control"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "clsid\\{a}"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{A}"), ERROR_FILE_NOT_FOUND);
    // A null subkey means the key given, which here is the root itself, and that cannot be
    // deleted.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);

    // CLSID was made just as the parent of longer paths, yet it is a key of its own and stays when
    // {A} below it is removed.
    for (const char* path : {"CLSID", "CLSID\\{AB}", "CLSIDX"}) {
        EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key), ERROR_SUCCESS) << path;
        RegCloseKey(key);
    }
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{A}\\InprocServer32", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);

    // A tree delete without a subkey empties the key and keeps it.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "v", "x"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, "v"), "<2>");
    // Values cannot be written into a key deleted since it was opened.
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "CLSID"), ERROR_SUCCESS);
    // The handle is still open, but its key has gone from the file. The write has to notice that
    // and fail instead of bringing the key back. The delete before it could succeed because
    // RegDeleteTree had also removed {AB}.
    EXPECT_EQ(SetString(key, "v", "x"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, CurrentUserFollowsTheXdgConfigDirectory)
{
    // Takes away the directory that SetUp named for the length of this test, so that
    // XDG_CONFIG_HOME decides where the file goes.
    const ScopedEnv noRegistryDir("KAVELO_REGISTRY_DIR", nullptr);
    {
        const ScopedEnv xdg("XDG_CONFIG_HOME", dir_.c_str());
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Kavelo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                 nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(SetString(key, "v", "x"), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    const std::string file = dir_ + "/kavelo/registry/HKEY_CURRENT_USER.reg";
    EXPECT_NE(ReadFile(file).find("\"v\"=\"x\""), std::string::npos);
    // The user's own settings are not for others to read.
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ + "/kavelo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Runs body in a child process as a user who may not write the machine file:
// as root the child drops to "nobody", otherwise the machine file is made
// read-only. body returns what went wrong, empty when nothing did.
std::string RunWithoutMachineRights(const std::string& dir, const std::string& machineFile,
                                    const std::function<std::string()>& body)
{
    // Mode bits do not hold root back, so root has to become another user, while for anyone else a
    // read-only file is enough. The directory is made writable for that other user because the
    // overlay file has to be created in it.
    bool root = geteuid() == 0;
    if (root)
        chmod(dir.c_str(), 0777);
    else
        chmod(machineFile.c_str(), 0444);
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string failure;
        // The group is changed first: once setuid has given up root, the process may no longer
        // change its group.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0))
            failure = "cannot drop rights";
        if (failure.empty())
            failure = body();
        ssize_t ignored = write(fds[1], failure.data(), failure.size());
        (void)ignored;
        // _exit keeps the child from running on into the remaining tests, and skips the exit
        // handlers and buffered output it inherited from the parent.
        _exit(0);
    }
    // The parent's own copy of the write end has to go, or the read loop below would wait forever
    // for the end of the data.
    close(fds[1]);
    std::string failure;
    char buffer[256];
    ssize_t got = 0;
    // Reads to the end before waitpid, since a child blocked on a full pipe would never exit.
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        failure.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that crashes writes nothing, which would look like success, so its exit status has
    // to count as well.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failure += " (child did not exit cleanly)";
    chmod(machineFile.c_str(), 0644);
    return failure;
}

TEST_F(RegistryTest, WritesThatTheMachineFileRefusesGoToTheOverlayReadFirst)
{
    const std::string machine =
        "REGEDIT4\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kavelo\\KaveloPayocx]\n"
        "\"homedir\"=\"/srv/pay\"\n"
        "\"other\"=\"from the machine\"\n";
    WriteFile(MachineFile(), machine);
    chmod(MachineFile().c_str(), 0644);

    std::string failure = RunWithoutMachineRights(dir_, MachineFile(), [] () -> std::string {
        // Asking for full access still opens, and reads, the administrator's key.
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kavelo\\KaveloPayocx", 0, KEY_ALL_ACCESS, &key) !=
            ERROR_SUCCESS)
            return "open failed";
        if (GetString(key, "homedir") != "/srv/pay")
            return "machine value not read: " + GetString(key, "homedir");
        if (SetString(key, "homedir", "/home/me/pay") != ERROR_SUCCESS)
            return "write refused";
        // The handle was opened before the overlay existed and must still see the value that has
        // just gone there.
        if (GetString(key, "homedir") != "/home/me/pay")
            return "overlay not read first";
        if (GetString(key, "other") != "from the machine")
            return "machine value hidden by the overlay";
        // This value is in the machine file alone, so deleting it would need a change there.
        // Unlike the write above, the delete is therefore refused.
        if (RegDeleteValue(key, "other") != ERROR_ACCESS_DENIED)
            return "machine value deleted without rights";
        RegCloseKey(key);
        DWORD disposition = 0;
        if (RegCreateKeyEx(HKEY_CLASSES_ROOT, "KaveloPay.KaveloPayApi", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           &disposition) != ERROR_SUCCESS ||
            disposition != REG_CREATED_NEW_KEY)
            return "class key not created";
        RegCloseKey(key);
        return {};
    });
    EXPECT_EQ(failure, "");

    EXPECT_EQ(ReadFile(MachineFile()), machine);
    const std::string overlay = ReadFile(OverlayFile());
    EXPECT_NE(overlay.find("[HKEY_LOCAL_MACHINE\\Software\\Kavelo\\KaveloPayocx]\n\"homedir\"=\"/home/me/pay\"\n"),
              std::string::npos)
        << overlay;
    EXPECT_NE(overlay.find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\KaveloPay.KaveloPayApi]"), std::string::npos)
        << overlay;
    // The overlay may hold just what was written. Since it is read first, a copied value would
    // hide any later change the administrator makes to it in the machine file.
    EXPECT_EQ(overlay.find("from the machine"), std::string::npos);
}

TEST_F(RegistryTest, FilesThatAreNotRegularOrTooLargeAreNotRead)
{
    // Well-formed text with the key that the child asks for. In the oversized case it stands in
    // front of 16777217 bytes of comment, so the refusal cannot be put down to a missing key.
    const std::string valid = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kavelo]\n\"v\"=\"x\"\n";
    const struct {
        const char* name;
        std::function<bool(const std::string&)> make;
    } cases[] = {
        {"FIFO", [](const std::string& file) { return mkfifo(file.c_str(), 0600) == 0; }},
        {"link to /dev/zero", [](const std::string& file) { return symlink("/dev/zero", file.c_str()) == 0; }},
        {"larger than any registry",
         [&valid](const std::string& file) {
             WriteFile(file, valid + std::string((16u << 20) + 1, ';'));
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the entry left by the round before: mkfifo and symlink fail on a name that
        // exists, and WriteFile would follow the link and write to /dev/zero.
        unlink(UserFile().c_str());
        ASSERT_TRUE(c.make(UserFile()));
        // In a child: a read that blocks or grows without end fails there.
        const std::string failure = kp::test::RunInChild(
            [] () -> std::string {
                HKEY key = nullptr;
                // A file that is there but cannot be read is a read fault and not an absent key.
                // If it passed for an empty registry, the create below would write a new file over
                // it and lose its contents.
                if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Kavelo", 0, KEY_READ, &key) != ERROR_READ_FAULT)
                    return "opened";
                if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr) != ERROR_READ_FAULT)
                    return "written over";
                return {};
            },
            false, 10);
        EXPECT_EQ(failure, "");
    }
    struct stat st {};
    // The last case leaves its large file in place, and the unchanged size shows that the refused
    // create wrote nothing.
    ASSERT_EQ(stat(UserFile().c_str(), &st), 0);
    EXPECT_EQ(static_cast<unsigned long long>(st.st_size), valid.size() + (16u << 20) + 1) << "left as it was";
}

// Restores the umask the test found.
class ScopedUmask {
public:
    // umask sets the new mask and returns the one before it, which is the only way this call
    // offers to learn the old value.
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

TEST_F(RegistryTest, FilesInTheRegistryFolderAreTheOwnersAloneWhateverTheUmask)
{
    // With a mask of 0 nothing is taken away from the modes asked for, so the 0600 and 0700 below
    // have to come from the registry functions themselves.
    const ScopedUmask open(0);
    // Neither of these two levels exists yet, so both must be created on the way to the first
    // file, each for its owner alone.
    const std::string folder = dir_ + "/portable/registry";
    // Lies over the fixture's own setting and is undone before TearDown runs, as locals of the
    // test body are destroyed first.
    const ScopedEnv registryDir("KAVELO_REGISTRY_DIR", folder.c_str());
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(root, "Software\\Kavelo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(SetString(key, "homedir", "/srv/pay"), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    auto mode = [](const std::string& path) {
        struct stat st {};
        // A file that is missing gives 07777, which matches none of the expected modes and so
        // fails the check.
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
    };
    for (const char* name : {"HKEY_CURRENT_USER.reg", "HKEY_LOCAL_MACHINE.reg", "HKEY_CURRENT_USER.reg.lock",
                             "HKEY_LOCAL_MACHINE.reg.lock"})
        EXPECT_EQ(mode(folder + "/" + name), 0600u) << name;
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(dir_ + "/portable"), 0700u);
}

TEST_F(RegistryTest, ConcurrentWritersFromTwoProcessesLoseNothing)
{
    HKEY key = nullptr;
    // The key is created and closed before the fork, so each child opens its own handle and only
    // their value writes compete.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    constexpr int kPerWriter = 40;
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
        children[w] = fork();
        if (children[w] == 0) {
            HKEY k = nullptr;
            // bad becomes the exit status: 0 when the open and all writes succeeded, 1 after the
            // first failure, which also ends the loop.
            int bad = RegOpenKeyEx(HKEY_CURRENT_USER, "Shared", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS;
            for (int i = 0; i < kPerWriter && !bad; ++i) {
                std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                bad = SetString(k, name.c_str(), name) != ERROR_SUCCESS;
            }
            _exit(bad);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Counts the names whose value came back equal to the name, 80 for two writers of 40. The
    // names differ between the writers, so a lower count means that one process replaced the file
    // from a state read before the other's change.
    int found = 0;
    for (int w = 0; w < 2; ++w) {
        for (int i = 0; i < kPerWriter; ++i) {
            std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            found += GetString(key, name.c_str()) == name;
        }
    }
    RegCloseKey(key);
    EXPECT_EQ(found, 2 * kPerWriter);
}

}  // namespace
