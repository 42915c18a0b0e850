#pragma once
// The printable form of a terminal message for a log line, with card data
// hidden in three ways:
// - by position where the layout names the card number: the first field of
//   a result's details keeps only its last four digits;
// - the line in front of an expiry line of a receipt ("GYLDIG" in a print
//   message, else "EXPIRY" or "GILTIG") becomes a run of '#';
// - everywhere else every card number the digits hold (MaskCardNumbers);
//   in the bank host's traffic of the host relay also the digits of packed
//   BCD (a byte with hidden digits is shown as an escape with '*' for each).
//   A packed field starts on a byte (or behind a pad half 0 or F in front of
//   an odd count of digits), and bytes that are all printable text behind a
//   printable byte are text, left to the text rule.
// Behind a link's wrapper (a reply via ethernet) the rules apply to the
// message inside, as on a serial link.
// Only the fixed fields of the requests the engine builds itself (bytes 0..61
// of MSG_TRANSACTION, MSG_ADMIN, MSG_IDENT, MSG_ACK) are left as they are: no
// card data goes into them, and masking would hide their zeros and amounts.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

enum class MessageSource {
    Terminal,  // received (also a local text): nothing in it is trusted
    Engine,    // built by the engine and sent
};

// At most kMaxDumpText characters: bytes are rendered while fewer than
// kDumpStopAt are out, so that a last escape still fits.
inline constexpr std::size_t kMaxDumpText = 999;
inline constexpr std::size_t kDumpStopAt = 996;

// messageOffset: where the message starts in bytes (a link's wrapper before
// it, as in a reply received via ethernet).
std::string MaskMessageForLog(const unsigned char* bytes, int length, MessageSource source, int messageOffset = 0);

// The halves of packed BCD in the bank host's bytes to hide: [2 * i] the high
// half of bytes[i], [2 * i + 1] its low half.
std::vector<bool> PackedDigitsToHide(std::string_view bytes);

// A result's data as localModeData keeps it (the message from byte 1 on),
// with its card field masked by position; for the transaction log, which
// masks the rest as every log text.
std::string MaskResultDataForLog(std::string_view data);

}  // namespace kp
