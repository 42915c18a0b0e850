/*
 * Builds a temporary folder tree, points the registry variable at it and makes it the current
 * directory; the destructor undoes this and deletes the tree. Environment and current directory
 * belong to the whole process, so two of these objects must not overlap. The static registry
 * helpers need a living object, or they work outside the private folder.
 */
#include "ControlTestEnv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/Registry.h"

namespace kp::test {

namespace {
constexpr char kKeyPath[] = "Software\\Kavelo\\KaveloPayocx";
}

ControlTestEnv::ControlTestEnv() {
    // A writable array, since mkdtemp puts the real name in place of the X characters.
    char tmpl[] = "/tmp/kp_control_XXXXXX";
    if (!::mkdtemp(tmpl)) ADD_FAILURE() << "no temporary directory";
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/registry");
    // MakeDir builds on root_, so root_ has to be set first.
    cwd_ = MakeDir("cwd");
    ::setenv("KAVELO_REGISTRY_DIR", (root_ + "/registry").c_str(), 1);
    ::unsetenv("KaveloPayocx");
    std::vector<char> buffer(4096);
    // Read before the chdir below; if it fails, oldCwd_ stays empty and the destructor does not
    // try to go back.
    if (::getcwd(buffer.data(), buffer.size())) oldCwd_ = buffer.data();
    if (::chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot enter " << cwd_;
}

ControlTestEnv::~ControlTestEnv() {
    if (!oldCwd_.empty() && ::chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << oldCwd_;
    ::unsetenv("KAVELO_REGISTRY_DIR");
    ::unsetenv("KaveloPayocx");
    // With an error code remove_all reports failure without a filesystem exception, which must not
    // leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string ControlTestEnv::MakeDir(const std::string& name) const {
    std::string dir = root_ + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

bool ControlTestEnv::SetRegistryHomeDir(bool machine, const std::string& value) {
    using namespace kp::platform;
    HKEY key = nullptr;
    if (RegCreateKeyEx(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kKeyPath, 0, nullptr,
                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size counts the closing NUL, so "/tmp" is written as 5 bytes.
    LSTATUS status = RegSetValueEx(key, "homedir", 0, REG_SZ, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool ControlTestEnv::GetRegistryHomeDir(bool machine, std::string& value) {
    using namespace kp::platform;
    HKEY key = nullptr;
    if (RegOpenKeyEx(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    unsigned char buffer[512] = {};
    DWORD type = 0;
    // One byte is held back from the zeroed buffer, so a value stored without its NUL still ends.
    DWORD size = sizeof buffer - 1;
    LSTATUS status = RegQueryValueEx(key, "homedir", nullptr, &type, buffer, &size);
    RegCloseKey(key);
    // Once the key is open, value is overwritten even when the result is false.
    value = reinterpret_cast<const char*>(buffer);
    return status == ERROR_SUCCESS && type == REG_SZ;
}

void ControlTestEnv::WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string ControlTestEnv::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ControlTestEnv::Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace kp::test
