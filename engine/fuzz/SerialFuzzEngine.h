#pragma once
// An engine with a fake clock on one end of a socket pair, for the fuzz
// targets that feed its serial link: the port is the socket, and what the
// engine writes is taken from the other end.
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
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

    // The link in the state the bits of setup name: protocol, open, bank
    // mode, send state, retries, failure flag; with an acknowledgement
    // awaited, the frame it is awaited for.
    void SetLinkState(std::uint8_t setup) {
        kp::CTerminalCom& e = engine;
        e.SetProtocol((setup & 1) != 0 ? kp::PROT_SIVRA : kp::PROT_KAVELOPAY);
        e.Reset();
        e.open = (setup & 2) != 0 ? 1 : 0;
        e.bankMode = (setup & 4) != 0 ? 1 : 0;
        e.sendState = (setup >> 3) & 3;
        e.retryCount = (setup >> 5) % 3;
        e.reportFailure = (setup >> 7) & 1;
        if (e.sendState == kp::SEND_WAIT_ACK) {
            static const unsigned char kIdent[] = "aKaveloPAY";
            std::memcpy(e.pendingFrame.message.data(), kIdent, sizeof kIdent - 1);
            e.pendingFrame.length = sizeof kIdent - 1;
            e.pendingFrame.reportFailure = e.reportFailure;
            e.pendingFrame.active = true;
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
