/*
 * Sends one line to standard error if the environment variable exists, even with an empty value,
 * and otherwise returns without writing.
 */
#include "platform/DebugOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kp::platform {

void DebugOutput(std::string_view text) {
    if (std::getenv("KAVELOPAY_DEBUG_OUTPUT") == nullptr) return;
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    // One write per line keeps lines from several threads apart.
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // After a partial write, the loop continues with the bytes still unsent.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace kp::platform
