#include "engine/CardMask.h"

namespace kp {

namespace {
constexpr std::size_t kMinCardDigits = 13;
constexpr std::size_t kMaxCardDigits = 19;
constexpr std::size_t kKeptDigits = 4;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
}  // namespace

bool PassesLuhn(std::string_view digits)
{
    if (digits.empty()) {
        return false;
    }
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (!IsDigit(*it)) {
            return false;
        }
        int d = *it - '0';
        if (twice) {
            d *= 2;
            if (d > 9) {
                d -= 9;
            }
        }
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

std::string MaskCardNumbers(std::string_view text)
{
    std::string out(text);
    std::size_t i = 0;
    while (i < out.size()) {
        if (!IsDigit(out[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < out.size() && IsDigit(out[end])) {
            ++end;
        }
        const std::size_t n = end - i;
        if (n >= kMinCardDigits && n <= kMaxCardDigits && PassesLuhn(std::string_view(out).substr(i, n))) {
            out.replace(i, n - kKeptDigits, n - kKeptDigits, kCardMaskChar);
        }
        i = end;
    }
    return out;
}

}  // namespace kp
