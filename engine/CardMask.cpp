#include "engine/CardMask.h"

#include <array>

namespace kp {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Between two groups of one run; several in a row count as one.
bool IsGroupSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '.' || c == '/' || c == '-';
}

// A group may hold digits the terminal or an earlier pass starred already:
// they keep it one group, so that masking a masked text changes nothing.
bool IsGroupChar(char c)
{
    return IsDigit(c) || c == kCardMaskChar;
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

struct Group {
    std::size_t begin;
    std::size_t end;
    bool clean;      // digits only
    bool timeStamp;  // whole, or one half of yyyymmdd hhmmss
    std::size_t Digits() const { return end - begin; }
};

// Hides every Luhn-valid window of 13 to 19 digits of text[begin, end) (all
// digits) that does not start with 0 (and that mayBeCard takes, if given),
// each but its own last four. Linear in the number of digits: the Luhn sum of
// a window comes from prefix sums kept apart by the parity of the position.
void HideWindows(const std::string& text, std::size_t begin, std::size_t end, std::vector<bool>& hide,
                 const CardWindowFilter* mayBeCard = nullptr)
{
    const std::size_t n = end - begin;
    if (n < kMinCardDigits) {
        return;
    }
    // plain[p][x], doubled[p][x]: sums over the digits before x whose index has parity p.
    std::array<std::vector<int>, 2> plain{std::vector<int>(n + 1, 0), std::vector<int>(n + 1, 0)};
    std::array<std::vector<int>, 2> doubled{std::vector<int>(n + 1, 0), std::vector<int>(n + 1, 0)};
    for (std::size_t i = 0; i < n; ++i) {
        const int d = text[begin + i] - '0';
        for (std::size_t p = 0; p < 2; ++p) {
            const bool own = i % 2 == p;
            plain[p][i + 1] = plain[p][i] + (own ? d : 0);
            doubled[p][i + 1] = doubled[p][i] + (own ? LuhnDouble(d) : 0);
        }
    }
    std::vector<int> cover(n + 1, 0);
    for (std::size_t last = kMinCardDigits; last <= n; ++last) {
        // The last digit of a window counts once, the one before it twice, and so on.
        const std::size_t once = (last - 1) % 2;
        const std::size_t twice = 1 - once;
        for (std::size_t length = kMinCardDigits; length <= kMaxCardDigits && length <= last; ++length) {
            const std::size_t first = last - length;
            if (text[begin + first] == '0') {
                continue;
            }
            const int sum = plain[once][last] - plain[once][first] + doubled[twice][last] - doubled[twice][first];
            if (sum % 10 == 0 && (!mayBeCard || (*mayBeCard)(begin + first, length))) {
                ++cover[first];
                --cover[last - kKeptCardDigits];
            }
        }
    }
    int covering = 0;
    for (std::size_t i = 0; i < n; ++i) {
        covering += cover[i];
        if (covering > 0) {
            hide[begin + i] = true;
        }
    }
}

// Windows inside each stretch of plain digits of a group (a group may hold
// starred digits); a stretch that is a time stamp stays whole.
void HideInsideGroup(const std::string& text, const Group& g, std::vector<bool>& hide)
{
    if (g.timeStamp) {
        return;
    }
    std::size_t i = g.begin;
    while (i < g.end) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        const std::size_t stretch = i;
        while (i < g.end && IsDigit(text[i])) {
            ++i;
        }
        if (!IsTimeStamp(std::string_view(text).substr(stretch, i - stretch))) {
            HideWindows(text, stretch, i, hide);
        }
    }
}

bool CanBePrintedGroup(const Group& g)
{
    return g.clean && !g.timeStamp && g.Digits() <= kMaxPrintedGroupDigits;
}

// Spans of two or more whole printed groups.
void HideGroupSpans(const std::string& text, const std::vector<Group>& groups, std::vector<bool>& hide)
{
    std::string digits;
    for (std::size_t first = 0; first < groups.size(); ++first) {
        if (!CanBePrintedGroup(groups[first]) || text[groups[first].begin] == '0') {
            continue;
        }
        digits.clear();
        for (std::size_t last = first; last < groups.size() && CanBePrintedGroup(groups[last]); ++last) {
            const Group& g = groups[last];
            if (digits.size() + g.Digits() > kMaxCardDigits) {
                break;
            }
            digits.append(text, g.begin, g.Digits());
            if (last == first || digits.size() < kMinCardDigits || !PassesLuhn(digits)) {
                continue;
            }
            std::size_t toHide = digits.size() - kKeptCardDigits;
            for (std::size_t k = first; k <= last && toHide > 0; ++k) {
                for (std::size_t at = groups[k].begin; at < groups[k].end && toHide > 0; ++at, --toHide) {
                    hide[at] = true;
                }
            }
        }
    }
}

// A card number printed in groups one of which is longer than six digits
// (8-8, 10-6, 7-9, 8-7) is the whole run: nothing is in front of it or
// behind it. Its first digit names a card scheme's industry (2 to 6), which
// the terminal ids, references and zero-padded amounts of the receipts
// (starting with 0, 1 or 7) do not.
void HideWholeRun(const std::string& text, const std::vector<Group>& groups, std::vector<bool>& hide)
{
    if (groups.size() < 2) {
        return;
    }
    std::string digits;
    for (const Group& g : groups) {
        if (!g.clean || g.timeStamp || digits.size() + g.Digits() > kMaxCardDigits) {
            return;
        }
        digits.append(text, g.begin, g.Digits());
    }
    if (digits.size() < kMinCardDigits || digits[0] < kFirstSchemeDigit || digits[0] > kLastSchemeDigit ||
        !PassesLuhn(digits)) {
        return;
    }
    std::size_t toHide = digits.size() - kKeptCardDigits;
    for (const Group& g : groups) {
        for (std::size_t at = g.begin; at < g.end && toHide > 0; ++at, --toHide) {
            hide[at] = true;
        }
    }
}

void MarkTimeStamps(const std::string& text, std::vector<Group>& groups)
{
    const std::string_view view(text);
    for (std::size_t k = 0; k < groups.size(); ++k) {
        Group& g = groups[k];
        if (g.clean && IsTimeStamp(view.substr(g.begin, g.Digits()))) {
            g.timeStamp = true;
        }
        if (k + 1 < groups.size()) {
            Group& next = groups[k + 1];
            if (g.clean && next.clean && g.Digits() == kTimeStampDateDigits &&
                next.Digits() == kTimeStampDigits - kTimeStampDateDigits &&
                IsTimeStamp(std::string(view.substr(g.begin, g.Digits())) +
                            std::string(view.substr(next.begin, next.Digits())))) {
                g.timeStamp = true;
                next.timeStamp = true;
            }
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
    std::vector<bool> hide(text.size(), false);
    std::vector<Group> groups;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!IsGroupChar(text[i])) {
            ++i;
            continue;
        }
        // One run: groups joined by separators.
        groups.clear();
        for (;;) {
            Group g{i, i, true, false};
            while (i < text.size() && IsGroupChar(text[i])) {
                g.clean = g.clean && IsDigit(text[i]);
                ++i;
            }
            g.end = i;
            groups.push_back(g);
            std::size_t next = i;
            while (next < text.size() && IsGroupSeparator(text[next])) {
                ++next;
            }
            if (next == i || next == text.size() || !IsGroupChar(text[next])) {
                break;
            }
            i = next;
        }
        MarkTimeStamps(text, groups);
        for (const Group& g : groups) {
            HideInsideGroup(text, g, hide);
        }
        HideGroupSpans(text, groups, hide);
        HideWholeRun(text, groups, hide);
    }
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (hide[k]) {
            text[k] = kCardMaskChar;
        }
    }
    return text;
}

std::vector<bool> CardDigitsToHide(std::string_view digits, const CardWindowFilter& mayBeCard)
{
    // Each stretch of digits is a group of its own.
    const std::string text(digits);
    std::vector<bool> hide(text.size(), false);
    std::size_t i = 0;
    while (i < text.size()) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        const std::size_t stretch = i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
        }
        if (!IsTimeStamp(std::string_view(text).substr(stretch, i - stretch))) {
            HideWindows(text, stretch, i, hide, &mayBeCard);
        }
    }
    return hide;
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
