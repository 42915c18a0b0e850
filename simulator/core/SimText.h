#pragma once
// Windows-1252 helpers of the simulator. Every text of the simulator (wire,
// log, window captions) is kept as Windows-1252 bytes; only the window turns
// them into Unicode, through this table.

#include <string>

namespace sim {

// The Unicode code point of a Windows-1252 byte. The five bytes that the code
// page leaves undefined map to the C1 control of the same value.
char32_t cp1252ToUnicode(unsigned char byte);

// The Windows-1252 byte of a code point, or -1 when the code page has none.
int unicodeToCp1252(char32_t codePoint);

// The byte's value in upper-case hexadecimal without leading zeros ("0" for 0).
std::string byteHex(unsigned char byte);

// True when every character is '0'..'9'; an empty text gives true.
bool isDigits(const std::string& text);

// The text without leading and trailing blanks (spaces only).
std::string trimBlanks(const std::string& text);

}  // namespace sim
