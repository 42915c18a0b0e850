#pragma once
// Reading a configuration file whole, safely: only a regular file is read
// (a folder, a FIFO, a device or a link to one is refused at once, without
// blocking), and only up to a size limit, so that neither a hang nor
// unbounded memory can come from a file name. And writing bytes whole.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kp::platform {

struct FileRead {
    enum class Status {
        Read,     // contents holds the whole file
        Missing,  // the file, or a folder on its way, does not exist
        Failed,   // there, but not readable: reason says why
    };
    Status status = Status::Missing;
    std::string contents;
    std::string reason;  // for Failed: "Permission denied", "not a regular file", ...
    int error = 0;       // for Failed: the errno value (EFBIG when over the limit, EINVAL when not regular)
};

FileRead ReadRegularFile(const std::string& path, std::size_t limit);

// A log file opened for appending (created with mode when missing), the same
// way safely: only a regular file or a link to one is opened. A FIFO, a
// device, a socket or a folder is refused without opening it, and the open
// itself cannot block, so a log file replaced by one of these never hangs
// its writer.
struct AppendFile {
    int fd = -1;             // open, blocking writes; -1 when refused
    int error = 0;           // errno of the failure (EISDIR for a folder, EINVAL when not regular)
    bool notRegular = false; // there, but a FIFO, a device or a socket
    std::string reason;      // "Permission denied", "not a regular file", ...
};

// access: O_WRONLY, or O_RDWR to read the file's end back as well.
AppendFile OpenRegularForAppend(const std::string& path, mode_t mode, int access);

// Writes all of bytes to fd, going on after an interrupted or a short write.
// false at the first failure, with errno telling why: a write that takes
// nothing without an error counts as a full disk (ENOSPC).
bool WriteAll(int fd, std::string_view bytes);

}  // namespace kp::platform
