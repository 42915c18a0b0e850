/*
 * Joins a directory and a file name, dropping an unset or overlong directory.
 */
#include "engine/FilePath.h"

#include <cstring>

namespace kp {

namespace {
constexpr std::size_t kMaxJoinedLength = 249;
}

std::string BuildFilePath(const char* dir, const char* name, int relative)
{
    const std::string file = name ? name : "";
    // The added slash is not counted here, so a joined path has at most 249 characters.
    if (dir && *dir && std::strlen(dir) + file.size() < kMaxJoinedLength) {
        std::string path = dir;
        if (path.back() != '/' && path.back() != '\\') {
            path += '/';
        }
        return path + file;
    }
    return relative ? "./" + file : file;
}

}  // namespace kp
