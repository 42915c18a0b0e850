#include "platform/Cp1252.h"

#include <string>

#include <gtest/gtest.h>

namespace kp::platform {
namespace {

using namespace std::string_literals;

struct Pair {
    std::string cp1252;
    std::string utf8;
};

// Expected UTF-8 written from the code charts, byte by byte.
const Pair kMapped[] = {
    {"abc 09~", "abc 09~"},
    {"a\0b"s, "a\0b"s},
    {"\xE6\xF8\xE5\xC6\xD8\xC5", "\xC3\xA6\xC3\xB8\xC3\xA5\xC3\x86\xC3\x98\xC3\x85"},  // æøåÆØÅ
    {"\x80", "\xE2\x82\xAC"},          // euro sign
    {"\x82", "\xE2\x80\x9A"},          // single low quote
    {"\x83", "\xC6\x92"},              // f with hook
    {"\x85", "\xE2\x80\xA6"},          // ellipsis
    {"\x8A", "\xC5\xA0"},              // S caron
    {"\x8C", "\xC5\x92"},              // OE
    {"\x91\x92\x93\x94", "\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D"},
    {"\x96\x97", "\xE2\x80\x93\xE2\x80\x94"},  // en and em dash
    {"\x99", "\xE2\x84\xA2"},          // trade mark
    {"\x9F", "\xC5\xB8"},              // Y diaeresis
    {"\xA0\xA4\xFF", "\xC2\xA0\xC2\xA4\xC3\xBF"},
    // Positions without a character keep their C1 code points.
    {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
    {"Bel\xF8p 12,50 \x80", "Bel\xC3\xB8p 12,50 \xE2\x82\xAC"},
};

TEST(Cp1252, KnownCharactersBothWays) {
    for (const Pair& p : kMapped) {
        EXPECT_EQ(Cp1252ToUtf8(p.cp1252), p.utf8) << p.utf8;
        EXPECT_EQ(Utf8ToCp1252(p.utf8), p.cp1252) << p.utf8;
    }
}

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1252(utf8), all);
    // Nothing decodes to the replacement character.
    EXPECT_EQ(utf8.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(Cp1252, CharactersWithoutAWindows1252FormBecomeQuestionMarks) {
    const Pair cases[] = {
        {"?", "\xC4\x80"},                      // U+0100
        {"?", "\xC2\x80"},                      // U+0080: 0x80 is the euro sign
        {"?", "\xC2\x82"},                      // U+0082
        {"a?b", "a\xE4\xB8\xAD" "b"},           // U+4E2D
        {"?", "\xEF\xBF\xBD"},                  // U+FFFD
        {"?!", "\xF0\x9F\x98\x80!"},            // U+1F600
    };
    for (const Pair& p : cases) EXPECT_EQ(Utf8ToCp1252(p.utf8), p.cp1252) << p.utf8;
}

TEST(Cp1252, MalformedUtf8GivesOneQuestionMarkPerBadSequence) {
    const Pair cases[] = {
        {"?", "\xC3"},                          // cut short at the end
        {"?(", "\xC3("},                        // continuation missing
        {"?A", "\xE2\x82" "A"},                 // three-byte form cut short
        {"?!", "\xF0\x9F\x98!"},                // four-byte form cut short
        {"?", "\x80"},                          // lone continuation byte
        {"??", "\xC0\xAF"},                     // overlong two-byte form
        {"???", "\xE0\x80\xAF"},                // overlong three-byte form
        {"???", "\xED\xA0\x80"},                // surrogate
        {"????", "\xF4\x90\x80\x80"},           // beyond U+10FFFF
        {"??", "\xF5\x80"},                     // invalid lead byte
        {"?\xE6", "\xFF\xC3\xA6"},              // recovers at the next good one
    };
    for (const Pair& p : cases) EXPECT_EQ(Utf8ToCp1252(p.utf8), p.cp1252) << p.cp1252;
}

}  // namespace
}  // namespace kp::platform
