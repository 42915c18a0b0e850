#pragma once
// Windows-1252 <-> UTF-8 with a fixed table. The engine and every link speak
// Windows-1252; the interface to host programs speaks UTF-8.
#include <string>
#include <string_view>

namespace kp::platform {

std::string Cp1252ToUtf8(std::string_view text);
// Characters with no Windows-1252 form become '?'; so does malformed UTF-8.
std::string Utf8ToCp1252(std::string_view text);

}  // namespace kp::platform
