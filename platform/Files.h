#pragma once
// Reading a configuration file whole, safely: only a regular file is read
// (a folder, a FIFO, a device or a link to one is refused at once, without
// blocking), and only up to a size limit, so that neither a hang nor
// unbounded memory can come from a file name.
#include <cstddef>
#include <string>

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

}  // namespace kp::platform
