#pragma once
// A folder of the fuzz run's own, in memory when the system has one, made
// at the first call and removed when the run ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline const std::string& FuzzFolder(const char* prefix)
{
    static const std::string folder = [prefix] {
        std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + std::string(prefix) + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) std::abort();
        // Made before the handler is registered, so it is destroyed after it ran.
        static std::string made;
        made = name.data();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return made;
    }();
    return folder;
}
