#pragma once
// Runs a check in a child process, so that what would hang or exhaust the
// process ends in the child instead: the child has a deadline (SIGALRM) and,
// outside sanitizer builds, a bound on its memory. With dropRights the child
// runs as a user without special rights, so that a file's mode bits count:
// as root it becomes "nobody". The check returns what went wrong, empty when
// nothing did; the files it leaves stay for the parent to look at.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace kp::test {

inline constexpr uid_t kNobody = 65534;
inline constexpr unsigned kChildSeconds = 20;
inline constexpr rlim_t kChildAddressSpace = rlim_t{2} << 30;

inline bool RunsAsRoot() { return ::geteuid() == 0; }

inline std::string RunInChild(const std::function<std::string()>& check, bool dropRights,
                              unsigned seconds = kChildSeconds)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return "no pipe";
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "no child";
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const rlimit memory{kChildAddressSpace, kChildAddressSpace};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        std::string failure;
        if (dropRights && RunsAsRoot() && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            failure = "cannot drop rights";
        }
        // Nothing may leave the child but through _exit: it would go on
        // with the parent's tests.
        try {
            if (failure.empty()) {
                failure = check();
            }
        } catch (const std::exception& e) {
            failure = std::string("exception: ") + e.what();
        } catch (...) {
            failure = "exception";
        }
        const ssize_t ignored = ::write(fds[1], failure.data(), failure.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string failure;
    char buffer[256];
    ssize_t got = 0;
    // Ends when the child does: at the latest at its deadline.
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        failure.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        failure += " (the child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failure += " (the child did not end cleanly)";
    }
    return failure;
}

}  // namespace kp::test
