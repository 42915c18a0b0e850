#pragma once
#include <string>

namespace desk {

// Lower-cases text in place (the caller sees it), then True for "true",
// "1" and "on".
bool StrToBool(std::string& text);

}  // namespace desk
