/*
 * Writes and removes the registry entries through which hosts find the control, and reads the
 * product version back out of a library file. ControlScript describes the control's entries as a
 * tree of ScriptKey nodes; RegisterKey and UnregisterKey walk that same tree, so both work on the
 * same key names. The type library entry has its own pair of functions. ReadVersion depends on an
 * earlier registration: it takes the file name from the type library entry, lets
 * ReadProductVersion search that file's ELF sections, and formats the result into versionText.
 */
#include "control/Registration.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "control/KaveloPayApi.h"
#include "control/loader/GuidText.h"
#include "platform/DebugOutput.h"
#include "platform/Registry.h"

#ifndef KAVELOPAY_VERSION_TEXT
#error "KAVELOPAY_VERSION_TEXT must be defined by the build"
#endif

namespace kp {

namespace {

// The product version, in a section of its own so that it can be read from
// the file without loading it.
[[gnu::used, gnu::section("kavelopay_version")]] const char kEmbeddedVersion[] = KAVELOPAY_VERSION_TEXT;

// ---------------------------------------------------------------- version in the file

// Limits for what a well-formed library file can hold; anything beyond is
// not one of ours.
constexpr std::size_t kMaxSections = 65535;
constexpr std::size_t kMaxNameTable = 1 << 20;
// Also the size of the stack buffer in FindVersionSection, so a larger section must be refused
// before it is read.
constexpr std::size_t kMaxVersionText = 64;

bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset, std::uint64_t fileSize)
{
    // Subtracting instead of adding keeps an offset taken from the file from wrapping past the
    // check. In a file of 100 bytes, offset 96 leaves 4 bytes, so a size of 8 is refused.
    if (offset > fileSize || size > fileSize - offset)
        return false;
    auto* out = static_cast<char*>(buffer);
    // pread may deliver fewer bytes than asked, so the loop continues where it stopped; 0 means
    // the file ended early.
    while (size > 0) {
        ssize_t got = pread(fd, out, size, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// "major.minor.build[.revision]", each part 0..65535.
bool ParseVersionText(const char* text, std::size_t length, ProductVersion* version)
{
    ProductVersion v{};
    int parts = 0;
    std::size_t i = 0;
    while (i < length && text[i] != '\0') {
        if (parts == 4)
            return false;
        unsigned long value = 0;
        std::size_t digits = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned long>(text[i] - '0');
            // Checked after each digit, so value never exceeds 655359 and cannot overflow; 65535
            // passes, 65536 is refused.
            if (value > 0xFFFF)
                return false;
            ++i;
            ++digits;
        }
        if (digits == 0)
            return false;
        v.part[parts++] = static_cast<std::uint16_t>(value);
        if (i < length && text[i] == '.')
            ++i;
        else if (i < length && text[i] != '\0')
            return false;
    }
    // The fourth part is optional and stays 0 from the initialisation: "1.2.3" gives 1, 2, 3, 0,
    // while "1.2" is refused.
    if (parts < 3)
        return false;
    *version = v;
    return true;
}

// Goes from the ELF header to the section table, from there to the table of section names, and
// then looks for the version section by name. The template runs the same steps on the 32-bit and
// 64-bit header layouts.
template <typename Ehdr, typename Shdr>
bool FindVersionSection(int fd, std::uint64_t fileSize, ProductVersion* version)
{
    Ehdr header;
    if (!ReadAt(fd, &header, sizeof header, 0, fileSize))
        return false;
    // The entry size must match Shdr because the table is read straight into an array of it;
    // e_shstrndx is checked because it indexes that array below.
    if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shnum > kMaxSections ||
        header.e_shstrndx >= header.e_shnum)
        return false;
    std::vector<Shdr> sections(header.e_shnum);
    if (!ReadAt(fd, sections.data(), sections.size() * sizeof(Shdr), header.e_shoff, fileSize))
        return false;
    const Shdr& names = sections[header.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > kMaxNameTable)
        return false;
    std::vector<char> nameTable(names.sh_size);
    if (!ReadAt(fd, nameTable.data(), nameTable.size(), names.sh_offset, fileSize))
        return false;
    const std::size_t wantedLength = sizeof kVersionSectionName - 1;
    for (const Shdr& section : sections) {
        // sh_name is an offset that must lie inside the name table; a SHT_NOBITS section occupies
        // no bytes in the file, so it has no text to read.
        if (section.sh_name >= nameTable.size() || section.sh_type == SHT_NOBITS)
            continue;
        const char* name = nameTable.data() + section.sh_name;
        std::size_t room = nameTable.size() - section.sh_name;
        // The table may lack a final null, so strnlen stops at its end. Comparing lengths first
        // demands the whole name and keeps memcmp within the table.
        if (strnlen(name, room) != wantedLength || std::memcmp(name, kVersionSectionName, wantedLength) != 0)
            continue;
        if (section.sh_size == 0 || section.sh_size > kMaxVersionText)
            return false;
        char text[kMaxVersionText];
        if (!ReadAt(fd, text, section.sh_size, section.sh_offset, fileSize))
            return false;
        return ParseVersionText(text, section.sh_size, version);
    }
    return false;
}

// ---------------------------------------------------------------- registry script

enum class Removal { Normal, NoRemove, ForceRemove };

// One key with everything below it. Registration uses all the fields, removal only name, removal
// and subkeys.
struct ScriptKey {
    std::string name;
    bool hasValue = false;
    std::string value;  // the key's default value
    std::vector<std::pair<std::string, std::string>> namedValues;
    Removal removal = Removal::Normal;
    std::vector<ScriptKey> subkeys;
};

ScriptKey Key(std::string name, Removal removal = Removal::Normal)
{
    ScriptKey key;
    key.name = std::move(name);
    key.removal = removal;
    return key;
}

ScriptKey Key(std::string name, std::string value, Removal removal = Removal::Normal)
{
    ScriptKey key = Key(std::move(name), removal);
    key.hasValue = true;
    key.value = std::move(value);
    return key;
}

ScriptKey With(ScriptKey key, std::vector<ScriptKey> subkeys)
{
    key.subkeys = std::move(subkeys);
    return key;
}

// The control's entries below HKEY_CLASSES_ROOT; "never removed" is
// NoRemove, "removed and written anew" ForceRemove.
std::vector<ScriptKey> ControlScript(const std::string& modulePath)
{
    const std::string clsid = GuidToRegistryText(CLSID_KaveloPayApi);
    const std::string libid = GuidToRegistryText(LIBID_KAVELOPAYLib);
    ScriptKey inproc = Key("InprocServer32", modulePath);
    inproc.namedValues.emplace_back("ThreadingModel", "Apartment");
    // CLSID also holds the keys of other classes, so it is NoRemove and only the control's own key
    // under it is deleted. The ProgID keys are Normal: registration writes into them as they
    // stand, removal deletes them.
    return {
        With(Key(kProgIdKaveloPayApiVersioned, kClassDescription), {Key("CLSID", clsid)}),
        With(Key(kProgIdKaveloPayApi, kClassDescription),
             {Key("CLSID", clsid), Key("CurVer", kProgIdKaveloPayApiVersioned)}),
        With(Key("CLSID", Removal::NoRemove),
             {With(Key(clsid, kClassDescription, Removal::ForceRemove),
                   {
                       Key("ProgID", kProgIdKaveloPayApiVersioned),
                       Key("VersionIndependentProgID", kProgIdKaveloPayApi),
                       Key("Programmable", Removal::ForceRemove),
                       inproc,
                       Key("Control", Removal::ForceRemove),
                       Key("Insertable", Removal::ForceRemove),
                       Key("ToolboxBitmap32", modulePath + ", 101", Removal::ForceRemove),
                       With(Key("MiscStatus", "0"), {Key("1", "131473")}),
                       Key("TypeLib", libid),
                       Key("Version", kTypeLibVersion),
                   })}),
    };
}

// Positive registry codes are wrapped as Win32 failures, 5 becoming 0x80070005; zero and negative
// values pass through unchanged.
HRESULT FromRegistryResult(platform::LSTATUS rc)
{
    if (rc <= 0)
        return rc;
    return static_cast<HRESULT>((static_cast<std::uint32_t>(rc) & 0xFFFFu) | 0x80070000u);
}

// A null name addresses the key's default value. The size counts the terminating null, so "1.0" is
// stored as 4 bytes.
platform::LSTATUS SetText(platform::HKEY key, const char* name, const std::string& text)
{
    return platform::RegSetValueEx(key, name, 0, platform::REG_SZ, reinterpret_cast<const unsigned char*>(text.c_str()),
                                   static_cast<platform::DWORD>(text.size() + 1));
}

bool Missing(platform::LSTATUS rc)
{
    return rc == platform::ERROR_FILE_NOT_FOUND;
}

// Writes the key's values and then its subkeys, depth first. The first error stops further
// writing, and what was written before it stays.
platform::LSTATUS RegisterKey(platform::HKEY parent, const ScriptKey& script)
{
    using namespace platform;
    if (script.removal == Removal::ForceRemove) {
        LSTATUS rc = RegDeleteTree(parent, script.name.c_str());
        // Nothing to delete is normal on a first registration, and for ForceRemove keys inside a
        // ForceRemove parent, which went with it.
        if (rc != ERROR_SUCCESS && !Missing(rc))
            return rc;
    }
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyEx(parent, script.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (script.hasValue)
        rc = SetText(key, nullptr, script.value);
    for (const auto& [name, value] : script.namedValues) {
        if (rc == ERROR_SUCCESS)
            rc = SetText(key, name.c_str(), value);
    }
    for (const ScriptKey& subkey : script.subkeys) {
        if (rc == ERROR_SUCCESS)
            rc = RegisterKey(key, subkey);
    }
    RegCloseKey(key);
    return rc;
}

// Deletes the whole tree of a key unless it is NoRemove; such a key is only opened to reach its
// subkeys. A missing key counts as success, so unregistering twice is no error.
platform::LSTATUS UnregisterKey(platform::HKEY parent, const ScriptKey& script)
{
    using namespace platform;
    if (script.removal != Removal::NoRemove) {
        LSTATUS rc = RegDeleteTree(parent, script.name.c_str());
        return Missing(rc) ? ERROR_SUCCESS : rc;
    }
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyEx(parent, script.name.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS)
        return Missing(rc) ? ERROR_SUCCESS : rc;
    for (const ScriptKey& subkey : script.subkeys) {
        if (rc == ERROR_SUCCESS)
            rc = UnregisterKey(key, subkey);
    }
    RegCloseKey(key);
    return rc;
}

std::string TypeLibKey()
{
    return "TypeLib\\" + GuidToRegistryText(LIBID_KAVELOPAYLib);
}

std::string DirectoryOf(const std::string& path)
{
    std::size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        return ".";
    // "/opt/a.so" gives "/opt", and "/a.so" gives "/" instead of an empty string.
    return cut == 0 ? "/" : path.substr(0, cut);
}

// The platform's type-library entries: the library's description, its
// flags, its help folder and, for locale 0, the file that holds it.
platform::LSTATUS RegisterTypeLib(const std::string& modulePath)
{
    // The name spans several levels, which RegCreateKeyEx creates as needed. The 0\win32 entry
    // below it must stay in step with TypeLibPathKey, through which ReadVersion finds the file.
    const std::string version = TypeLibKey() + "\\" + kTypeLibVersion;
    ScriptKey entry = With(Key(version, kTypeLibHelpString),
                           {Key("FLAGS", "0"), With(Key("0"), {Key("win32", modulePath)}),
                            Key("HELPDIR", DirectoryOf(modulePath))});
    return RegisterKey(platform::HKEY_CLASSES_ROOT, entry);
}

platform::LSTATUS UnregisterTypeLib()
{
    using namespace platform;
    const std::string library = TypeLibKey();
    LSTATUS rc = RegDeleteTree(HKEY_CLASSES_ROOT, (library + "\\" + kTypeLibVersion).c_str());
    if (rc != ERROR_SUCCESS && !Missing(rc))
        return rc;
    // The library's own key goes only when no other version is left in it.
    rc = RegDeleteKey(HKEY_CLASSES_ROOT, library.c_str());
    // RegDeleteKey answers with this code when the key still has subkeys; a key that can then be
    // opened is taken to be that case.
    if (rc == ERROR_ACCESS_DENIED) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, library.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return ERROR_SUCCESS;  // another version is still registered
        }
    }
    return Missing(rc) ? ERROR_SUCCESS : rc;
}

}  // namespace

bool ReadProductVersion(const char* path, ProductVersion* version)
{
    if (path == nullptr || version == nullptr)
        return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool found = false;
    struct stat st {};
    unsigned char ident[EI_NIDENT] = {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
        constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif
        // Header fields are used without byte swapping, so a file of the other byte order is
        // refused.
        if (ReadAt(fd, ident, sizeof ident, 0, size) && std::memcmp(ident, ELFMAG, SELFMAG) == 0 &&
            ident[EI_DATA] == kNativeData) {
            if (ident[EI_CLASS] == ELFCLASS64)
                found = FindVersionSection<Elf64_Ehdr, Elf64_Shdr>(fd, size, version);
            else if (ident[EI_CLASS] == ELFCLASS32)
                found = FindVersionSection<Elf32_Ehdr, Elf32_Shdr>(fd, size, version);
        }
    }
    close(fd);
    return found;
}

std::string ModuleFileName()
{
    Dl_info info{};
    // dladdr looks up an address inside this library, so it reports the library's file and not the
    // host program's. Failure gives an empty string, which RegisterServer refuses.
    if (dladdr(static_cast<const void*>(kEmbeddedVersion), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0')
        return {};
    // An absolute name is kept as loaded (through a link, the entry then
    // follows an upgraded file); a relative one is resolved now.
    if (info.dli_fname[0] == '/')
        return info.dli_fname;
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) != nullptr)
        return resolved;
    return {};
}

std::string TypeLibPathKey()
{
    return "Software\\Classes\\" + TypeLibKey() + "\\" + kTypeLibVersion + "\\0\\win32";
}

HRESULT RegisterServer(const std::string& modulePath)
{
    if (modulePath.empty() || modulePath.find_first_of("\r\n") != std::string::npos)
        return E_FAIL;
    try {
        for (const ScriptKey& key : ControlScript(modulePath)) {
            platform::LSTATUS rc = RegisterKey(platform::HKEY_CLASSES_ROOT, key);
            if (rc != platform::ERROR_SUCCESS)
                return FromRegistryResult(rc);
        }
        return FromRegistryResult(RegisterTypeLib(modulePath));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnregisterServer()
{
    try {
        platform::LSTATUS first = platform::ERROR_SUCCESS;
        // Every entry is tried, so that one failure leaves as little as possible behind.
        for (const ScriptKey& key : ControlScript({})) {
            // The path only fills values, which removal does not look at, so the empty one passed
            // above yields the same keys.
            platform::LSTATUS rc = UnregisterKey(platform::HKEY_CLASSES_ROOT, key);
            if (first == platform::ERROR_SUCCESS)
                first = rc;
        }
        platform::LSTATUS rc = UnregisterTypeLib();
        if (first == platform::ERROR_SUCCESS)
            first = rc;
        return FromRegistryResult(first);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace kp

// ---------------------------------------------------------------- the control's version

int CKaveloPayApi::ReadVersion()
{
    using namespace kp::platform;
    // The version comes from the registered file, which need not be the one this code runs from.
    // Each failure returns 0 and leaves versionText as it was.
    const std::string keyPath = kp::TypeLibPathKey();
    DebugOutput("KPocx " + keyPath);
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 0;
    char fileName[512] = {};
    DWORD size = sizeof fileName;
    DWORD type = REG_NONE;
    LSTATUS rc = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<unsigned char*>(fileName), &size);
    RegCloseKey(key);
    // A size that fills the buffer is refused, so at least one of its initial zero bytes remains
    // as terminator: up to 511 bytes are accepted, even if the stored value lacks a null.
    if (rc != ERROR_SUCCESS || type != REG_SZ || size >= sizeof fileName || fileName[0] == '\0') {
        DebugOutput("KPocx error reading filename from registry");
        return 0;
    }
    DebugOutput(std::string("KPocx ") + fileName);
    kp::ProductVersion version{};
    if (!kp::ReadProductVersion(fileName, &version))
        return 0;
    // Three parts of up to 65535 take at most 17 characters plus the null, so the 64 bytes
    // suffice.
    std::snprintf(versionText, sizeof versionText, "%u.%u.%u", static_cast<unsigned>(version.part[0]),
                  static_cast<unsigned>(version.part[1]), static_cast<unsigned>(version.part[2]));
    DebugOutput(std::string("KPocx ") + versionText);
    return 1;
}
