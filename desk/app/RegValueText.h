#pragma once
// How the about box reads a registry value it has queried: the buffer cut to
// the size the query returned, less a last NUL; a string as its text, a
// 32-bit number as "&h" and the hexadecimal codes of those characters from
// the last to the first (upper case, each without a leading zero).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desk {

// nullopt for any other type: the caller's text stays as it was.
std::optional<std::string> RegValueText(std::string_view buffer, std::uint32_t size, std::uint32_t type);

}  // namespace desk
