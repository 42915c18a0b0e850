/*
 * Reads a file into memory and reports the outcome as a status instead of throwing for file
 * errors. The file is opened first and its type and size are then checked on the descriptor, so
 * the checks apply to the very file that is read. Once open succeeds, every outcome passes through
 * the single close at the end.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kp::platform {

namespace {

constexpr std::size_t kReadChunk = 8192;

FileRead Failure(int error, std::string reason = {})
{
    FileRead result;
    result.status = FileRead::Status::Failed;
    result.error = error;
    result.reason = reason.empty() ? std::generic_category().message(error) : std::move(reason);
    return result;
}

FileRead TooLarge(std::size_t limit)
{
    return Failure(EFBIG, "larger than " + std::to_string(limit) + " bytes");
}

}  // namespace

FileRead ReadRegularFile(const std::string& path, std::size_t limit)
{
    // Non-blocking, so that opening a FIFO without a writer returns at once
    // (the type is looked at before anything is read).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            // A default FileRead already has the status Missing.
            return {};
        }
        return Failure(error);
    }
    struct stat st {};
    FileRead result;
    if (::fstat(fd, &st) != 0) {
        result = Failure(errno);
    } else if (S_ISDIR(st.st_mode)) {
        result = Failure(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        result = Failure(EINVAL, "not a regular file");
    } else if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) {
        // This early check spares reading a file known to be too big; the loop below counts the
        // bytes really received.
        result = TooLarge(limit);
    } else {
        result.status = FileRead::Status::Read;
        char buffer[kReadChunk];
        // The size may change while it is read: the limit holds all the same.
        while (result.status == FileRead::Status::Read) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                result = Failure(errno);
            } else if (got == 0) {
                break;
            } else if (result.contents.size() + static_cast<std::size_t>(got) > limit) {
                // Replacing the whole result drops the partial contents and changes the status,
                // which ends the loop. A file of exactly limit bytes still passes.
                result = TooLarge(limit);
            } else {
                result.contents.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace kp::platform
