// Fuzz target for the handling of terminal messages: the input is a few
// whole received messages (each with a 2-byte length in front) and a byte of
// engine state; they are handed to DispatchMessage as the link layer would,
// with a seam standing in for the links. Then the caller's reads run.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/TerminalCom.h"
#include "platform/Clock.h"

namespace {

class NullSeam : public kp::IDialogueSeam {
public:
    void OnSendFrame(const unsigned char*, int, int) override {}
    void OnHostRequest(const unsigned char*, int) override {}
    void OnHostDisconnect() override {}
    void OnFireEvent(int) override {}
};

constexpr int kMaxMessagesPerInput = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static kp::platform::FakeClock clock;
    static NullSeam seam;
    if (size < 1) {
        return 0;
    }
    // A fresh engine per input: no state leaks from one input to the next.
    auto engine = std::make_unique<kp::CTerminalCom>();
    engine->SetClock(&clock);
    engine->dialogueSeam.store(&seam);

    const std::uint8_t flags = data[0];
    engine->SetProtocol(flags & 0x03);
    engine->optSplitSignature = (flags >> 2) & 1;
    engine->SetBax((flags & 0x08) ? "123456" : "000000");
    const bool reenter = (flags & 0x10) != 0;
    if (flags & 0x20) {
        engine->SetTransData("ORDRE;123 !");
        engine->sentTransData = engine->transData;
    }
    engine->SetBankMode(1);

    std::size_t at = 1;
    for (int n = 0; n < kMaxMessagesPerInput && at + 2 <= size; ++n) {
        std::size_t length = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length > size - at) {
            length = size - at;
        }
        if (length > engine->receivedMessage.size()) {
            length = engine->receivedMessage.size();
        }
        for (std::size_t i = 0; i < length; ++i) {
            engine->receivedMessage[i] = data[at + i];
        }
        engine->receivedLength = static_cast<int>(length);
        engine->DispatchMessage();
        at += length;
        if (reenter && !engine->IsInBankMode()) {
            engine->SetBankMode(1);
        }
        if (flags & 0x40) {
            // The TCP link hands the same bytes back.
            engine->DeliverFromLink(data + at - length, static_cast<int>(length), length == 0 ? 149 : 0, 10060);
        }
    }
    if (flags & 0x80) {
        engine->LocalError(static_cast<int>(size % 9));
    }

    // What the caller reads afterwards.
    (void)engine->TakeDisplay();
    (void)engine->TakePrintNormal();
    (void)engine->TakePrintSignature();
    (void)engine->TakeIssuerName();
    (void)engine->GetLocalModeData();
    engine->dialogueSeam.store(nullptr);
    return 0;
}
