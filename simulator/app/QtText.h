#pragma once
// Windows-1252 bytes of the session to and from the window's QString.

#include <QString>
#include <string>

namespace sim {

QString fromCp1252(const std::string& bytes);
// Characters without a Windows-1252 byte become '?'.
std::string toCp1252(const QString& text);

}  // namespace sim
