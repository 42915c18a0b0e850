/*
 * Turns class ids into the braced hex text that registry keys and values use, and back again.
 * Formatting writes upper-case digits and parsing takes either case, so text read in lower case
 * comes back in upper case after a round trip.
 */
#pragma once
// Identifiers in the registry's text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <cstdio>
#include <string>

#include "KaveloPAY/KaveloPayApi.h"

namespace kp {

inline std::string GuidToRegistryText(const Guid& g)
{
    // The text is 38 characters, so 40 bytes hold it with its terminating zero.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                  static_cast<unsigned>(g.data2), static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2],
                  g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

// Exactly the form above, hex digits of either case; false otherwise.
inline bool GuidFromRegistryText(const std::string& text, Guid* g)
{
    // The shape drives the parser: at an X a hex digit must stand, at any other position exactly
    // the shape's own character. The length test beforehand keeps both indexes in range and
    // guarantees 32 digits for the 16 bytes.
    static constexpr char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (text.size() != sizeof kShape - 1)
        return false;
    unsigned char bytes[16] = {};
    int nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (kShape[i] != 'X') {
            if (c != kShape[i])
                return false;
            continue;
        }
        int v = (c >= '0' && c <= '9') ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0)
            return false;
        // The first digit of a pair fills the high half: "6F" makes 0x60, then 0x6F.
        bytes[nibble / 2] = static_cast<unsigned char>(bytes[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
        ++nibble;
    }
    // The caller's Guid is written only once the whole text has matched, so a refusal leaves it
    // unchanged.
    g->data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    g->data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g->data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g->data4[i] = bytes[8 + i];
    return true;
}

}  // namespace kp
