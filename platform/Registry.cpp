/*
 * Offers a Windows-style registry API whose keys and values live in REGEDIT4 text files, and keeps
 * no contents in memory between calls. A handle is just a root, a path and access rights; calls
 * that read or change keys load the files afresh through LoadView. The machine root has two files,
 * a shared one and a per-user overlay that is consulted first for values. Changes go through
 * ModifyFile, which locks, re-reads, edits the parsed Document and replaces the file by rename.
 * Parsed lines keep their original text, so what an edit does not touch is written back as it was.
 */
#include "platform/Registry.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kp::platform {

namespace {

// The numeric value is the index into kRootNames, so both lists must keep the same order.
enum class Root { CurrentUser, LocalMachine };

constexpr const char* kRootNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
// HKEY_CLASSES_ROOT has no file of its own: it is this path inside the machine root.
constexpr const char* kClassesPath = "Software\\Classes";
constexpr const char* kMachineDir = "/etc/kavelo/registry";
constexpr const char* kHeaderLine = "REGEDIT4";
// Far above any real registry file; a bigger one is not read at all.
constexpr std::size_t kMaxRegistryFileSize = 16u << 20;

}  // namespace

// What an HKEY points to. It holds no contents, so a handle stays usable after its key was deleted
// by another call or process; the value calls then find nothing and return ERROR_FILE_NOT_FOUND.
struct RegKey {
    Root root;
    std::string path;  // below the root, components joined by '\', no outer '\'
    // Stored as the caller asked for it. It is tested in memory only and says nothing about
    // whether the files themselves can be written.
    REGSAM access;
};

namespace {

// The predefined handles are static objects that never enter g_handles. IsRootHandle recognises
// them by address, and RegCloseKey must not delete them.
RegKey g_classesRoot{Root::LocalMachine, kClassesPath, KEY_ALL_ACCESS};
RegKey g_currentUser{Root::CurrentUser, {}, KEY_ALL_ACCESS};
RegKey g_localMachine{Root::LocalMachine, {}, KEY_ALL_ACCESS};

// Open handles, so that a closed or foreign handle is refused instead of used.
std::mutex g_handleMutex;
// Guarded by g_handleMutex. NewHandle inserts and RegCloseKey erases before it deletes, so a
// pointer in the set refers to a live RegKey.
std::set<const RegKey*> g_handles;

bool IsRootHandle(HKEY key)
{
    return key == &g_classesRoot || key == &g_currentUser || key == &g_localMachine;
}

// Compares the pointer only: a closed handle must not be read.
bool IsValidHandle(HKEY key)
{
    if (key == nullptr)
        return false;
    if (IsRootHandle(key))
        return true;
    // The lock covers the lookup alone, not the caller's later use of the key, so a handle must
    // not be closed while another thread still works with it.
    std::lock_guard<std::mutex> lock(g_handleMutex);
    return g_handles.count(key) != 0;
}

// ------------------------------------------------------------------ names

char Lower(char c)
{
    // Folds ASCII letters only, whatever the locale. Bytes of non-ASCII characters stay as they
    // are, so names that differ in the case of such letters count as different.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

// True when `path` lies strictly below `ancestor`.
bool IsBelow(std::string_view path, std::string_view ancestor)
{
    // The empty path is the root itself, and all other paths lie below it.
    if (ancestor.empty())
        return !path.empty();
    // The separator test keeps siblings apart: "Software\Classes2" starts with the 16 characters
    // of "Software\Classes", but its character 16 is '2' and not a backslash, so it is not below
    // it.
    return path.size() > ancestor.size() && path[ancestor.size()] == '\\' &&
           SameName(path.substr(0, ancestor.size()), ancestor);
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Joins base and subKey, dropping empty components. Nothing when subKey holds
// a line break, which the file format cannot carry.
std::optional<std::string> JoinPath(const std::string& base, const char* subKey)
{
    std::string result = base;
    // A null subKey means the key itself, the same as an empty one.
    if (subKey == nullptr)
        return result;
    std::string_view rest(subKey);
    if (HasLineBreak(rest))
        return std::nullopt;
    // Takes one component per round. Base "Software" with subKey "\A\\B\" meets an empty part,
    // "A", an empty part and "B", and gives "Software\A\B". This keeps stored paths in the one
    // form that SameName and IsBelow can compare.
    while (!rest.empty()) {
        std::size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        if (!part.empty()) {
            if (!result.empty())
                result += '\\';
            result += part;
        }
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return result;
}

std::string ParentPath(const std::string& path)
{
    // "A\B" gives "A", and "A" gives the empty root path, which is where the recursion in
    // CreateKeyIn ends.
    std::size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// ------------------------------------------------------------------ files

struct RootFiles {
    std::string primary;
    std::string overlay;  // machine root only
};

std::string UserConfigDir()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is accepted, as the XDG base directory rules ask; a relative one falls
    // through to HOME.
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/kavelo/registry";
    const char* home = std::getenv("HOME");
    std::string homeDir = (home != nullptr && home[0] != '\0') ? home : "";
    if (homeDir.empty()) {
        // Without a usable HOME, the home folder comes from the user database.
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
            homeDir = pw->pw_dir;
    }
    return homeDir + "/.config/kavelo/registry";
}

// Read from the environment on every call, so a test or a portable install
// can point it elsewhere at any time.
RootFiles FilesFor(Root root)
{
    std::string userDir;
    std::string machineDir;
    const char* dir = std::getenv("KAVELO_REGISTRY_DIR");
    // Here both roots share one folder. The three file names differ, so the files do not collide.
    if (dir != nullptr && dir[0] != '\0') {
        userDir = dir;
        machineDir = dir;
    } else {
        userDir = UserConfigDir();
        machineDir = kMachineDir;
    }
    if (root == Root::CurrentUser)
        return {userDir + "/HKEY_CURRENT_USER.reg", {}};
    // The overlay sits in the user's folder, which gives a user without rights on the machine file
    // a place for changes to the machine root.
    return {machineDir + "/HKEY_LOCAL_MACHINE.reg", userDir + "/HKEY_LOCAL_MACHINE.overlay.reg"};
}

// The current user's files, and everything in a KAVELO_REGISTRY_DIR folder
// (one user's portable install or a test), are for their owner alone.
bool IsUsersOwn(const std::string& file)
{
    const char* dir = std::getenv("KAVELO_REGISTRY_DIR");
    if (dir != nullptr && dir[0] != '\0')
        return true;
    // The closing slash makes the prefix end at a folder boundary, so a sibling folder such as
    // "registry2" does not match.
    const std::string userDir = UserConfigDir() + "/";
    return file.compare(0, userDir.size(), userDir) == 0;
}

// "/" and "." map to themselves. MayWrite relies on this to notice that it has reached the top.
std::string DirOf(const std::string& file)
{
    std::size_t cut = file.rfind('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : file.substr(0, cut);
}

// Whether this user may change `file`: its own mode rules when it exists,
// else the nearest existing folder on its way.
bool MayWrite(const std::string& file)
{
    std::string dir = DirOf(file);
    // The folder must be writable as well as the file, because ModifyFile creates its lock and
    // temporary files there and renames over the target.
    if (access(file.c_str(), F_OK) == 0)
        return access(file.c_str(), W_OK) == 0 && access(dir.c_str(), W_OK) == 0;
    // Climbs until a folder exists, since MakeDirs would create the missing ones below it. The
    // walk ends when DirOf returns its own argument, and the limit bounds it in any case.
    for (int depth = 0; depth < 64; ++depth) {
        if (access(dir.c_str(), F_OK) == 0)
            return access(dir.c_str(), W_OK) == 0;
        std::string up = DirOf(dir);
        if (up == dir)
            break;
        dir = up;
    }
    return false;
}

// The access-denied group must stay distinct from other failures: LoadView and ModifyWritable both
// choose their fallback by ERROR_ACCESS_DENIED.
LSTATUS FromErrno(int error, LSTATUS otherwise)
{
    if (error == EACCES || error == EPERM || error == EROFS)
        return ERROR_ACCESS_DENIED;
    if (error == ENOMEM)
        return ERROR_OUTOFMEMORY;
    return otherwise;
}

LSTATUS MakeDirs(const std::string& dir, mode_t mode)
{
    if (dir.empty() || dir == "/" || dir == ".")
        return ERROR_SUCCESS;
    struct stat st {};
    // A path that exists but is not a folder is an error here, before anything is created below
    // it.
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    // Parents come first, as mkdir makes only the last component. The recursion ends at an
    // existing folder, "/" or ".".
    LSTATUS parent = MakeDirs(DirOf(dir), mode);
    if (parent != ERROR_SUCCESS)
        return parent;
    // EEXIST is accepted because another process may have made the same folder between the stat
    // and this call.
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
        return FromErrno(errno, ERROR_WRITE_FAULT);
    return ERROR_SUCCESS;
}

// Whole file, read-only. A missing file is an empty registry; a file that
// is not a regular one, or is larger than any registry, is not read.
LSTATUS ReadWholeFile(const std::string& path, std::string& contents, bool& exists)
{
    contents.clear();
    exists = false;
    FileRead read = ReadRegularFile(path, kMaxRegistryFileSize);
    switch (read.status) {
    case FileRead::Status::Missing:
        return ERROR_SUCCESS;
    case FileRead::Status::Failed:
        // A failed read still reports that the file exists, so it cannot be mistaken for the
        // missing file that counts as empty.
        exists = true;
        return FromErrno(read.error, ERROR_READ_FAULT);
    case FileRead::Status::Read:
        break;
    }
    exists = true;
    contents = std::move(read.contents);
    return ERROR_SUCCESS;
}

// One write may take only part of the data, so the loop drops what was taken and goes on with the
// rest. A call interrupted by a signal is repeated.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t put = write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// ------------------------------------------------------------------ document

struct Entry {
    // Serialize writes this text and not the parsed fields, which is how comments, blank lines and
    // unknown syntax survive. Code that changes a value must therefore refresh raw too, as
    // SetValueIn does.
    std::string raw;  // the line(s) as in the file, without the final line end
    // The other parsed fields count only when this is true; a line that failed halfway through
    // parsing may have left some of them filled.
    bool isValue = false;
    std::string name;  // empty: the default value ("@")
    DWORD type = REG_NONE;
    std::string data;  // REG_SZ: the text; REG_DWORD: 4 bytes; else raw bytes
};

// A header line with the lines under it. Nothing stops a file from naming the same key in several
// sections, so lookups and removals go through all of them.
struct Section {
    std::string header;
    bool ours = false;  // names this file's root; other sections are kept as they are
    // Without the root name, in the form JoinPath produces; empty for the root's own section and
    // for sections that are not ours.
    std::string path;
    std::vector<Entry> entries;
};

struct Document {
    // The lines before the first section header, where the format line belongs.
    std::vector<std::string> preamble;
    std::vector<Section> sections;
};

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // The carriage return is dropped at the end only, which lets files with CRLF line ends parse
    // like others.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Reads a quoted text at the start of s (with \\ and \" escapes); s is left
// after the closing quote.
bool ParseQuoted(std::string_view& s, std::string& out)
{
    if (s.empty() || s.front() != '"')
        return false;
    out.clear();
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        // A backslash makes the next character literal, whichever it is: the file text C:\\x is
        // read as C:\x. On a missing closing quote the result is false and s has not moved, though
        // out may hold part of the text.
        if (c == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads pairs separated by commas: "41,42,00" gives three bytes. Blanks around a pair and a comma
// after the last one are allowed, and an empty list is a valid empty value.
bool ParseHexBytes(std::string_view s, std::string& out)
{
    out.clear();
    while (!s.empty()) {
        s = Trim(s);
        // After trimming, an empty rest is a proper end; a single digit or a non-hex character is
        // an error.
        if (s.size() < 2 || HexDigit(s[0]) < 0 || HexDigit(s[1]) < 0)
            return s.empty();
        out += static_cast<char>(HexDigit(s[0]) * 16 + HexDigit(s[1]));
        s.remove_prefix(2);
        s = Trim(s);
        if (!s.empty()) {
            if (s.front() != ',')
                return false;
            s.remove_prefix(1);
        }
    }
    return true;
}

// Splits a joined line into name, type and data. On false the caller leaves isValue unset, so the
// line is ignored by lookups but still written back unchanged.
bool ParseValueLine(std::string_view line, Entry& entry)
{
    std::string_view s = Trim(line);
    if (!s.empty() && s.front() == '@') {
        entry.name.clear();
        s.remove_prefix(1);
    } else if (!ParseQuoted(s, entry.name)) {
        return false;
    }
    s = Trim(s);
    if (s.empty() || s.front() != '=')
        return false;
    s = Trim(s.substr(1));
    if (!s.empty() && s.front() == '"') {
        // Text after the closing quote means the line is not a value in this format.
        if (!ParseQuoted(s, entry.data) || !Trim(s).empty())
            return false;
        entry.type = REG_SZ;
        return true;
    }
    if (s.size() > 6 && SameName(s.substr(0, 6), "dword:")) {
        std::string_view digits = s.substr(6);
        // Eight hex digits fill 32 bits, so the sum below cannot overflow. For "dword:1f" it runs
        // 1, then 1 * 16 + 15 = 31.
        if (digits.empty() || digits.size() > 8)
            return false;
        DWORD value = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0)
                return false;
            value = value * 16 + static_cast<DWORD>(d);
        }
        entry.type = REG_DWORD;
        // Kept in the machine's own byte order, the form in which RegQueryValueEx hands it out and
        // FormatValue copies it back.
        entry.data.assign(reinterpret_cast<const char*>(&value), sizeof value);
        return true;
    }
    // Binary and other typed values: readable, never written by us.
    if (s.size() >= 4 && SameName(s.substr(0, 4), "hex:")) {
        entry.type = 3;
        return ParseHexBytes(s.substr(4), entry.data);
    }
    if (s.size() >= 5 && SameName(s.substr(0, 4), "hex(")) {
        std::size_t close = s.find("):");
        if (close == std::string_view::npos)
            return false;
        DWORD type = 0;
        // The type number in the parentheses is hexadecimal: in "hex(b):" the closing part is
        // found at 5, the one digit at 4 is read, and the type is 11.
        for (char c : s.substr(4, close - 4)) {
            int d = HexDigit(c);
            if (d < 0)
                return false;
            type = type * 16 + static_cast<DWORD>(d);
        }
        entry.type = type;
        if (!ParseHexBytes(s.substr(close + 2), entry.data))
            return false;
        // A text in bytes: it ends at its NUL, as a quoted one does.
        if (type == REG_SZ)
            entry.data.resize(std::min(entry.data.size(), entry.data.find('\0')));
        return true;
    }
    return false;
}

// Only binary values ("hex:" and "hex(n):") go on over several lines.
bool StartsBinaryValue(std::string_view line)
{
    std::string name;
    std::string_view s = Trim(line);
    if (!s.empty() && s.front() == '@')
        s.remove_prefix(1);
    else if (!ParseQuoted(s, name))
        return false;
    s = Trim(s);
    if (s.empty() || s.front() != '=')
        return false;
    s = Trim(s.substr(1));
    // Tests only the first three letters. That is enough to decide about joining lines;
    // ParseValueLine checks the full form afterwards.
    return s.size() >= 3 && SameName(s.substr(0, 3), "hex");
}

// Turns the text into sections of the given root and verbatim lines. It cannot fail: lines it does
// not understand are kept as entries that are not values.
Document Parse(const std::string& contents, Root root)
{
    Document doc;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final line end does not produce an extra empty line, and a last line without one is still
    // read. Serialize ends each line itself, so the text comes back with the same lines.
    while (start < contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string::npos)
            end = contents.size();
        lines.emplace_back(contents.substr(start, end - start));
        start = end + 1;
    }
    const std::string rootName = kRootNames[static_cast<int>(root)];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view t = Trim(lines[i]);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            Section section;
            section.header = lines[i];
            // For "[HKEY_LOCAL_MACHINE\Software\X]" the first part is the root name and the rest
            // is "\Software\X"; JoinPath drops the leading separator and leaves "Software\X".
            std::string_view inner = t.substr(1, t.size() - 2);
            std::string_view first = inner.substr(0, inner.find('\\'));
            if (SameName(first, rootName)) {
                section.ours = true;
                std::string rest(inner.substr(first.size()));
                section.path = JoinPath({}, rest.c_str()).value_or(std::string());
            }
            doc.sections.push_back(std::move(section));
            continue;
        }
        // A value may go on over following lines that end in a backslash.
        std::string raw = lines[i];
        std::string joined(t);
        const bool binary = StartsBinaryValue(t);
        while (binary && !joined.empty() && joined.back() == '\\' && i + 1 < lines.size()) {
            joined.pop_back();
            ++i;
            raw += '\n';
            raw += lines[i];
            joined += Trim(lines[i]);
        }
        Entry entry;
        entry.raw = std::move(raw);
        // Value lines count only inside a section of this root. Under a foreign header the same
        // text is merely carried along.
        entry.isValue = !doc.sections.empty() && doc.sections.back().ours && ParseValueLine(joined, entry);
        if (doc.sections.empty())
            doc.preamble.push_back(std::move(entry.raw));
        else
            doc.sections.back().entries.push_back(std::move(entry));
    }
    return doc;
}

// The inverse of ParseQuoted. It does not escape line breaks, so callers must keep them out:
// RegSetValueEx refuses them in names, and FormatValue sends such data to the hex form.
std::string Quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Expects REG_SZ or a REG_DWORD with its four data bytes, which RegSetValueEx makes sure of; the
// last branch copies those bytes without a length check of its own.
std::string FormatValue(const Entry& entry)
{
    std::string line = entry.name.empty() ? "@" : Quote(entry.name);
    line += '=';
    if (entry.type == REG_SZ && HasLineBreak(entry.data)) {
        // A quoted text cannot go over lines: the bytes and the NUL, the
        // REGEDIT form for such strings.
        line += "hex(1):";
        char digits[4];
        // The text a, line feed, b becomes hex(1):61,0a,62,00. The unsigned type keeps bytes from
        // 0x80 up at two digits, and the buffer fits exactly two digits, a comma and the NUL.
        for (unsigned char c : entry.data + '\0') {
            std::snprintf(digits, sizeof digits, "%02x,", c);
            line += digits;
        }
        // Drops the comma after the last byte. The added NUL guarantees there is at least one.
        line.pop_back();
    } else if (entry.type == REG_SZ) {
        line += Quote(entry.data);
    } else {
        DWORD value = 0;
        std::memcpy(&value, entry.data.data(), sizeof value);
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", value);
        line += digits;
    }
    return line;
}

std::string Serialize(const Document& doc)
{
    std::string out;
    for (const std::string& line : doc.preamble) {
        out += line;
        out += '\n';
    }
    for (const Section& section : doc.sections) {
        out += section.header;
        out += '\n';
        for (const Entry& entry : section.entries) {
            out += entry.raw;
            out += '\n';
        }
    }
    return out;
}

// Returns the first matching section. The pointer goes stale once sections are added to or removed
// from doc, so SetValueIn looks it up after CreateKeyIn.
Section* FindSection(Document& doc, std::string_view path)
{
    for (Section& section : doc.sections) {
        if (section.ours && SameName(section.path, path))
            return &section;
    }
    return nullptr;
}

bool KeyExists(const Document& doc, std::string_view path)
{
    // A root exists even when its file is missing or empty.
    if (path.empty())
        return true;
    for (const Section& section : doc.sections) {
        // A deeper section is enough: a file that holds only a section for "A\B" also makes "A"
        // exist.
        if (section.ours && (SameName(section.path, path) || IsBelow(section.path, path)))
            return true;
    }
    return false;
}

bool HasSubkeys(const Document& doc, std::string_view path)
{
    for (const Section& section : doc.sections) {
        if (section.ours && IsBelow(section.path, path))
            return true;
    }
    return false;
}

// The first match in file order wins when a value is repeated. The result points into doc and
// lives only as long as doc stays unchanged.
const Entry* FindValue(const Document& doc, std::string_view path, std::string_view name)
{
    for (const Section& section : doc.sections) {
        if (!section.ours || !SameName(section.path, path))
            continue;
        for (const Entry& entry : section.entries) {
            if (entry.isValue && SameName(entry.name, name))
                return &entry;
        }
    }
    return nullptr;
}

// Ends the document with a blank line, so that a new section stands apart.
void EnsureBlankLineAtEnd(Document& doc)
{
    std::string_view last;
    if (!doc.sections.empty()) {
        const Section& section = doc.sections.back();
        last = section.entries.empty() ? std::string_view(section.header) : std::string_view(section.entries.back().raw);
    } else if (!doc.preamble.empty()) {
        last = doc.preamble.back();
    } else {
        // An empty document gets the format line and a blank line, so a first section can follow
        // directly.
        doc.preamble.emplace_back(kHeaderLine);
        doc.preamble.emplace_back();
        return;
    }
    if (!Trim(last).empty()) {
        if (doc.sections.empty())
            doc.preamble.emplace_back();
        else
            doc.sections.back().entries.push_back(Entry{});
    }
}

// Adds the sections for path and every missing parent; true when any was added.
bool CreateKeyIn(Document& doc, Root root, const std::string& path)
{
    if (path.empty() || FindSection(doc, path) != nullptr)
        return false;
    // Parents are added first and so stand above their children: for "A\B" in an empty file the
    // sections are "A", then "A\B".
    CreateKeyIn(doc, root, ParentPath(path));
    EnsureBlankLineAtEnd(doc);
    Section section;
    section.header = std::string("[") + kRootNames[static_cast<int>(root)] + "\\" + path + "]";
    section.ours = true;
    section.path = path;
    doc.sections.push_back(std::move(section));
    return true;
}

// Replaces the value where it stands or, when the key has none of that name, adds it. The value is
// taken by copy, so the caller's entry remains intact for another attempt.
void SetValueIn(Document& doc, Root root, const std::string& path, Entry value)
{
    value.isValue = true;
    value.raw = FormatValue(value);
    for (Section& section : doc.sections) {
        if (!section.ours || !SameName(section.path, path))
            continue;
        for (Entry& entry : section.entries) {
            // Replacing the whole entry also drops the continuation lines of a former binary
            // value, since they are part of its raw text.
            if (entry.isValue && SameName(entry.name, value.name)) {
                value.name = entry.name;  // keep the spelling already there
                value.raw = FormatValue(value);
                entry = std::move(value);
                return;
            }
        }
    }
    // The key may have no section in this document although it exists, for instance when a value
    // goes to the overlay for a key known only from the machine file.
    CreateKeyIn(doc, root, path);
    Section* section = FindSection(doc, path);
    if (section == nullptr) {
        // A value of the root itself.
        EnsureBlankLineAtEnd(doc);
        Section rootSection;
        rootSection.header = std::string("[") + kRootNames[static_cast<int>(root)] + "]";
        rootSection.ours = true;
        doc.sections.push_back(std::move(rootSection));
        section = &doc.sections.back();
    }
    // Inserts behind the last value, so blank lines that separate this section from the next stay
    // at its end. With two values and a blank line, the place is 2; with no values, it is right
    // below the header.
    std::size_t at = 0;
    for (std::size_t i = 0; i < section->entries.size(); ++i) {
        if (section->entries[i].isValue)
            at = i + 1;
    }
    section->entries.insert(section->entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
}

// Removes repeated values too. If one were left, FindValue would show it as though nothing had
// been deleted.
bool DeleteValueIn(Document& doc, const std::string& path, std::string_view name)
{
    bool removed = false;
    for (Section& section : doc.sections) {
        if (!section.ours || !SameName(section.path, path))
            continue;
        for (auto it = section.entries.begin(); it != section.entries.end();) {
            if (it->isValue && SameName(it->name, name)) {
                it = section.entries.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
    }
    return removed;
}

// Removes the sections of path (and, with tree, all below it) together with
// their lines; true when any was removed.
bool DeleteKeyIn(Document& doc, const std::string& path, bool tree)
{
    bool removed = false;
    for (auto it = doc.sections.begin(); it != doc.sections.end();) {
        // Without tree, sections below path would remain and keep it existing in KeyExists;
        // DeleteKeyImpl refuses keys with subkeys beforehand.
        bool hit = it->ours && (SameName(it->path, path) || (tree && IsBelow(it->path, path)));
        if (hit) {
            it = doc.sections.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

// Clears the values of path and removes everything below it (RegDeleteTree
// without a subkey).
bool ClearKeyIn(Document& doc, const std::string& path)
{
    bool changed = false;
    for (auto it = doc.sections.begin(); it != doc.sections.end();) {
        // With an empty path this matches all keys of the root, so clearing a root handle empties
        // that root.
        if (it->ours && IsBelow(it->path, path)) {
            it = doc.sections.erase(it);
            changed = true;
            continue;
        }
        if (it->ours && SameName(it->path, path)) {
            for (auto e = it->entries.begin(); e != it->entries.end();) {
                // Lines that are not values, such as comments and blanks, stay with the section.
                if (e->isValue) {
                    e = it->entries.erase(e);
                    changed = true;
                } else {
                    ++e;
                }
            }
        }
        ++it;
    }
    return changed;
}

// Leaves doc as it was when reading fails; a missing file gives an empty document and success.
LSTATUS Load(const std::string& file, Root root, Document& doc)
{
    std::string contents;
    bool exists = false;
    LSTATUS rc = ReadWholeFile(file, contents, exists);
    if (rc != ERROR_SUCCESS)
        return rc;
    doc = Parse(contents, root);
    return ERROR_SUCCESS;
}

// Changes one file: under an exclusive lock, re-reads it, lets edit change
// the document, and when edit reports a change, replaces the file atomically.
template <typename Edit>
LSTATUS ModifyFile(const std::string& file, Root root, Edit edit)
{
    // The current user's files are for that user alone; the machine file
    // is readable by everyone.
    const bool own = IsUsersOwn(file);
    const mode_t fileMode = own ? 0600 : 0644;
    LSTATUS rc = MakeDirs(DirOf(file), own ? 0700 : 0755);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The lock is on a separate file because the rename below puts a new file in place of the old
    // one, and a lock on the data file would stay with the replaced one. The lock file is left in
    // place for the same reason.
    std::string lockPath = file + ".lock";
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, fileMode);
    if (lockFd < 0)
        return FromErrno(errno, ERROR_WRITE_FAULT);
    while (flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // Saved first, since close may change errno.
            int error = errno;
            close(lockFd);
            return FromErrno(error, ERROR_WRITE_FAULT);
        }
    }
    Document doc;
    // Loaded only once the lock is held. The edit then applies to the latest contents, and not to
    // a view the caller read earlier without the lock, so changes by other processes are not lost.
    rc = Load(file, root, doc);
    bool changed = false;
    if (rc == ERROR_SUCCESS)
        rc = edit(doc, changed);
    if (rc == ERROR_SUCCESS && changed) {
        // A file that is new or lacks its format line gets one in front, ahead of any lines
        // already there.
        if (doc.preamble.empty() || Trim(doc.preamble.front()) != kHeaderLine)
            doc.preamble.insert(doc.preamble.begin(), kHeaderLine);
        std::string text = Serialize(doc);
        struct stat st {};
        // Keeps the permissions of an existing file. They must be set explicitly because mkstemp
        // creates the temporary file for its owner only.
        mode_t mode = stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : fileMode;
        std::string temp = file + ".tmpXXXXXX";
        // The temporary file is in the same folder as the target, hence on the same file system,
        // which rename needs. mkstemp writes the chosen name into temp.
        int fd = mkstemp(temp.data());
        if (fd < 0) {
            rc = FromErrno(errno, ERROR_WRITE_FAULT);
        } else {
            // The data is flushed before the rename, so a crash does not leave the new name on a
            // file whose contents never reached the disk.
            bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
            int error = errno;
            ok = close(fd) == 0 && ok;
            if (ok && rename(temp.c_str(), file.c_str()) != 0) {
                error = errno;
                ok = false;
            }
            // The target still has its old contents at this point; only the temporary file has to
            // go.
            if (!ok) {
                unlink(temp.c_str());
                rc = FromErrno(error, ERROR_WRITE_FAULT);
            }
        }
    }
    flock(lockFd, LOCK_UN);
    close(lockFd);
    return rc;
}

// ------------------------------------------------------------------ views

// What a key's root looks like to this user: the machine root is its overlay
// read before the machine file.
struct View {
    Root root;
    RootFiles files;
    Document primary;
    Document overlay;
};

LSTATUS LoadView(Root root, View& view)
{
    view.root = root;
    // The paths are kept with the view, so RemoveEverywhere changes the same files that were
    // examined even if the environment changes in between.
    view.files = FilesFor(root);
    LSTATUS rc = Load(view.files.primary, root, view.primary);
    // Only a denied machine file is tolerated. Other failures, such as a read error, are passed
    // on, so that unreadable data is not taken for missing keys.
    if (rc != ERROR_SUCCESS && !(root == Root::LocalMachine && rc == ERROR_ACCESS_DENIED))
        return rc;
    // A machine file that this user cannot read at all leaves only the overlay.
    if (rc != ERROR_SUCCESS)
        view.primary = Document{};
    if (root == Root::LocalMachine)
        return Load(view.files.overlay, root, view.overlay);
    return ERROR_SUCCESS;
}

// The overlay can add keys and values but has no mark for a deleted one, so what the machine file
// holds stays visible.
bool ViewKeyExists(const View& view, const std::string& path)
{
    return KeyExists(view.primary, path) || (view.root == Root::LocalMachine && KeyExists(view.overlay, path));
}

bool ViewHasSubkeys(const View& view, const std::string& path)
{
    return HasSubkeys(view.primary, path) || (view.root == Root::LocalMachine && HasSubkeys(view.overlay, path));
}

// Runs a change on the file this user writes to: the machine file when the
// user may change it, else the overlay.
template <typename Edit>
LSTATUS ModifyWritable(Root root, Edit edit)
{
    RootFiles files = FilesFor(root);
    if (root == Root::CurrentUser)
        return ModifyFile(files.primary, root, edit);
    // MayWrite is a forecast. If the real attempt is still denied, the change goes to the overlay,
    // which means edit can run twice and must not use up what it captured.
    if (MayWrite(files.primary)) {
        LSTATUS rc = ModifyFile(files.primary, root, edit);
        if (rc != ERROR_ACCESS_DENIED)
            return rc;
    }
    return ModifyFile(files.overlay, root, edit);
}

// The new object belongs to the caller, who gives it back through RegCloseKey.
HKEY NewHandle(Root root, std::string path, REGSAM access)
{
    HKEY key = new RegKey{root, std::move(path), access};
    std::lock_guard<std::mutex> lock(g_handleMutex);
    g_handles.insert(key);
    return key;
}

// Removes something that may lie in the machine file, the overlay or both.
// remove(doc) reports whether it changed doc.
template <typename Remove>
LSTATUS RemoveEverywhere(const View& view, bool inPrimary, bool inOverlay, Remove remove)
{
    auto edit = [&remove](Document& doc, bool& changed) {
        changed = remove(doc);
        return ERROR_SUCCESS;
    };
    if (view.root == Root::LocalMachine && inOverlay) {
        LSTATUS rc = ModifyFile(view.files.overlay, view.root, edit);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    if (inPrimary) {
        // Unlike ModifyWritable, this has no fallback to the overlay: an edit there could not hide
        // what the machine file still holds.
        if (view.root == Root::LocalMachine && !MayWrite(view.files.primary))
            return ERROR_ACCESS_DENIED;
        return ModifyFile(view.files.primary, view.root, edit);
    }
    return ERROR_SUCCESS;
}

// What opening and creating a subkey check first: result cleared, the
// handle, the subkey's full path, and a fresh view of the files.
LSTATUS BeginSubKey(HKEY key, const char* subKey, HKEY* result, std::string& path, View& view)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Must come before key->path is read, because only a handle that passes this check is known to
    // point to a live RegKey.
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    std::optional<std::string> joined = JoinPath(key->path, subKey);
    if (!joined)
        return ERROR_INVALID_PARAMETER;
    path = std::move(*joined);
    return LoadView(key->root, view);
}

}  // namespace

HKEY const HKEY_CLASSES_ROOT = &g_classesRoot;
HKEY const HKEY_CURRENT_USER = &g_currentUser;
HKEY const HKEY_LOCAL_MACHINE = &g_localMachine;

// Opens without creating. The requested rights are stored unchecked, so a later change can still
// be refused by the file system.
LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD /*options*/, REGSAM samDesired, HKEY* result)
{
    std::string path;
    View view;
    LSTATUS rc = BeginSubKey(key, subKey, result, path, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (!ViewKeyExists(view, path))
        return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(key->root, std::move(path), samDesired);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD /*reserved*/, char* /*className*/, DWORD /*options*/,
                       REGSAM samDesired, void* /*securityAttributes*/, HKEY* result, DWORD* disposition)
{
    std::string path;
    View view;
    LSTATUS rc = BeginSubKey(key, subKey, result, path, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    bool existed = ViewKeyExists(view, path);
    if (!existed) {
        // The right to create is needed only when the key is missing; opening an existing one
        // through this call does not ask for it.
        if ((key->access & KEY_CREATE_SUB_KEY) == 0)
            return ERROR_ACCESS_DENIED;
        Root root = key->root;
        rc = ModifyWritable(root, [root, &path](Document& doc, bool& changed) {
            // If another process created the key meanwhile, CreateKeyIn reports no change and the
            // file is not rewritten.
            changed = CreateKeyIn(doc, root, path);
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    if (disposition != nullptr)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = NewHandle(key->root, std::move(path), samDesired);
    return ERROR_SUCCESS;
}

// With neither data nor size it tests for the value and reports its type; with size alone it
// reports the bytes needed. Callers can ask for the size first and then fetch, but the value may
// change between the two calls.
LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, unsigned char* data,
                        DWORD* size)
{
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    if (data != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    if ((key->access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    View view;
    LSTATUS rc = LoadView(key->root, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string_view name = valueName != nullptr ? valueName : "";
    const Entry* entry = nullptr;
    // The user's own value takes precedence over the machine-wide one of the same name.
    if (key->root == Root::LocalMachine)
        entry = FindValue(view.overlay, key->path, name);
    if (entry == nullptr)
        entry = FindValue(view.primary, key->path, name);
    if (entry == nullptr)
        return ERROR_FILE_NOT_FOUND;
    std::string bytes = entry->data;
    // Texts are stored without their NUL, so it is added here and counted: "abc" needs 4 bytes.
    if (entry->type == REG_SZ)
        bytes += '\0';
    if (type != nullptr)
        *type = entry->type;
    if (size == nullptr)
        return ERROR_SUCCESS;
    DWORD needed = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    // Nothing is copied into a buffer that is too small. The type has been set by then and size
    // receives the needed length, so the caller can retry.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type, const unsigned char* data,
                      DWORD size)
{
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    Entry value;
    value.name = valueName != nullptr ? valueName : "";
    value.type = type;
    // A line break in the name would split the value line in the file, and names have no hex form
    // to fall back on.
    if (HasLineBreak(value.name))
        return ERROR_INVALID_PARAMETER;
    if (type == REG_SZ) {
        if (data == nullptr && size != 0)
            return ERROR_INVALID_PARAMETER;
        const char* text = reinterpret_cast<const char*>(data);
        std::size_t length = 0;
        // Stops at the first NUL or at size, so text without a terminator is accepted: the five
        // bytes of "ab", NUL, "cd" store "ab". Null data with size 0 stores an empty text.
        while (length < size && text[length] != '\0')
            ++length;
        value.data.assign(text == nullptr ? "" : text, length);
    } else if (type == REG_DWORD) {
        if (data == nullptr || size != sizeof(DWORD))
            return ERROR_INVALID_PARAMETER;
        value.data.assign(reinterpret_cast<const char*>(data), sizeof(DWORD));
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    View view;
    LSTATUS rc = LoadView(key->root, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Needed because SetValueIn creates missing sections and would otherwise bring a deleted key
    // back.
    if (!ViewKeyExists(view, key->path))
        return ERROR_FILE_NOT_FOUND;  // deleted since it was opened
    Root root = key->root;
    const std::string& path = key->path;
    return ModifyWritable(root, [root, &path, &value](Document& doc, bool& changed) {
        SetValueIn(doc, root, path, value);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValue(HKEY key, const char* valueName)
{
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    View view;
    LSTATUS rc = LoadView(key->root, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string name = valueName != nullptr ? valueName : "";
    // Both files are checked because the value may be in both; removing it from the overlay alone
    // would bring the machine file's value to light.
    bool inPrimary = FindValue(view.primary, key->path, name) != nullptr;
    bool inOverlay = key->root == Root::LocalMachine && FindValue(view.overlay, key->path, name) != nullptr;
    if (!inPrimary && !inOverlay)
        return ERROR_FILE_NOT_FOUND;
    const std::string& path = key->path;
    return RemoveEverywhere(view, inPrimary, inOverlay,
                            [&path, &name](Document& doc) { return DeleteValueIn(doc, path, name); });
}

namespace {

LSTATUS DeleteKeyImpl(HKEY key, const char* subKey, bool tree)
{
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    // Deleting a tree without naming a subkey empties the key but keeps its own section, so the
    // handle still refers to an existing key.
    bool clearOnly = tree && (subKey == nullptr || subKey[0] == '\0');
    std::optional<std::string> joined = JoinPath(key->path, subKey);
    if (!joined)
        return ERROR_INVALID_PARAMETER;
    const std::string path = std::move(*joined);
    if (path.empty() && !clearOnly)
        return ERROR_ACCESS_DENIED;  // a root cannot go
    View view;
    LSTATUS rc = LoadView(key->root, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (!ViewKeyExists(view, path))
        return ERROR_FILE_NOT_FOUND;
    // Looks at both files, so a subkey that exists only in the overlay also prevents the deletion.
    if (!tree && ViewHasSubkeys(view, path))
        return ERROR_ACCESS_DENIED;
    // KeyExists and not FindSection, since a file may hold only sections below path, and these
    // must go as well.
    bool inPrimary = KeyExists(view.primary, path);
    bool inOverlay = view.root == Root::LocalMachine && KeyExists(view.overlay, path);
    return RemoveEverywhere(view, inPrimary, inOverlay, [&path, tree, clearOnly](Document& doc) {
        return clearOnly ? ClearKeyIn(doc, path) : DeleteKeyIn(doc, path, tree);
    });
}

}  // namespace

LSTATUS RegDeleteKey(HKEY key, const char* subKey)
{
    return DeleteKeyImpl(key, subKey, false);
}

LSTATUS RegDeleteTree(HKEY key, const char* subKey)
{
    return DeleteKeyImpl(key, subKey, true);
}

LSTATUS RegCloseKey(HKEY key)
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    // Closing a predefined handle does nothing, and it can still be used afterwards.
    if (IsRootHandle(key))
        return ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(g_handleMutex);
        // Looking up and removing are one step under the lock, so when two threads close the same
        // handle only one goes on to delete it and the other gets ERROR_INVALID_HANDLE.
        if (g_handles.erase(key) == 0)
            return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

}  // namespace kp::platform
