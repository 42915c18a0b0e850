// The product version read from a library file: library files written here
// by hand from the ELF layout, with the version section and broken in the
// ways a wrong or damaged file is; and `ver` on the file the type library
// entry names.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ControlTestEnv.h"
#include "control/KaveloPayApi.h"
#include "control/Registration.h"
#include "registration_support.h"

namespace {

using namespace kp::test;

// The defaults describe a well-formed library file; a test case changes one field and leaves the
// rest intact, so a refusal points to that change.
struct ElfParts {
    std::string sectionName = "kavelopay_version";
    // The NUL is added by hand because a string made from a literal drops its terminator.
    std::string content = std::string("1.8.15.0") + '\0';
    std::size_t cutAt = 0;             // truncate the file here when not 0
    std::uint64_t contentOffsetShift = 0;  // point the section beyond the file
};

// ELF64 header, then the version text, the name table and three section
// headers (none, names, version).
std::string BuildElf(const ElfParts& parts)
{
    // The explicit length 11 keeps the NULs inside the literal, the first of which would otherwise
    // end it at once. It also puts .shstrtab at offset 1 and the section name at offset 11, the
    // two sh_name values below.
    const std::string names = std::string("\0.shstrtab\0", 11) + parts.sectionName + '\0';
    const std::size_t contentAt = sizeof(Elf64_Ehdr);
    const std::size_t namesAt = contentAt + parts.content.size();
    // Rounded up to a multiple of 8 for the section headers. With the defaults the text starts at
    // 64, the names run from 73 to 102, and the headers start at 104.
    const std::size_t headersAt = (namesAt + names.size() + 7) / 8 * 8;

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shoff = headersAt;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 1;

    Elf64_Shdr sections[3] = {};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_STRTAB;
    sections[1].sh_offset = namesAt;
    sections[1].sh_size = names.size();
    sections[2].sh_name = 11;
    sections[2].sh_type = SHT_PROGBITS;
    sections[2].sh_flags = SHF_ALLOC;
    // The shift changes only the offset in the section header; the text itself stays where it is.
    sections[2].sh_offset = contentAt + parts.contentOffsetShift;
    sections[2].sh_size = parts.content.size();

    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    file += parts.content;
    file += names;
    // Fills the gap before the section headers so that they land exactly at e_shoff.
    file.resize(headersAt, '\0');
    file.append(reinterpret_cast<const char*>(sections), sizeof sections);
    // Cut last, so the header still announces the offsets of the whole file. With the defaults
    // that is 296 bytes, and a cut at 100 ends just before the section headers at 104.
    if (parts.cutAt != 0)
        file.resize(parts.cutAt);
    return file;
}

// Prints all four parts, so a version text of three numbers shows up with a 0 at the end.
std::string Shown(const kp::ProductVersion& v)
{
    return std::to_string(v.part[0]) + "." + std::to_string(v.part[1]) + "." + std::to_string(v.part[2]) + "." +
           std::to_string(v.part[3]);
}

TEST(ProductVersion, ReadFromTheVersionSectionOfTheFile)
{
    ControlTestEnv env;
    struct Case {
        const char* what;
        ElfParts parts;
        const char* expected;  // null: no version
    } cases[] = {
        {"four numbers", {}, "1.8.15.0"},
        {"three numbers", {.content = std::string("2.0.7") + '\0'}, "2.0.7.0"},
        {"without its NUL", {.content = "3.1.4.1"}, "3.1.4.1"},
        {"two numbers", {.content = std::string("1.2") + '\0'}, nullptr},
        {"five numbers", {.content = std::string("1.2.3.4.5") + '\0'}, nullptr},
        {"a number too big", {.content = std::string("70000.1.1") + '\0'}, nullptr},
        {"letters", {.content = std::string("1.x.3") + '\0'}, nullptr},
        {"another section name", {.sectionName = "kavelopay_versio"}, nullptr},
        {"cut before the section headers", {.cutAt = 100}, nullptr},
        {"cut inside the header", {.cutAt = 20}, nullptr},
        {"section beyond the end", {.contentOffsetShift = 1u << 20}, nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = env.Root() + "/lib.so";
        ControlTestEnv::WriteFile(path, BuildElf(c.parts));
        // Zeroed anew for each case, so no numbers carry over from the one before.
        kp::ProductVersion version{};
        bool found = kp::ReadProductVersion(path.c_str(), &version);
        EXPECT_EQ(found, c.expected != nullptr) << c.what;
        // The second condition keeps a null expected text out of the comparison when a version is
        // found where none should be.
        if (found && c.expected != nullptr) {
            EXPECT_EQ(Shown(version), c.expected) << c.what;
        }
    }
    kp::ProductVersion version{};
    ControlTestEnv::WriteFile(env.Root() + "/text.so", "not a library at all, but long enough to be read as one.....");
    EXPECT_FALSE(kp::ReadProductVersion((env.Root() + "/text.so").c_str(), &version));
    // A directory, a missing file and a null path must each come back as false.
    EXPECT_FALSE(kp::ReadProductVersion(env.Root().c_str(), &version));
    EXPECT_FALSE(kp::ReadProductVersion((env.Root() + "/missing.so").c_str(), &version));
    EXPECT_FALSE(kp::ReadProductVersion(nullptr, &version));

    // The built library carries the version it was compiled with.
    ASSERT_TRUE(kp::ReadProductVersion(KP_LIBRARY_FILE, &version));
    EXPECT_EQ(ShownVersion(Shown(version)), ShownVersion(KAVELOPAY_VERSION_TEXT));
}

TEST(ProductVersion, VerShowsThreeNumbersOfTheRegisteredFile)
{
    ControlTestEnv env;
    const std::string path = env.Root() + "/KaveloPAY.so";
    ControlTestEnv::WriteFile(path, BuildElf({}));
    const std::string key = "Software\\Classes\\TypeLib\\" + std::string(kLibidText) + "\\1.0\\0\\win32";

    // Makes a new control for each reading and releases it again. EXPECT is used because ASSERT
    // returns without a value, which a lambda returning a string does not allow.
    auto ver = [] {
        void* object = nullptr;
        EXPECT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
        auto* api = static_cast<kp::IKaveloPayApi*>(object);
        std::string text;
        EXPECT_EQ(api->get_ver(&text), kp::S_OK);
        api->Release();
        return text;
    };
    EXPECT_EQ(ver(), "0.0.0");  // no entry
    struct Case {
        const char* what;
        std::string value;
        const char* expected;
    } cases[] = {
        {"the file with 1.8.15.0", path, "1.8.15"},
        {"a file that is gone", env.Root() + "/gone.so", "0.0.0"},
        {"an empty name", "", "0.0.0"},
    };
    for (const Case& c : cases) {
        // The null value name stands for the key's default value, which holds the library's path.
        ASSERT_TRUE(SetValue(kp::platform::HKEY_LOCAL_MACHINE, key, nullptr, c.value));
        EXPECT_EQ(ver(), c.expected) << c.what;
    }
    // A number where the file name belongs.
    kp::platform::HKEY handle = nullptr;
    ASSERT_EQ(kp::platform::RegOpenKeyEx(kp::platform::HKEY_LOCAL_MACHINE, key.c_str(), 0,
                                         kp::platform::KEY_ALL_ACCESS, &handle),
              0);
    kp::platform::DWORD number = 7;
    kp::platform::RegSetValueEx(handle, nullptr, 0, kp::platform::REG_DWORD,
                                reinterpret_cast<const unsigned char*>(&number), sizeof number);
    kp::platform::RegCloseKey(handle);
    EXPECT_EQ(ver(), "0.0.0");
}

}  // namespace
