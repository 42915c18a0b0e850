// The library's self-registration through its exports, against a temporary
// registry: the keys and values a host looks for, stale entries replaced,
// shared keys kept; and the registration tool around the two exports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ControlTestEnv.h"
#include "registration_support.h"

namespace {

using namespace kp::test;
using kp::platform::HKEY_CLASSES_ROOT;
using kp::platform::HKEY_LOCAL_MACHINE;

const std::string kClassKey = std::string("CLSID\\") + kClsidText;
const std::string kTypeLibKey = std::string("TypeLib\\") + kLibidText;

class RegistrationTest : public ::testing::Test {
protected:
    ControlTestEnv env;
    Library library{KP_LIBRARY_FILE};
    // The resolved path, since that is what the library is expected to write about itself. The
    // build's path could differ from it through a symbolic link or a relative part.
    const std::string module = RealPath(KP_LIBRARY_FILE);
};

TEST_F(RegistrationTest, WritesTheEntriesAHostLooksFor)
{
    ASSERT_EQ(library.registerServer(), kp::S_OK);
    // The folder without its last slash: "/a/b/lib.so" gives "/a/b". HELPDIR must hold it in this
    // form.
    const std::string dir = module.substr(0, module.rfind('/'));
    // A null name stands for the key's default value, which the failure message shows as "@".
    struct Entry {
        std::string key;
        const char* name;
        std::string value;
    } entries[] = {
        {"KaveloPay.KaveloPayApi.1", nullptr, "KaveloPayApi Class"},
        {"KaveloPay.KaveloPayApi.1\\CLSID", nullptr, kClsidText},
        {"KaveloPay.KaveloPayApi", nullptr, "KaveloPayApi Class"},
        {"KaveloPay.KaveloPayApi\\CLSID", nullptr, kClsidText},
        {"KaveloPay.KaveloPayApi\\CurVer", nullptr, "KaveloPay.KaveloPayApi.1"},
        {kClassKey, nullptr, "KaveloPayApi Class"},
        {kClassKey + "\\ProgID", nullptr, "KaveloPay.KaveloPayApi.1"},
        {kClassKey + "\\VersionIndependentProgID", nullptr, "KaveloPay.KaveloPayApi"},
        {kClassKey + "\\InprocServer32", nullptr, module},
        {kClassKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {kClassKey + "\\ToolboxBitmap32", nullptr, module + ", 101"},
        {kClassKey + "\\MiscStatus", nullptr, "0"},
        {kClassKey + "\\MiscStatus\\1", nullptr, "131473"},
        {kClassKey + "\\TypeLib", nullptr, kLibidText},
        {kClassKey + "\\Version", nullptr, "1.0"},
        {kTypeLibKey + "\\1.0", nullptr, "KaveloPay 1.0 Type Library"},
        {kTypeLibKey + "\\1.0\\FLAGS", nullptr, "0"},
        {kTypeLibKey + "\\1.0\\0\\win32", nullptr, module},
        {kTypeLibKey + "\\1.0\\HELPDIR", nullptr, dir},
    };
    for (const Entry& e : entries)
        EXPECT_EQ(ValueOf(HKEY_CLASSES_ROOT, e.key, e.name), e.value) << e.key << " " << (e.name ? e.name : "@");
    // These keys count by being there and hold no default value. Both checks are needed, because
    // ValueOf also gives "<missing>" when the key itself is absent.
    for (const char* bare : {"\\Programmable", "\\Control", "\\Insertable"}) {
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + bare)) << bare;
        EXPECT_EQ(ValueOf(HKEY_CLASSES_ROOT, kClassKey + bare), "<missing>") << bare;
    }
    // Where `ver` looks for the file.
    EXPECT_EQ(ValueOf(HKEY_LOCAL_MACHINE, std::string("Software\\Classes\\") + kTypeLibKey + "\\1.0\\0\\win32"), module);
}

TEST_F(RegistrationTest, RegisteringAgainReplacesTheClassKeyAndStaleValues)
{
    ASSERT_EQ(library.registerServer(), kp::S_OK);
    // Plants four kinds of leftovers: an extra value in a key that is written again, a subkey
    // below a key without a value, a subkey that registration does not write, and an old default
    // value. The first three lie under the class key and go only if that whole key is replaced;
    // writing over it would leave them. The fourth lies under the ProgID and has to be
    // overwritten.
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "Stale", "1"));
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, kClassKey + "\\Control\\Leftover", nullptr, "x"));
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, kClassKey + "\\Obsolete", nullptr, "x"));
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, "KaveloPay.KaveloPayApi", nullptr, "Old Name"));

    // The same library under another path registers itself there.
    const std::string copyDir = env.MakeDir("elsewhere");
    const std::string copy = copyDir + "/libKaveloPAY.so";
    std::filesystem::copy_file(module, copy);
    // A copy is a different file, so it is loaded as a second module beside the fixture's, and
    // must find its own path rather than the first one's.
    Library moved(copy);
    ASSERT_EQ(moved.registerServer(), kp::S_OK);

    EXPECT_EQ(ValueOf(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32"), copy);
    EXPECT_EQ(ValueOf(HKEY_CLASSES_ROOT, kClassKey + "\\ToolboxBitmap32"), copy + ", 101");
    EXPECT_EQ(ValueOf(HKEY_CLASSES_ROOT, kTypeLibKey + "\\1.0\\0\\win32"), copy);
    EXPECT_EQ(ValueOf(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "Stale"), "<missing>");
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\Control\\Leftover"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\Obsolete"));
    EXPECT_EQ(ValueOf(HKEY_CLASSES_ROOT, "KaveloPay.KaveloPayApi"), "KaveloPayApi Class");
}

TEST_F(RegistrationTest, UnregisteringRemovesOnlyTheControlsOwnKeys)
{
    const std::string otherClass = "CLSID\\{00000000-1111-2222-3333-444444444444}";
    // One neighbour at each place the control shares with others: another class under CLSID,
    // another version of the same type library, and another ProgID with the same prefix. They are
    // there before registration, so both registering and unregistering must leave them alone.
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, otherClass, nullptr, "Another Class"));
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, kTypeLibKey + "\\2.0", nullptr, "a later version"));
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, "KaveloPay.Other", nullptr, "x"));
    ASSERT_EQ(library.registerServer(), kp::S_OK);
    ASSERT_EQ(library.unregisterServer(), kp::S_OK);

    for (const std::string& gone : {std::string("KaveloPay.KaveloPayApi"), std::string("KaveloPay.KaveloPayApi.1"),
                                    kClassKey, kTypeLibKey + "\\1.0"})
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, gone)) << gone;
    for (const std::string& kept : {std::string("CLSID"), otherClass, kTypeLibKey + "\\2.0", std::string("KaveloPay.Other")})
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kept)) << kept;
    EXPECT_EQ(ValueOf(HKEY_CLASSES_ROOT, otherClass), "Another Class");

    // With no other version left, the type library's own key goes too.
    ASSERT_EQ(kp::platform::RegDeleteKey(HKEY_CLASSES_ROOT, (kTypeLibKey + "\\2.0").c_str()), 0);
    // The first unregistering already removed version 1.0, so it is registered once more to have
    // something to remove now that 2.0 is gone.
    ASSERT_EQ(library.registerServer(), kp::S_OK);
    ASSERT_EQ(library.unregisterServer(), kp::S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
    // The shared parent keys stay, even when the control's last key below them has gone.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
    // Nothing registered: nothing to do.
    EXPECT_EQ(library.unregisterServer(), kp::S_OK);
}

TEST_F(RegistrationTest, ARegistryThatCannotBeWrittenFailsTheRegistration)
{
    // A registry folder below a plain file cannot be created.
    const std::string file = env.Root() + "/plain";
    ControlTestEnv::WriteFile(file, "x");
    // The library is already loaded at this point, so the test depends on the variable being read
    // when the registry is used and not once at load time.
    setenv("KAVELO_REGISTRY_DIR", (file + "/registry").c_str(), 1);
    kp::HRESULT hr = library.registerServer();
    EXPECT_LT(hr, 0);
    // The upper half 0x8007 marks a Windows error code wrapped in an HRESULT, and the lower 16
    // bits carry the code. Those bits are masked out, so 0x80070005 would pass as well as
    // 0x80070003: which error the failed write gives is left open.
    EXPECT_EQ(static_cast<std::uint32_t>(hr) & 0xFFFF0000u, 0x80070000u);
}

// ---------------------------------------------------------------- the tool

// Runs the tool with these arguments; its exit code, -1 when it did not end.
int RunTool(const std::string& tool, const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid == 0) {
        // The tool's messages go nowhere, so they do not mix with the test's output; the exit code
        // is all that is judged.
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // execv wants the program's name first and a null pointer last, so {"/u", "/s", module}
        // becomes five entries. The pointers borrow the strings of tool and args, which live until
        // the call.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves without running the exit handlers and
        // flushing the buffers copied from the test process, and 127 differs from each code the
        // tests expect of the tool.
        _exit(127);
    }
    // A failed fork is tested first, since waitpid with -1 would wait for any child. A tool ended
    // by a signal did not exit by itself and gives -1 too.
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string LibcPath()
{
    // getpid serves as a known function of the C library, whose file is then looked up by address.
    // The result is empty when that fails.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&getpid), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

TEST_F(RegistrationTest, TheToolCallsTheExportsAndReportsByExitCode)
{
#ifdef KP_REGSVR_FILE
    // The build makes the tool before this test: it must be there.
    const std::string tool = KP_REGSVR_FILE;
    ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool;
#else
    // Without a path from the build, the tool is looked for beside the library, and its absence
    // skips the test instead of failing it.
    const std::string dir = module.substr(0, module.rfind('/'));
    const std::string tool = dir + "/KaveloPAYregsvr";
    if (access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "the registration tool is not built in this configuration";
#endif

    // The tool runs as a child with this process's environment, so it writes to the same temporary
    // registry that the checks read.
    EXPECT_EQ(RunTool(tool, {module}), 0);
    EXPECT_EQ(ValueOf(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32"), module);
    EXPECT_EQ(RunTool(tool, {"/u", "/s", module}), 0);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));

    const std::string libc = LibcPath();
    // The exit codes tell the stages apart: 1 for a wrong number of libraries, 3 when the file
    // cannot be loaded, 4 when it lacks the export.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {"no library", {}, 1},
        {"two libraries", {module, module}, 1},
        {"a file that is no library", {"/s", env.Root() + "/missing.so"}, 3},
        {"a library without the export", {"/s", libc}, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunTool(tool, c.args), c.exitCode) << c.what;

    const std::string file = env.Root() + "/plain";
    ControlTestEnv::WriteFile(file, "x");
    // Now the library loads and has its export, but the registration itself fails, which is code
    // 5. This comes last because the variable stays changed for the rest of the test.
    setenv("KAVELO_REGISTRY_DIR", (file + "/registry").c_str(), 1);
    EXPECT_EQ(RunTool(tool, {"/s", module}), 5);
}

}  // namespace
