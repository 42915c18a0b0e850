#pragma once
// The terminal's side of the serial link in bytes, written from the link's
// definition so that it checks the engine's encoder instead of sharing it:
// the frames a terminal sends and the forms bytes are shown in. Shared by the
// fake terminal, the link simulation, the serial bench and the fuzz targets;
// header only, because the fuzz targets and the bench are built without the
// test libraries.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kp::test {

using Bytes = std::vector<unsigned char>;

// The bytes of a text, as they are.
inline Bytes Msg(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Own protocol (dle false): STX, message with 0x00..0x03 as 0x01 (b|0x04),
// LRC (0x01 XOR the message, escaped alike), ETX. Second protocol: DLE STX,
// message with DLE doubled, DLE ETX, LRC (0x13 XOR the message, never doubled).
inline Bytes Frame(bool dle, const Bytes& message) {
    constexpr unsigned char kStx = 0x02;
    constexpr unsigned char kEtx = 0x03;
    constexpr unsigned char kDle = 0x10;
    constexpr unsigned char kEsc = 0x01;
    Bytes out;
    unsigned char lrc = dle ? kDle ^ kEtx : kStx ^ kEtx;
    auto put = [&](unsigned char b) {
        if (!dle && b <= kEtx) {
            out.push_back(kEsc);
            out.push_back(static_cast<unsigned char>(b | 0x04));
        } else {
            out.push_back(b);
            if (dle && b == kDle) {
                out.push_back(kDle);
            }
        }
    };
    if (dle) {
        out.push_back(kDle);
    }
    out.push_back(kStx);
    for (unsigned char b : message) {
        put(b);
        lrc ^= b;
    }
    if (dle) {
        out.push_back(kDle);
        out.push_back(kEtx);
        out.push_back(lrc);
    } else {
        put(lrc);
        out.push_back(kEtx);
    }
    return out;
}

// Printable form for assertion messages: 0x20..0x7E as they are, else <XX>.
inline std::string Hex(const Bytes& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(static_cast<char>(b));
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "<%02X>", b);
            out += code;
        }
    }
    return out;
}

// Every byte as two hex digits, separated by spaces ("02 41 03"): the form in
// which the link simulation records and compares the wire.
inline std::string WireHex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace kp::test
