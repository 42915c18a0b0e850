/*
 * Converts text between the two encodings one character at a time. Bytes below 0x80 and from 0xA0
 * up have code points equal to their value, so the table is needed just for the 32 bytes between.
 * Going to UTF-8 indexes that table, and coming back searches it after the decoder has checked the
 * sequence.
 */
#include "platform/Cp1252.h"

#include <array>
#include <cstdint>

namespace kp::platform {
namespace {

// Code points of bytes 0x80-0x9F. The five positions without a character
// keep their C1 control code point, so that every byte survives a round trip.
constexpr std::array<char32_t, 32> kHighTable = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Three bytes are enough here, because no caller passes a value above 0xFFFF. For example, 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The position in the table gives the byte: 0x20AC is at index 0 and returns 0x80. Code point 0x80
// itself is not in the table and gives '?'.
char EncodeCp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (std::size_t i = 0; i < kHighTable.size(); ++i) {
        if (kHighTable[i] == cp) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (const char c : text) {
        // Where char is signed, a high byte would be negative and pass the test below 0x80, hence
        // the unsigned copy.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else if (b < 0xA0) {
            AppendUtf8(out, kHighTable[b - 0x80]);
        } else {
            AppendUtf8(out, b);
        }
    }
    return out;
}

// Each maximal ill-formed subsequence (a bad lead byte, or a sequence cut
// short, overlong, a surrogate or beyond U+10FFFF) gives one '?', and decoding
// resumes at the first byte that did not fit.
std::string Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        int length = 0;
        // Bounds for the next continuation byte. Some leads narrow them for the second byte: E0
        // and F0 raise the lower bound to exclude overlong forms, ED lowers the upper one to
        // exclude surrogates, and F4 to stay within U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        char32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            out.push_back('?');
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++j) {
            if (j >= text.size()) {
                complete = false;
                break;
            }
            const auto b = static_cast<unsigned char>(text[j]);
            if (b < low || b > high) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
            // The narrowed range applies to the second byte alone, so later bytes get the full
            // range back.
            low = 0x80;
            high = 0xBF;
        }
        out.push_back(complete ? EncodeCp1252(cp) : '?');
        // j is at least i + 1, so the loop always moves on. E2 82 41 stops at 41 and yields "?A".
        i = j;
    }
    return out;
}

}  // namespace kp::platform
