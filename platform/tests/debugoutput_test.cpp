/*
 * Checks that DebugOutput sends its text plus one newline to standard error when
 * KAVELOPAY_DEBUG_OUTPUT is 1 and sends nothing when the variable is unset, by putting a pipe in
 * place of standard error around the calls.
 */
#include "platform/DebugOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace kp::platform {
namespace {

// Runs fn with standard error sent to a pipe and returns what was written.
template <typename Fn>
std::string CaptureStderr(Fn fn) {
    int fds[2];
    // The pipe is read only after fn returns, so a blocking write end would hang the test once the
    // pipe filled; with O_NONBLOCK that write fails instead.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return "<pipe failed>";
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    fn();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[1]);
    std::string out;
    char buf[256];
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    return out;
}

TEST(DebugOutput, WritesLineOnlyWhenEnabled) {
    ::unsetenv("KAVELOPAY_DEBUG_OUTPUT");
    EXPECT_EQ(CaptureStderr([] { DebugOutput("hidden"); }), "");

    ::setenv("KAVELOPAY_DEBUG_OUTPUT", "1", 1);
    EXPECT_EQ(CaptureStderr([] {
                  DebugOutput("first");
                  DebugOutput("");
                  DebugOutput("Bel\xF8p");
              }),
              "first\n\nBel\xF8p\n");
    ::unsetenv("KAVELOPAY_DEBUG_OUTPUT");
}

}  // namespace
}  // namespace kp::platform
