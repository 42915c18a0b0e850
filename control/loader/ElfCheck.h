#pragma once
// Whether a library file can be handed to the dynamic linker: an ELF shared
// object of this process's class, byte order and machine whose program
// headers and loadable segments all lie within the file. The linker maps
// the segments the headers promise; a file cut short (a half-finished
// update) then ends the process with SIGBUS instead of an error.
#include <string>

namespace kp::loader {

struct ElfCheck {
    enum class Status {
        Loadable,
        Unreadable,  // could not be opened or read: reason says why
        NotLoadable, // not a complete shared object for this process
    };
    Status status = Status::Unreadable;
    std::string reason;  // for the user: what is wrong with the file
};

ElfCheck CheckElfFile(const std::string& path);

}  // namespace kp::loader
