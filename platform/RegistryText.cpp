#include "platform/RegistryText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kp::platform::registry {

char Lower(char c)
{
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
    if (ancestor.empty())
        return !path.empty();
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
    if (subKey == nullptr)
        return result;
    std::string_view rest(subKey);
    if (HasLineBreak(rest))
        return std::nullopt;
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

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

namespace {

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

bool ParseHexBytes(std::string_view s, std::string& out)
{
    out.clear();
    while (!s.empty()) {
        s = Trim(s);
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
        if (!ParseQuoted(s, entry.data) || !Trim(s).empty())
            return false;
        entry.type = REG_SZ;
        return true;
    }
    if (s.size() > 6 && SameName(s.substr(0, 6), "dword:")) {
        std::string_view digits = s.substr(6);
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
    return s.size() >= 3 && SameName(s.substr(0, 3), "hex");
}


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

}  // namespace

Document Parse(const std::string& contents, Root root)
{
    Document doc;
    std::vector<std::string> lines;
    std::size_t start = 0;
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
        entry.isValue = !doc.sections.empty() && doc.sections.back().ours && ParseValueLine(joined, entry);
        if (doc.sections.empty())
            doc.preamble.push_back(std::move(entry.raw));
        else
            doc.sections.back().entries.push_back(std::move(entry));
    }
    return doc;
}

std::string FormatValue(const Entry& entry)
{
    std::string line = entry.name.empty() ? "@" : Quote(entry.name);
    line += '=';
    if (entry.type == REG_SZ && HasLineBreak(entry.data)) {
        // A quoted text cannot go over lines: the bytes and the NUL, the
        // REGEDIT form for such strings.
        line += "hex(1):";
        char digits[4];
        for (unsigned char c : entry.data + '\0') {
            std::snprintf(digits, sizeof digits, "%02x,", c);
            line += digits;
        }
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
}  // namespace kp::platform::registry
