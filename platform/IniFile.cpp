#include "platform/IniFile.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kp::platform {
namespace {

// The profile int function reads its value through a 30-character buffer.
constexpr std::size_t kIntTextSize = 30;
// Some editors start a UTF-8 file with this mark; it is no part of the
// first line.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::optional<std::string> ReadWholeFile(const std::string& file) {
    FileRead read = ReadRegularFile(file, kMaxProfileFileSize);
    if (read.status != FileRead::Status::Read) return std::nullopt;
    return std::move(read.contents);
}

// One line of the file: [begin, end) without its line end, next = start of
// the following line.
struct Line {
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

// Where the file's lines start: after a byte-order mark, which is kept.
std::size_t BodyStart(std::string_view data) { return data.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0; }

std::vector<Line> SplitLines(const std::string& data) {
    std::vector<Line> lines;
    std::size_t pos = BodyStart(data);
    while (pos < data.size()) {
        std::size_t lf = data.find('\n', pos);
        std::size_t next = (lf == std::string::npos) ? data.size() : lf + 1;
        std::size_t end = (lf == std::string::npos) ? data.size() : lf;
        if (end > pos && data[end - 1] == '\r') --end;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// A "[name]" line gives its trimmed name.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    std::size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

// A "key=value" line gives its trimmed key and value.
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return !key.empty();
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front()) return v.substr(1, v.size() - 2);
    return v;
}

// The reader trims blanks and takes off one pair of quotes, so a value that
// starts or ends with either goes inside one pair of double quotes.
std::string StoredValue(std::string_view value) {
    if (value.empty()) return {};
    const bool edge = IsBlank(value.front()) || IsBlank(value.back()) || IsQuote(value.front()) || IsQuote(value.back());
    if (!edge) return std::string(value);
    return "\"" + std::string(value) + "\"";
}

// Where key lies in section: the line index of the key (when found) and the
// index after which a new key of the section goes (when the section exists).
struct Location {
    std::optional<std::size_t> keyLine;
    std::optional<std::size_t> lastLineOfSection;
    std::string_view value;
};

Location Find(const std::string& data, const std::vector<Line>& lines, std::string_view section,
              std::string_view key) {
    Location loc;
    bool inSection = false;
    bool sectionSeen = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view text(data.data() + lines[i].begin, lines[i].end - lines[i].begin);
        if (auto name = SectionName(text)) {
            if (inSection) break;  // the first matching section is the only one read
            inSection = !sectionSeen && EqualNoCase(*name, section);
            if (inSection) {
                sectionSeen = true;
                loc.lastLineOfSection = i;
            }
            continue;
        }
        if (!inSection) continue;
        std::string_view k, v;
        if (KeyValue(text, k, v)) {
            loc.lastLineOfSection = i;
            if (EqualNoCase(k, key)) {
                loc.keyLine = i;
                loc.value = v;
                return loc;
            }
        }
    }
    return loc;
}

bool HasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool WriteAt(int fd, std::string_view data, off_t offset) {
    return ::lseek(fd, offset, SEEK_SET) == offset && WriteAll(fd, data);
}

// Gives the file, now oldSize bytes long, room for data before any of its
// bytes change, so that a full disk or a file size limit fails the write
// with the file as it was. Where the file system reserves no space ahead,
// the part past the old end is written first. (fallocate itself, not
// posix_fallocate: where the file system has none, the C library's
// stand-in writes into the file block by block.)
bool MakeRoom(int fd, std::string_view data, off_t oldSize) {
    const auto size = static_cast<off_t>(data.size());
    if (size <= oldSize) return true;
    bool ok = ::fallocate(fd, 0, 0, size) == 0;
    if (!ok && (errno == EOPNOTSUPP || errno == EINVAL))
        ok = WriteAt(fd, data.substr(static_cast<std::size_t>(oldSize)), oldSize);
    struct stat st {};
    if (!ok && ::fstat(fd, &st) == 0 && st.st_size != oldSize) {
        // A reservation or a write may have grown the file part way.
        const int undone = ::ftruncate(fd, oldSize);
        (void)undone;  // the write fails all the same
    }
    return ok;
}

// Overwrites the file itself: for a file this user may change in a folder
// where no file may be made beside it (a cashier's account on a till set up
// by an administrator). Only a regular file is written.
bool OverwriteInPlace(const std::string& file, const std::string& data) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ok = ok && MakeRoom(fd, data, st.st_size);
    ok = ok && WriteAt(fd, data, 0);
    ok = ok && ::ftruncate(fd, static_cast<off_t>(data.size())) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

// Writes data next to file and renames it over file, keeping the file's
// mode, so that a crash never leaves half a file. When the folder lets no
// file be made there, the file is overwritten in place instead.
// A link is followed, so that the file it names is the one replaced.
bool ReplaceFile(const std::string& linkOrFile, const std::string& data) {
    std::string file = linkOrFile;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* target = ::realpath(file.c_str(), nullptr);
        if (!target) return false;
        file = target;
        std::free(target);
    }
    mode_t mode = 0644;
    if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;
    std::string tmp = file + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        const bool folderRefuses = errno == EACCES || errno == EPERM;
        return folderRefuses && OverwriteInPlace(file, data);
    }
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && WriteAll(fd, data);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(name.data(), file.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}

}  // namespace

ProfileFileState CheckPrivateProfileFile(const std::string& file, std::string* reason) {
    const FileRead read = ReadRegularFile(file, kMaxProfileFileSize);
    switch (read.status) {
        case FileRead::Status::Read: return ProfileFileState::Readable;
        case FileRead::Status::Missing: return ProfileFileState::Missing;
        case FileRead::Status::Failed: break;
    }
    if (reason) *reason = read.reason;
    return ProfileFileState::Unreadable;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    std::size_t size, const std::string& file) {
    if (size == 0) return {};
    std::string found;
    bool have = false;
    if (auto data = ReadWholeFile(file)) {
        auto lines = SplitLines(*data);
        Location loc = Find(*data, lines, section, key);
        if (loc.keyLine) {
            found = std::string(Unquote(loc.value));
            have = true;
        }
    }
    if (!have) {
        std::string_view d = defaultValue;
        while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
        found = std::string(d);
    }
    if (found.size() > size - 1) found.resize(size - 1);
    return found;
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue, const std::string& file) {
    std::string text = GetPrivateProfileString(section, key, "", kIntTextSize, file);
    if (text.empty()) return defaultValue;
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0') {
        char p = Lower(text[i + 1]);
        if (p == 'x') base = 16;
        if (p == 'o') base = 8;
        if (p == 'b') base = 2;
        if (base != 10) i += 2;
    }
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        char c = Lower(text[i]);
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            break;
        if (digit >= base) break;
        value = value * base + digit;
    }
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& file) {
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) return false;
    section = Trim(section);
    key = Trim(key);
    if (section.empty() || key.empty()) return false;
    if (section.find(']') != std::string_view::npos) return false;
    if (key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';') return false;

    std::string data;
    FileRead existing = ReadRegularFile(file, kMaxProfileFileSize);
    if (existing.status == FileRead::Status::Failed) return false;  // never replace what we could not read
    data = std::move(existing.contents);
    auto lines = SplitLines(data);
    // New lines take the file's own line end, as its first line ended by an
    // LF shows it; a new file gets CR LF. A lone CR ends no line here.
    std::string eol = "\r\n";
    for (const Line& l : lines) {
        if (l.next > l.end && data[l.next - 1] == '\n') {
            eol = data.substr(l.end, l.next - l.end);
            break;
        }
    }

    std::string entry = std::string(key) + "=" + StoredValue(value);
    Location loc = Find(data, lines, section, key);
    if (loc.keyLine) {
        const Line& l = lines[*loc.keyLine];
        data.replace(l.begin, l.end - l.begin, entry);
    } else if (loc.lastLineOfSection) {
        const Line& l = lines[*loc.lastLineOfSection];
        if (data[l.next - 1] != '\n') {
            // The file's last line, ended by nothing or by a lone CR: the new
            // line goes in front of that ending, so the line before it stays
            // a line of its own and the file ends as it did.
            data.insert(l.end, eol + entry);
        } else {
            data.insert(l.next, entry + eol);
        }
    } else {
        // A last line ended by a lone CR gets the LF that makes it a line.
        if (data.size() > BodyStart(data) && data.back() != '\n')
            data += data.back() == '\r' ? std::string("\n") : eol;
        data += "[" + std::string(section) + "]" + eol + entry + eol;
    }
    return ReplaceFile(file, data);
}

}  // namespace kp::platform
