// Fuzz target for the registry files' reader and writer on any file: the
// input is the current user's file; its keys are opened and read, and a
// value written there reads back, after the file was parsed and written anew.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/fuzz/FuzzFolder.h"

using namespace kp::platform;

namespace {

constexpr std::size_t kMaxInput = 8192;
constexpr char kKey[] = "Software\\Kavelo\\KaveloPayocx";

void Check(bool condition)
{
    if (!condition) std::abort();
}

// The registry stand-in's files, in a folder of the run's own.
const std::string& Folder()
{
    static const std::string folder = [] {
        const std::string& made = FuzzFolder("kp_reg_fuzz_");
        setenv("KAVELO_REGISTRY_DIR", made.c_str(), 1);
        return made;
    }();
    return folder;
}

void ReadEverything(HKEY key)
{
    for (const char* name : {"homedir", "", "v", "x"}) {
        unsigned char buffer[300];
        DWORD type = 0;
        DWORD bytes = sizeof buffer;
        (void)RegQueryValueEx(key, name, nullptr, &type, buffer, &bytes);
        bytes = 0;
        (void)RegQueryValueEx(key, name, nullptr, &type, nullptr, &bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput) return 0;
    const std::string file = Folder() + "/HKEY_CURRENT_USER.reg";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const char* path : {"", "Software", "Software\\Kavelo", kKey}) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            ReadEverything(key);
            RegCloseKey(key);
        }
    }

    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    const std::string text = "/srv/pay/" + std::to_string(size);
    Check(RegSetValueEx(key, "homedir", 0, REG_SZ, reinterpret_cast<const unsigned char*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS);
    const DWORD number = static_cast<DWORD>(size);
    Check(RegSetValueEx(key, "n", 0, REG_DWORD, reinterpret_cast<const unsigned char*>(&number), sizeof number) ==
          ERROR_SUCCESS);
    RegCloseKey(key);

    // Read back through a fresh parse of the file just written.
    Check(RegOpenKeyEx(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS);
    char buffer[300] = {};
    DWORD type = 0;
    DWORD bytes = sizeof buffer - 1;
    Check(RegQueryValueEx(key, "homedir", nullptr, &type, reinterpret_cast<unsigned char*>(buffer), &bytes) ==
          ERROR_SUCCESS);
    Check(type == REG_SZ && text == buffer);
    DWORD back = 0;
    bytes = sizeof back;
    Check(RegQueryValueEx(key, "n", nullptr, &type, reinterpret_cast<unsigned char*>(&back), &bytes) == ERROR_SUCCESS);
    Check(type == REG_DWORD && back == number);
    ReadEverything(key);
    RegCloseKey(key);
    return 0;
}
