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

AppendFile AppendFailure(int error, bool notRegular = false)
{
    AppendFile result;
    result.error = error;
    result.notRegular = notRegular;
    result.reason = notRegular ? "not a regular file" : std::generic_category().message(error);
    return result;
}

// The refusal of a file that is not regular, by its type.
AppendFile RefusedType(mode_t type)
{
    return S_ISDIR(type) ? AppendFailure(EISDIR) : AppendFailure(EINVAL, true);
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

AppendFile OpenRegularForAppend(const std::string& path, mode_t mode, int access)
{
    // Looked at first, so that no device's driver is opened at all.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return RefusedType(st.st_mode);
    }
    // Non-blocking, so that a FIFO put there since cannot hold the open.
    const int fd = ::open(path.c_str(), access | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        // A FIFO without a reader.
        return error == ENXIO ? AppendFailure(EINVAL, true) : AppendFailure(error);
    }
    AppendFile result;
    if (::fstat(fd, &st) != 0) {
        result = AppendFailure(errno);
    } else if (!S_ISREG(st.st_mode)) {
        result = RefusedType(st.st_mode);
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            result = AppendFailure(errno);
        } else {
            result.fd = fd;
            return result;
        }
    }
    ::close(fd);
    return result;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

}  // namespace kp::platform
