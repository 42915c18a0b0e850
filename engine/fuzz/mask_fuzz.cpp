// Fuzz target for the masking of card data in the logs: the generic mask
// against a plain reference of its rule, and the message dumps and the
// result field on any bytes. Byte 0 picks the dump's source and offset, and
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

void MaskSegment(std::string& t, const std::vector<std::size_t>& at)
{
    std::string digits;
    for (std::size_t p : at) digits += t[p];
    std::vector<bool> hide(at.size(), false);
    for (std::size_t a = 0; a < digits.size(); ++a) {
        for (std::size_t n = 13; n <= 19 && a + n <= digits.size(); ++n) {
            if (Luhn(digits.substr(a, n))) {
                for (std::size_t k = a; k < a + n - 4; ++k) hide[k] = true;
            }
        }
    }
    for (std::size_t k = 0; k < at.size(); ++k) {
        if (hide[k]) t[at[k]] = '*';
    }
}

std::string Reference(const std::string& text)
{
    std::string t = text;
    std::size_t i = 0;
    while (i < t.size()) {
        if (!Digit(t[i])) {
            ++i;
            continue;
        }
        std::vector<std::size_t> segment;
        for (;;) {
            const std::size_t g = i;
            while (i < t.size() && Digit(t[i])) ++i;
            if (TimeStamp(std::string_view(t).substr(g, i - g))) {
                MaskSegment(t, segment);
                segment.clear();
            } else {
                for (std::size_t k = g; k < i; ++k) segment.push_back(k);
            }
            if (i + 1 < t.size() && (t[i] == ' ' || t[i] == '-') && Digit(t[i + 1])) {
                ++i;
                continue;
            }
            break;
        }
        MaskSegment(t, segment);
    }
    return t;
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
        static constexpr char kAlphabet[] = "01234567890123456789012345678901 - ;\n>D";
        for (char& c : text) c = kAlphabet[static_cast<unsigned char>(c) % (sizeof kAlphabet - 1)];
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
