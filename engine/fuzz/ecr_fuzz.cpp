// Received-frame assembly and the reply framings on any bytes, cut into
// reads anywhere: nothing is lost or made up, every message taken has the
// length its own header announces, and the verdicts agree with the cuts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/EcrFrame.h"

using namespace kp;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    // Byte 0 picks the framing and the refusal limit, byte 1 seeds the read sizes.
    const ReplyFraming framing = (data[0] & 3) == 0 ? ReplyFraming::BcdLength : ReplyFraming::Length;
    const int minLength = (data[0] & 4) ? kEcrMinLengthField : 0;
    unsigned seed = data[1];
    const std::uint8_t* stream = data + 2;
    const int total = static_cast<int>(size - 2);
    if (total > 20000) return 0;

    // Terminal role: the buffer as CHostCom keeps it.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(total) + 1);
    std::vector<unsigned char> taken;  // every complete or refused message, in order
    int length = 0;
    int from = 0;
    while (from < total) {
        seed = seed * 1103515245u + 12345u;
        const int read = 1 + static_cast<int>((seed >> 16) % 64u);
        const int n = read < total - from ? read : total - from;
        std::memcpy(buffer.data() + length, stream + from, static_cast<std::size_t>(n));
        length += n;
        from += n;

        const ReadVerdict verdict = ScanReply(framing, buffer.data(), length, n);
        Check(verdict.completed >= 0 && verdict.completed <= length);

        auto keep = [&](int cut) {
            // The message is at the front of the buffer during the call.
            const unsigned char* m = buffer.data();
            if (framing == ReplyFraming::Length)
                Check(cut >= 2 && ((m[0] << 8) | m[1]) + 2 == cut);
            else
                Check(cut >= 4 && BcdLength(m[2], m[3]) + 4 == cut);
            taken.insert(taken.end(), m, m + cut);
        };
        int completed = 0;
        length = TakeCompleteMessages(
            framing, buffer.data(), length, minLength,
            [&](int cut) {
                keep(cut);
                ++completed;
                if (minLength > 0 && framing == ReplyFraming::Length) Check(cut - 2 >= minLength);
            },
            [&](int cut) { keep(cut); });
        Check(length >= 0);
        // What stays is never a complete message.
        if (length > 0) Check(CutFirstMessage(framing, buffer.data(), length, minLength).kind == CutKind::Incomplete);
        Check(verdict.partial == (length > 0));
    }
    // Nothing lost, nothing added: the messages and the rest are the stream.
    taken.insert(taken.end(), buffer.begin(), buffer.begin() + length);
    Check(static_cast<int>(taken.size()) == total);
    Check(total == 0 || std::memcmp(taken.data(), stream, static_cast<std::size_t>(total)) == 0);

    // Link requests and BCD lengths on the same bytes.
    LinkRequest request;
    if (ParseLinkRequest(data, static_cast<int>(size), request)) {
        Check(request.payloadLength == static_cast<int>(size) - kLinkRequestHeaderLength);
        Check(request.payloadLength <= kMaxLinkPayload);
    }
    const int bcd = BcdLength(data[0], data[1]);
    Check(bcd >= 0 && bcd <= 9999);

    // An EcrFrame round trip.
    std::vector<unsigned char> frame(size + kEcrOverhead);
    const int n = BuildEcrFrame(data, static_cast<int>(size), frame.data(), static_cast<int>(frame.size()));
    if (n > 0) {
        const MessageCut cut = CutFirstMessage(ReplyFraming::Length, frame.data(), n, 0);
        Check(cut.kind == CutKind::Complete && cut.length == n);
    }
    return 0;
}
