#include "app/QtText.h"

#include <QList>

#include "core/SimText.h"

namespace sim {

QString fromCp1252(const std::string& bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (char c : bytes) {
    // Every code point of the table lies in the basic plane.
    out += QChar(static_cast<char16_t>(cp1252ToUnicode(static_cast<unsigned char>(c))));
  }
  return out;
}

std::string toCp1252(const QString& text) {
  std::string out;
  const auto codePoints = text.toUcs4();
  for (char32_t cp : codePoints) {
    const int byte = unicodeToCp1252(cp);
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

}  // namespace sim
