#include "ElfCheck.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

namespace kp::loader {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);

#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr unsigned kMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr unsigned kMachine = EM_S390;
#else
#error "the ELF machine number of this architecture is missing here"
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

ElfCheck Refused(ElfCheck::Status status, std::string reason)
{
    return {status, std::move(reason)};
}

ElfCheck NotLoadable(const std::string& reason)
{
    return Refused(ElfCheck::Status::NotLoadable, reason);
}

// Reads exactly size bytes at offset; false when the file has fewer.
bool ReadAt(int fd, void* buffer, std::size_t size, off_t offset, int* error)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            *error = got < 0 ? errno : 0;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Whether [offset, offset + size) lies within a file of fileSize bytes.
bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

ElfCheck CheckOpenFile(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return Refused(ElfCheck::Status::Unreadable, std::generic_category().message(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return NotLoadable("not a regular file");
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    Ehdr header{};
    int error = 0;
    if (fileSize < sizeof header || !ReadAt(fd, &header, sizeof header, 0, &error)) {
        if (error != 0) {
            return Refused(ElfCheck::Status::Unreadable, std::generic_category().message(error));
        }
        return NotLoadable(fileSize == 0 ? "empty file" : "too short for an ELF header");
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return NotLoadable("not an ELF file");
    }
    if (header.e_ident[EI_CLASS] != kClass) {
        return NotLoadable(kClass == ELFCLASS64 ? "not a 64-bit ELF file" : "not a 32-bit ELF file");
    }
    if (header.e_ident[EI_DATA] != kByteOrder) {
        return NotLoadable("ELF file of the other byte order");
    }
    if (header.e_machine != kMachine) {
        return NotLoadable("ELF file for another machine (" + std::to_string(header.e_machine) + ")");
    }
    if (header.e_type != ET_DYN) {
        return NotLoadable("not an ELF shared object");
    }
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(Phdr) ||
        !Within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Phdr), fileSize)) {
        return NotLoadable("program headers missing or past the end of the file");
    }
    std::vector<Phdr> segments(header.e_phnum);
    if (!ReadAt(fd, segments.data(), segments.size() * sizeof(Phdr), static_cast<off_t>(header.e_phoff), &error)) {
        return error != 0 ? Refused(ElfCheck::Status::Unreadable, std::generic_category().message(error))
                          : NotLoadable("program headers past the end of the file");
    }
    for (const Phdr& segment : segments) {
        // A segment without bytes in the file (zeros only) maps nothing of it.
        if (segment.p_type == PT_LOAD && segment.p_filesz > 0 &&
            !Within(segment.p_offset, segment.p_filesz, fileSize)) {
            return NotLoadable("cut short: " + std::to_string(fileSize) + " bytes, a loadable segment ends at " +
                               std::to_string(std::uint64_t{segment.p_offset} + segment.p_filesz));
        }
    }
    return {ElfCheck::Status::Loadable, {}};
}

}  // namespace

ElfCheck CheckElfFile(const std::string& path)
{
    // Non-blocking, so that a FIFO in the library's place cannot hold the check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return Refused(ElfCheck::Status::Unreadable, std::generic_category().message(errno));
    }
    ElfCheck result = CheckOpenFile(fd);
    ::close(fd);
    return result;
}

}  // namespace kp::loader
