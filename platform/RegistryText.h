#pragma once
// The registry stand-in's file format: REGEDIT4-style text, one file per
// root. A parsed document keeps every line as it was read, so that a write
// changes only its own lines; sections of another root are kept untouched.
// Key and value names compare without regard to ASCII case.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace kp::platform::registry {

enum class Root { CurrentUser, LocalMachine };

inline constexpr const char* kRootNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
inline constexpr const char* kHeaderLine = "REGEDIT4";

char Lower(char c);
bool SameName(std::string_view a, std::string_view b);
// True when `path` lies strictly below `ancestor`.
bool IsBelow(std::string_view path, std::string_view ancestor);
bool HasLineBreak(std::string_view text);
// Joins base and subKey, dropping empty components. Nothing when subKey holds
// a line break, which the file format cannot carry.
std::optional<std::string> JoinPath(const std::string& base, const char* subKey);
// Blanks and tabs off both ends, and a CR off the end.
std::string_view Trim(std::string_view s);

struct Entry {
    std::string raw;  // the line(s) as in the file, without the final line end
    bool isValue = false;
    std::string name;  // empty: the default value ("@")
    DWORD type = REG_NONE;
    std::string data;  // REG_SZ: the text; REG_DWORD: 4 bytes; else raw bytes
};

struct Section {
    std::string header;
    bool ours = false;  // names this file's root; other sections are kept as they are
    std::string path;
    std::vector<Entry> entries;
};

struct Document {
    std::vector<std::string> preamble;
    std::vector<Section> sections;
};

Document Parse(const std::string& contents, Root root);
// A value's line as the file holds it.
std::string FormatValue(const Entry& entry);
std::string Serialize(const Document& doc);

}  // namespace kp::platform::registry
