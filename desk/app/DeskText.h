#pragma once
// The core and the control client speak Windows-1252; the widgets speak
// QString.
#include <QString>
#include <string>

#include "platform/Cp1252.h"

namespace desk {

// The window's own captions and messages, written in UTF-8 in the source.
inline QString u8(const char* text) { return QString::fromUtf8(text); }

inline QString fromCp1252(const std::string& bytes) {
  return QString::fromStdString(kp::platform::Cp1252ToUtf8(bytes));
}
// Characters without a Windows-1252 form become '?'.
inline std::string toCp1252(const QString& text) {
  return kp::platform::Utf8ToCp1252(text.toStdString());
}

}  // namespace desk
