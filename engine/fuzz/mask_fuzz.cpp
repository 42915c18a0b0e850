// Fuzz target for the masking of card data in the logs: the generic mask
// and the packed-BCD digits against plain references of their rules, and the
// message dumps and the result field on any bytes. Byte 0 picks the dump's source and offset, and
// whether the bytes are first mapped onto digits and separators.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/CardMask.h"
#include "engine/MessageMask.h"
#include "engine/TerminalCom.h"

using namespace kp;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The rule, written plainly: every window of 13 to 19 digits checked on its own.
bool Luhn(const std::string& d)
{
    int sum = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        int v = d[d.size() - 1 - i] - '0';
        if (i % 2 == 1) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
        sum += v;
    }
    return sum % 10 == 0;
}

bool TimeStamp(std::string_view g)
{
    if (g.size() != 14) return false;
    auto num = [&](std::size_t at, std::size_t n) { return std::stoi(std::string(g.substr(at, n))); };
    const int y = num(0, 4);
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(num(4, 2))},
                                           std::chrono::day{static_cast<unsigned>(num(6, 2))}};
    return y >= 1970 && y <= 2099 && date.ok() && num(8, 2) < 24 && num(10, 2) < 60 && num(12, 2) < 60;
}

bool Separator(char c) { return c == ' ' || c == '\t' || c == '.' || c == '/' || c == '-'; }

bool GroupChar(char c) { return Digit(c) || c == '*'; }

struct Group {
    std::size_t begin, end;
    bool clean, stamp;
};

// Every digit of `positions` but the last four.
void HideAllButLastFour(std::vector<bool>& hide, const std::vector<std::size_t>& positions)
{
    for (std::size_t k = 0; k + 4 < positions.size(); ++k) hide[positions[k]] = true;
}

std::string Reference(const std::string& text)
{
    std::vector<bool> hide(text.size(), false);
    std::size_t i = 0;
    while (i < text.size()) {
        if (!GroupChar(text[i])) {
            ++i;
            continue;
        }
        // One run: groups joined by any run of separators.
        std::vector<Group> groups;
        for (;;) {
            Group g{i, i, true, false};
            while (i < text.size() && GroupChar(text[i])) {
                if (!Digit(text[i])) g.clean = false;
                ++i;
            }
            g.end = i;
            groups.push_back(g);
            std::size_t next = i;
            while (next < text.size() && Separator(text[next])) ++next;
            if (next == i || next == text.size() || !GroupChar(text[next])) break;
            i = next;
        }
        auto digits = [&](const Group& g) { return text.substr(g.begin, g.end - g.begin); };
        for (std::size_t k = 0; k < groups.size(); ++k) {
            if (groups[k].clean && TimeStamp(digits(groups[k]))) groups[k].stamp = true;
            if (k + 1 < groups.size() && groups[k].clean && groups[k + 1].clean &&
                groups[k].end - groups[k].begin == 8 && groups[k + 1].end - groups[k + 1].begin == 6 &&
                TimeStamp(digits(groups[k]) + digits(groups[k + 1]))) {
                groups[k].stamp = groups[k + 1].stamp = true;
            }
        }
        // Windows inside each stretch of plain digits of a group.
        for (const Group& g : groups) {
            if (g.stamp) continue;
            for (std::size_t a = g.begin; a < g.end; ++a) {
                if (!Digit(text[a]) || text[a] == '0') continue;
                for (std::size_t n = 13; n <= 19 && a + n <= g.end; ++n) {
                    const std::string w = text.substr(a, n);
                    bool plain = true;
                    for (char c : w) plain = plain && Digit(c);
                    if (!plain) break;
                    // The stretch the window lies in must not be a time stamp.
                    std::size_t sb = a, se = a;
                    while (sb > g.begin && Digit(text[sb - 1])) --sb;
                    while (se < g.end && Digit(text[se])) ++se;
                    if (TimeStamp(text.substr(sb, se - sb))) break;
                    if (!Luhn(w)) continue;
                    std::vector<std::size_t> at;
                    for (std::size_t k = a; k < a + n; ++k) at.push_back(k);
                    HideAllButLastFour(hide, at);
                }
            }
        }
        // Spans of two or more whole groups of at most six plain digits.
        for (std::size_t f = 0; f < groups.size(); ++f) {
            for (std::size_t l = f + 1; l < groups.size(); ++l) {
                std::string d;
                std::vector<std::size_t> at;
                bool ok = true;
                for (std::size_t k = f; k <= l; ++k) {
                    const Group& g = groups[k];
                    ok = ok && g.clean && !g.stamp && g.end - g.begin <= 6;
                    d += digits(g);
                    for (std::size_t p = g.begin; p < g.end; ++p) at.push_back(p);
                }
                if (ok && d.size() >= 13 && d.size() <= 19 && d[0] != '0' && Luhn(d)) HideAllButLastFour(hide, at);
            }
        }
        // The whole run in groups of any length, when it starts with 2 to 6.
        {
            std::string d;
            std::vector<std::size_t> at;
            bool ok = groups.size() >= 2;
            for (const Group& g : groups) {
                ok = ok && g.clean && !g.stamp;
                d += digits(g);
                for (std::size_t p = g.begin; p < g.end; ++p) at.push_back(p);
            }
            if (ok && d.size() >= 13 && d.size() <= 19 && d[0] >= '2' && d[0] <= '6' && Luhn(d)) {
                HideAllButLastFour(hide, at);
            }
        }
    }
    std::string out = text;
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (hide[k]) out[k] = '*';
    }
    return out;
}

bool TextByte(unsigned char b) { return b >= 0x20 && b <= 0x7E; }

// The packed-BCD rule, written plainly: every window of 13 to 19 halves that
// starts on a byte (or behind a pad half 0 or F), inside a stretch of digit
// halves that is no time stamp, whose bytes are not all printable text behind a
// printable byte.
std::vector<bool> PackedReference(const std::string& bytes)
{
    std::string d;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        for (const unsigned v : {static_cast<unsigned>(b >> 4), static_cast<unsigned>(b & 0x0F)}) {
            d += v <= 9 ? static_cast<char>('0' + v) : 'x';
        }
    }
    std::vector<bool> hide(d.size(), false);
    for (std::size_t a = 0; a < d.size(); ++a) {
        if (!Digit(d[a]) || d[a] == '0') continue;
        const unsigned high = static_cast<unsigned char>(bytes[a / 2]) >> 4;
        if (a % 2 == 1 && high != 0 && high != 0xF) continue;
        std::size_t sb = a, se = a;
        while (sb > 0 && Digit(d[sb - 1])) --sb;
        while (se < d.size() && Digit(d[se])) ++se;
        if (TimeStamp(d.substr(sb, se - sb))) continue;
        for (std::size_t n = 13; n <= 19 && a + n <= se; ++n) {
            bool text = a / 2 > 0 && TextByte(static_cast<unsigned char>(bytes[a / 2 - 1]));
            for (std::size_t i = a / 2; i <= (a + n - 1) / 2; ++i) {
                text = text && TextByte(static_cast<unsigned char>(bytes[i]));
            }
            if (text || !Luhn(d.substr(a, n))) continue;
            for (std::size_t k = a; k + 4 < a + n; ++k) hide[k] = true;
        }
    }
    return hide;
}

// Only digits may change, and only to the mask character.
void CheckOnlyDigitsMasked(const std::string& in, const std::string& out)
{
    Check(in.size() == out.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        Check(in[i] == out[i] || (Digit(in[i]) && out[i] == kCardMaskChar));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 20000) return 0;
    const std::uint8_t flags = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (flags & 4) {
        // Mostly digits and separators, so that long runs and groups come often.
        static constexpr char kAlphabet[] = "01234567890123456789012345678901 - ;\n>D\t./*q";
        for (char& c : text) c = kAlphabet[static_cast<unsigned char>(c) % (sizeof kAlphabet - 1)];
    }

    // The digits of packed BCD: the halves of each byte.
    if (text.size() <= 128) {
        const std::vector<bool> hide = PackedDigitsToHide(text);
        const std::vector<bool> expected = PackedReference(text);
        Check(hide == expected);
    }

    const std::string masked = MaskCardNumbers(text);
    CheckOnlyDigitsMasked(text, masked);
    Check(MaskCardNumbers(masked) == masked);
    if (text.size() <= 256) Check(masked == Reference(text));

    const MessageSource source = (flags & 1) ? MessageSource::Engine : MessageSource::Terminal;
    const int offset = (flags & 2) ? 6 : 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::string dump = MaskMessageForLog(bytes, static_cast<int>(text.size()), source, offset);
    Check(dump.size() <= kMaxDumpText);
    // Nothing of a received message escapes the generic mask (before any cut).
    if (source == MessageSource::Terminal && dump.size() < kDumpStopAt) Check(MaskCardNumbers(dump) == dump);
    Check(CTerminalCom::MaskForLog(bytes, static_cast<int>(text.size())) ==
          MaskMessageForLog(bytes, static_cast<int>(text.size()), MessageSource::Terminal));

    CheckOnlyDigitsMasked(text, MaskResultDataForLog(text));
    return 0;
}
