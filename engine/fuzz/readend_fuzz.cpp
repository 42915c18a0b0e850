// A read that ends early at a frame's end (or an awaited ACK/NAK/EOT)
// changes timing only: two engines in the same state take the same bytes,
// one in the reads as they come, the other with every read also cut where
// the port's read boundary ends it. Both must write the same bytes to the
// line and end in the same state; anything else stops the fuzzer.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "engine/SerialLinkState.h"
#include "engine/SerialReadEnd.h"
#include "engine/TerminalCom.h"
#include "engine/fuzz/SerialFuzzEngine.h"

namespace {

struct Side : SerialFuzzEngine {
    std::vector<unsigned char> wire;

    void Collect() { Drain(&wire); }

    void Setup(std::uint8_t a, std::uint8_t b) {
        SetLinkState(a);
        kp::CTerminalCom& e = engine;
        // The receiver as an earlier read may have left it.
        static const int kStates[] = {kp::RX_IDLE, kp::RX_IN_FRAME, kp::RX_AFTER_ESCAPE, kp::RX_AWAIT_LRC, kp::RX_DISCARD};
        e.receiveState = kStates[b % 5];
        e.dleSeen = (b >> 3) & 1;
        e.comErrorSeen = (b >> 4) & 1;
        e.receivedLength = e.receiveState == kp::RX_IDLE ? 0 : (b >> 5);
        wire.clear();
    }

    void Read(const std::uint8_t* bytes, std::size_t n) {
        std::memcpy(engine.readBuffer.data(), bytes, n);
        engine.bytesRead = static_cast<int>(n);
        engine.ProcessReceivedBytes();
        Collect();
    }

    void Finish() {
        engine.bankMode = 0;
        engine.StopBankModeTimer();
    }
};

Side& First() {
    static Side* side = new Side;
    return *side;
}

Side& Second() {
    static Side* side = new Side;
    return *side;
}

void Same(bool same) {
    if (!same) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    Side& whole = First();
    Side& cut = Second();
    const std::size_t chunk = 1 + data[2] % 64;
    whole.Setup(data[0], data[1]);
    cut.Setup(data[0], data[1]);
    data += 3;
    size -= 3;

    kp::FrameEndBoundary boundary(cut.engine);
    while (size > 0) {
        const std::size_t n = std::min(size, std::min(chunk, whole.engine.readBuffer.size()));
        whole.Read(data, n);
        // The same read, cut after every byte the boundary ends a read at;
        // the boundary sees each piece as the port would, from its first byte.
        std::size_t at = 0;
        while (at < n) {
            boundary.ReadStarted();
            std::size_t len = 0;
            while (at + len < n) {
                ++len;
                if (boundary.EndsAfter(std::span<const std::uint8_t>(data + at, len))) {
                    break;
                }
            }
            cut.Read(data + at, len);
            at += len;
        }
        data += n;
        size -= n;
    }

    const kp::CTerminalCom& a = whole.engine;
    const kp::CTerminalCom& b = cut.engine;
    Same(whole.wire == cut.wire);
    Same(a.receiveState == b.receiveState && a.sendState == b.sendState && a.receivedLength == b.receivedLength);
    Same(a.dleSeen == b.dleSeen && a.comErrorSeen == b.comErrorSeen && a.retryCount == b.retryCount);
    Same(a.errorCode.load() == b.errorCode.load() && a.bankMode.load() == b.bankMode.load());
    Same(a.resendPending == b.resendPending && a.transactionUnacked.load() == b.transactionUnacked.load());
    Same(std::memcmp(a.receivedMessage.data(), b.receivedMessage.data(), static_cast<std::size_t>(std::max(a.receivedLength, 0))) == 0);
    whole.Finish();
    cut.Finish();
    return 0;
}
