// A read that ends early at a frame's end (or an awaited ACK/NAK/EOT)
// changes timing only. The first byte's low bit picks one of two checks:
//  - cut reads: two engines in the same state take the same bytes, one in
//    the reads as they come, the other with every read also cut where the
//    port's read boundary ends it. Both must write the same bytes to the line
//    and end in the same state.
//  - timed scripts: the terminal's bytes at gaps below the read interval in
//    bursts apart by more than it, with a purchase under way and a cancel or
//    a bank-host reply asked for on the way, played on simulated time against
//    the engine with the frame-end read and with the plain 10 ms read. Both
//    must write the same bytes, log the same lines and end with the same
//    results.
// Anything else stops the fuzzer.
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
#include "engine/tests/support/LinkSimulation.h"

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

// The script the bytes describe, in records of a control byte, a length and
// the bytes: the control's low nibble is the gap before the record (0..9 ms
// inside a burst, 10..15 a pause of 11 ms or more that ends the burst), its
// next two bits what the record is (raw bytes, a frame of them, a cancel, a
// host reply). The caller's thread acts only between bursts, once both reads
// are over: a request that comes while the terminal's bytes come in is taken
// at a moment that differs by read.
std::vector<kp::sim::Step> TimedScript(bool dle, const std::uint8_t* data, std::size_t size) {
    std::vector<kp::sim::Step> steps{kp::sim::AwaitUnit(), kp::sim::Answer()};
    constexpr std::size_t kMaxRecords = 24;
    std::size_t at = 0;
    for (std::size_t records = 0; records < kMaxRecords && at + 2 <= size; ++records) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1] % 24, size - at - 2);
        const kp::sim::Bytes bytes(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        const int nibble = control & 0x0F;
        const int gap = nibble < 10 ? nibble : 11 + (nibble - 10) * 9;
        const int pause = 11 + nibble;
        switch ((control >> 4) & 3) {
        case 0:
            steps.push_back(kp::sim::Send(bytes, gap));
            break;
        case 1:
            steps.push_back(kp::sim::Send(kp::test::Frame(dle, bytes), gap));
            break;
        case 2:
            steps.push_back(kp::sim::Call([](kp::CTerminalCom& e) { e.CancelRequest(); }, pause));
            break;
        default:
            steps.push_back(kp::sim::Call(
                [bytes](kp::CTerminalCom& e) {
                    kp::sim::Bytes reply{'r'};
                    reply.insert(reply.end(), bytes.begin(), bytes.end());
                    e.DeliverFromLink(reply.data(), static_cast<int>(reply.size()), 0, 0);
                },
                pause));
            break;
        }
    }
    return steps;
}

void TimedScripts(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return;
    }
    const bool dle = (data[0] & 1) != 0;
    const bool purchase = (data[0] & 2) != 0;
    const std::vector<kp::sim::Step> script = TimedScript(dle, data + 1, size - 1);
    auto setup = [purchase](kp::CTerminalCom& e) {
        if (purchase) {
            e.StartTransaction(kp::TRANS_PURCHASE, 10000, 0, kp::MODE_NORMAL, "");
        } else {
            e.StartTestCom();
        }
    };
    const kp::sim::Outcome plain = kp::sim::Simulation::Run(dle, false, setup, script);
    const kp::sim::Outcome frameEnd = kp::sim::Simulation::Run(dle, true, setup, script);
    Same(plain.wire == frameEnd.wire);
    Same(plain.lines == frameEnd.lines);
    Same(plain.state == frameEnd.state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool timed = (data[0] & 1) != 0;
    ++data;
    --size;
    if (timed) {
        TimedScripts(data, size);
        return 0;
    }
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
