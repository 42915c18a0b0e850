#pragma once
// Paths of the control's files in its home directory.
#include <string>

namespace kp {

// dir joined with name by "/" when dir is set and the two together are
// shorter than 249 characters; otherwise the directory is dropped: "./name"
// with relative set, else name alone.
std::string BuildFilePath(const char* dir, const char* name, int relative);

}  // namespace kp
