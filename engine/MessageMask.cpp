#include "engine/MessageMask.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/CardMask.h"
#include "engine/Messages.h"

namespace kp {

namespace {

// Escape of a byte outside 0x20..0x7E: "<", two hex digits, ">".
constexpr std::size_t kEscapeLength = 4;

// How many leading bytes of a message the engine built hold only fields of
// its layout that never carry card data.
std::size_t FixedFieldsOf(unsigned char letter)
{
    switch (letter) {
    case MSG_TRANSACTION: return static_cast<std::size_t>(layout::kTransDataOffset);  // TransData is the host's text
    case MSG_ADMIN: return static_cast<std::size_t>(kAdminRequestLength);
    case MSG_IDENT: return static_cast<std::size_t>(kIdentMessageLength);
    case MSG_ACK: return static_cast<std::size_t>(kApplicationAckLength);
    default: return 0;
    }
}

// The card field of a result: its details' first field, up to the first ';'.
void MaskResultCardField(std::string& message, std::size_t detailsAt)
{
    if (detailsAt >= message.size()) {
        return;
    }
    const std::size_t end = message.find(';', detailsAt);
    MaskCardField(message, detailsAt, end == std::string::npos ? message.size() : end);
}

// The line in front of an expiry line carries the card number on the
// terminal's receipts: it becomes a run of '#', in front of every keyword.
// `start` is where the message's printable form starts in out (behind a
// link's wrapper); its type letter is never replaced.
void HideLinesBeforeExpiry(std::string& out, std::size_t start)
{
    const bool print = start < out.size() && out[start] == static_cast<char>(MSG_PRINT);
    const long first = static_cast<long>(start) + 1;  // the first character that may be replaced
    for (const char* keyword : {"GYLDIG", "EXPIRY", "GILTIG"}) {
        if (!print && std::strcmp(keyword, "GYLDIG") == 0) {
            continue;
        }
        for (std::size_t at = out.find(keyword, start); at != std::string::npos; at = out.find(keyword, at + 1)) {
            const long e = static_cast<long>(at) - static_cast<long>(kEscapeLength);  // before the escape ending the previous line
            long s = e;
            while (s > first && out[static_cast<std::size_t>(s - 1)] != '>') {
                --s;
            }
            if (s >= first && s < e) {
                const auto n = static_cast<std::size_t>(e - s);
                out.replace(static_cast<std::size_t>(s), n, n, '#');
            }
        }
    }
}

// Where the bank host's bytes start in a message of the host relay: behind
// the header of a terminal's host request, behind the letter of the reply
// the engine relays. Other messages carry no host traffic.
std::size_t HostTrafficOf(unsigned char letter, MessageSource source, std::size_t offset)
{
    if (source == MessageSource::Terminal && letter == MSG_HOST_REQUEST) {
        return offset + static_cast<std::size_t>(layout::kHostRequestHeaderLength);
    }
    if (source == MessageSource::Engine && letter == MSG_HOST_REPLY && offset == 0) {
        return 1;
    }
    return std::string::npos;
}

// Which halves of byte i of message[from, ...) to hide: hidden[2 * i] and
// hidden[2 * i + 1] of the whole message.
std::vector<bool> HiddenNibbles(const std::string& message, std::size_t from)
{
    std::vector<bool> hidden(2 * message.size(), false);
    if (from >= message.size()) {
        return hidden;
    }
    const std::vector<bool> hide = PackedDigitsToHide(std::string_view(message).substr(from));
    for (std::size_t k = 0; k < hide.size(); ++k) {
        hidden[2 * from + k] = hide[k];
    }
    return hidden;
}

// Printable ASCII: letters, digits, blank and punctuation.
bool IsTextByte(unsigned char b)
{
    return b >= 0x20 && b <= 0x7E;
}

// The half in front of an odd count of packed digits.
bool IsPadNibble(unsigned nibble)
{
    return nibble == 0x0 || nibble == 0xF;
}

}  // namespace

std::vector<bool> PackedDigitsToHide(std::string_view bytes)
{
    std::string digits;
    digits.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        for (const unsigned nibble : {static_cast<unsigned>(b >> 4), static_cast<unsigned>(b & 0x0F)}) {
            digits += nibble <= 9 ? static_cast<char>('0' + nibble) : 'x';
        }
    }
    const CardWindowFilter packed = [bytes](std::size_t first, std::size_t count) {
        // A packed field starts on a byte, or behind the pad in front of it.
        const std::size_t firstByte = first / 2;
        if (first % 2 == 1 && !IsPadNibble(static_cast<unsigned char>(bytes[firstByte]) >> 4)) {
            return false;
        }
        // Bytes that are all text, behind a text byte, are text: the text rule
        // masks a card number in them. A packed field follows a length or
        // other binary byte, so one that happens to read as text stays packed.
        const std::size_t lastByte = (first + count - 1) / 2;
        if (firstByte == 0 || !IsTextByte(static_cast<unsigned char>(bytes[firstByte - 1]))) {
            return true;
        }
        for (std::size_t i = firstByte; i <= lastByte; ++i) {
            if (!IsTextByte(static_cast<unsigned char>(bytes[i]))) {
                return true;
            }
        }
        return false;
    };
    return CardDigitsToHide(digits, packed);
}

std::string MaskMessageForLog(const unsigned char* bytes, int length, MessageSource source, int messageOffset)
{
    if (!bytes || length <= 0) {
        return {};
    }
    std::string message(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    const std::size_t offset = messageOffset > 0 ? static_cast<std::size_t>(messageOffset) : 0;
    const unsigned char letter = offset < message.size() ? static_cast<unsigned char>(message[offset]) : 0;
    if (source == MessageSource::Terminal && letter == MSG_RESULT) {
        MaskResultCardField(message, offset + static_cast<std::size_t>(layout::kResultDetailsOffset));
    }
    const std::size_t fixedEnd = source == MessageSource::Engine ? offset + FixedFieldsOf(letter) : 0;

    // The whole message is rendered and masked before the cut, so that a
    // card number or an expiry keyword at the cut is still found.
    const std::size_t hostFrom = HostTrafficOf(letter, source, offset);
    const bool hostTraffic = hostFrom != std::string::npos;
    const std::vector<bool> hidden = hostTraffic ? HiddenNibbles(message, hostFrom) : std::vector<bool>();

    std::string out;
    std::size_t messageText = 0;  // where the message's own bytes start in out
    std::size_t cut = std::string::npos;
    std::size_t fixedText = 0;  // characters of out that render the fixed fields
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (cut == std::string::npos && out.size() >= kDumpStopAt) {
            cut = out.size();
        }
        if (i == fixedEnd) {
            fixedText = out.size();
        }
        if (i == offset) {
            messageText = out.size();
        }
        const auto b = static_cast<unsigned char>(message[i]);
        const bool high = hostTraffic && hidden[2 * i];
        const bool low = hostTraffic && hidden[2 * i + 1];
        if (b >= 0x20 && b <= 0x7E && !high && !low) {
            out += static_cast<char>(b);
        } else {
            // A byte with hidden digits shows as an escape with '*' for each.
            char escape[8];
            std::snprintf(escape, sizeof escape, "<%02X>", b);
            if (high) {
                escape[1] = kCardMaskChar;
            }
            if (low) {
                escape[2] = kCardMaskChar;
            }
            out += escape;
        }
    }
    if (fixedEnd >= message.size()) {
        fixedText = out.size();
    }

    HideLinesBeforeExpiry(out, messageText);
    out.replace(fixedText, std::string::npos, MaskCardNumbers(std::string_view(out).substr(fixedText)));
    if (cut != std::string::npos) {
        out.resize(cut);
    }
    return out;
}

std::string MaskResultDataForLog(std::string_view data)
{
    std::string masked(data);
    // The data starts at the message's byte 1.
    MaskResultCardField(masked, static_cast<std::size_t>(layout::kResultDetailsOffset) - 1);
    return masked;
}

}  // namespace kp
