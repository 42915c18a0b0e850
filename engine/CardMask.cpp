#include "engine/CardMask.h"

#include <array>
#include <vector>

namespace kp {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsGroupSeparator(char c)
{
    return c == ' ' || c == '-';
}

int LuhnDouble(int d)
{
    d *= 2;
    return d > 9 ? d - 9 : d;
}

int Number(std::string_view digits, std::size_t at, std::size_t count)
{
    int n = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        n = n * 10 + (digits[i] - '0');
    }
    return n;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Masks every Luhn-valid window of 13 to 19 digits among the digits at
// `at` (text positions, in order), each but its own last four. Linear in the
// number of digits: the Luhn sum of a window comes from prefix sums kept
// apart by the parity of the position.
void MaskWindows(std::string& text, const std::vector<std::size_t>& at)
{
    const std::size_t n = at.size();
    if (n < kMinCardDigits) {
        return;
    }
    // plain[p][x], doubled[p][x]: sums over the digits before x whose index has parity p.
    std::array<std::vector<int>, 2> plain{std::vector<int>(n + 1, 0), std::vector<int>(n + 1, 0)};
    std::array<std::vector<int>, 2> doubled{std::vector<int>(n + 1, 0), std::vector<int>(n + 1, 0)};
    for (std::size_t i = 0; i < n; ++i) {
        const int d = text[at[i]] - '0';
        for (std::size_t p = 0; p < 2; ++p) {
            const bool own = i % 2 == p;
            plain[p][i + 1] = plain[p][i] + (own ? d : 0);
            doubled[p][i + 1] = doubled[p][i] + (own ? LuhnDouble(d) : 0);
        }
    }
    std::vector<int> cover(n + 1, 0);
    for (std::size_t end = kMinCardDigits; end <= n; ++end) {
        // The last digit of a window counts once, the one before it twice, and so on.
        const std::size_t once = (end - 1) % 2;
        const std::size_t twice = 1 - once;
        for (std::size_t length = kMinCardDigits; length <= kMaxCardDigits && length <= end; ++length) {
            const std::size_t begin = end - length;
            const int sum = plain[once][end] - plain[once][begin] + doubled[twice][end] - doubled[twice][begin];
            if (sum % 10 == 0) {
                ++cover[begin];
                --cover[end - kKeptCardDigits];
            }
        }
    }
    int covering = 0;
    for (std::size_t i = 0; i < n; ++i) {
        covering += cover[i];
        if (covering > 0) {
            text[at[i]] = kCardMaskChar;
        }
    }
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
        const int d = *it - '0';
        sum += twice ? LuhnDouble(d) : d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

bool IsTimeStamp(std::string_view digits)
{
    if (digits.size() != kTimeStampDigits) {
        return false;
    }
    for (char c : digits) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    const int year = Number(digits, 0, 4);
    const int month = Number(digits, 4, 2);
    const int day = Number(digits, 6, 2);
    const int hour = Number(digits, 8, 2);
    const int minute = Number(digits, 10, 2);
    const int second = Number(digits, 12, 2);
    return year >= kFirstTimeStampYear && year <= kLastTimeStampYear && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month) && hour <= 23 && minute <= 59 && second <= 59;
}

std::string MaskCardNumbers(std::string_view input)
{
    std::string text(input);
    std::vector<std::size_t> digits;  // positions of the digits of the current part of a run
    std::size_t i = 0;
    while (i < text.size()) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        // One run: groups of digits joined by a single blank or dash.
        digits.clear();
        for (;;) {
            const std::size_t group = i;
            while (i < text.size() && IsDigit(text[i])) {
                ++i;
            }
            const std::string_view groupText = std::string_view(text).substr(group, i - group);
            if (IsTimeStamp(groupText)) {
                // Left whole, and no number is read across it.
                MaskWindows(text, digits);
                digits.clear();
            } else {
                for (std::size_t at = group; at < i; ++at) {
                    digits.push_back(at);
                }
            }
            if (i + 1 < text.size() && IsGroupSeparator(text[i]) && IsDigit(text[i + 1])) {
                ++i;
                continue;
            }
            break;
        }
        MaskWindows(text, digits);
    }
    return text;
}

void MaskCardField(std::string& text, std::size_t begin, std::size_t end)
{
    end = end < text.size() ? end : text.size();
    std::size_t kept = 0;
    for (std::size_t i = end; i > begin; --i) {
        char& c = text[i - 1];
        if (!IsDigit(c)) {
            continue;
        }
        if (kept < kKeptCardDigits) {
            ++kept;
        } else {
            c = kCardMaskChar;
        }
    }
}

}  // namespace kp
