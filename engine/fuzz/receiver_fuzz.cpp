// Feeds arbitrary serial reads to the engine's receiver and acknowledgement
// handling (ProcessReceivedBytes, HandleAckByte, HandleEotByte), with the
// link in any of its states and under both serial protocols. The engine's
// answers go to a socket pair that is drained after every input.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/SerialLinkState.h"
#include "engine/TerminalCom.h"
#include "engine/fuzz/SerialFuzzEngine.h"

namespace {

// One engine for the whole run, as the fuzzer calls in.
using Harness = SerialFuzzEngine;

Harness& TheHarness() {
    static Harness* harness = new Harness;
    return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    Harness& h = TheHarness();
    kp::CTerminalCom& e = h.engine;
    const std::uint8_t setup = data[0];
    const std::size_t chunk = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    h.SetLinkState(setup);

    while (size > 0) {
        const std::size_t n = std::min(size, std::min(chunk, e.readBuffer.size()));
        std::memcpy(e.readBuffer.data(), data, n);
        e.bytesRead = static_cast<int>(n);
        e.ProcessReceivedBytes();
        h.Drain();
        data += n;
        size -= n;
    }
    e.bankMode = 0;
    e.StopBankModeTimer();
    return 0;
}
