#pragma once
// An engine with a fake clock on one end of a socket pair, for the fuzz
// targets that feed its serial link: the port is the socket, and what the
// engine writes is taken from the other end.
#include <sys/socket.h>

#include <vector>

#include "engine/SerialLinkState.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"

struct SerialFuzzEngine {
    kp::platform::FakeClock clock;
    kp::CTerminalCom engine;
    int peer = -1;

    SerialFuzzEngine() {
        engine.SetClock(&clock);
        engine.timings.localResultPauseMs = 0;
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
            kp::SerialLink(engine).port.Adopt(sv[0]);
            peer = sv[1];
        }
    }

    // Takes what the engine wrote (appended to wire when given), then lets
    // the writes that waited for room go on, as the wait would.
    void Drain(std::vector<unsigned char>* wire = nullptr) {
        unsigned char buf[4096];
        for (int i = 0; i < 64; ++i) {
            const ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            if (wire != nullptr) {
                wire->insert(wire->end(), buf, buf + n);
            }
        }
        kp::SerialLinkState& link = kp::SerialLink(engine);
        link.port.Progress(link.read, link.write);
    }
};
