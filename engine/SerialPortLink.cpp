// The engine's link to the terminal: opening and closing it, and the serial
// read and write that the protocol thread drives.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "engine/EcrFrame.h"
#include "engine/EventFiring.h"
#include "engine/Log.h"
#include "engine/SerialFraming.h"
#include "engine/SerialLinkState.h"
#include "engine/TerminalCom.h"
#include "platform/Thread.h"

namespace kp {

namespace {

constexpr int kVersionLength = layout::kClientVersionLength;
// The version line is cut after this many characters.
constexpr std::size_t kVersionLineLength = 49;
// The address text is read from its first characters only.
constexpr std::size_t kAddressTextLength = 50;
// Open returns once the new thread has set `open`; a thread that does not get
// going within this time is left to do so later.
constexpr int kThreadStartWaitMs = 5000;
constexpr char kClientDesk[] = "kavelo";

void DeleteSerialLink(SerialLinkState* state) { delete state; }

// A decimal number as the address text holds it: leading blanks and a sign,
// then digits up to the first other character; none gives 0.
long ReadNumber(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

bool ParseTerminalAddress(CTerminalCom& engine, const char* portText) {
    const std::string text = std::string(portText).substr(0, kAddressTextLength);
    std::size_t at = 0;
    for (int octet = 0; octet < 3; ++octet) {
        const std::size_t dot = text.find('.', at);
        if (dot == std::string::npos) {
            engine.Logf(LOG_ERROR, "Erroneous IP address: %s", portText);
            return false;
        }
        engine.terminalAddress[static_cast<std::size_t>(octet)] =
            static_cast<std::uint8_t>(ReadNumber(text.substr(at, dot - at)) & 0xFF);
        at = dot + 1;
    }
    const std::string rest = text.substr(at);
    const std::size_t dot = rest.find('.');
    const std::size_t colon = rest.find(':');
    std::string last = rest;
    if (dot != std::string::npos) {
        last = rest.substr(0, dot);
    } else if (colon != std::string::npos) {
        last = rest.substr(0, colon);
        engine.terminalPort = static_cast<int>(static_cast<std::int32_t>(ReadNumber(rest.substr(colon + 1))));
    }
    engine.terminalAddress[3] = static_cast<std::uint8_t>(ReadNumber(last) & 0xFF);
    return true;
}

void CloseSerialPort(CTerminalCom& engine) {
    SerialLink(engine).port.Close();
    engine.port = -1;
}

// Sets up the opened (or adopted) port; an ErrorCode.
int SetupPort(CTerminalCom& engine, const char* portText, int baudRate, bool adopted) {
    SerialLinkState& link = SerialLink(engine);
    if (!adopted) {
        if (!link.port.SetupQueues(kDriverQueueBytes, kDriverQueueBytes)) {
            return engine.ReportOsError(ERR_SETUP_COMM, "Error in SetupComm", 1);
        }
        engine.Logf(LOG_INFO, "Port: %s", portText);
        char line[64];
        std::snprintf(line, sizeof line, "baud=%ld parity=e data=8 stop=1", static_cast<long>(baudRate));
        engine.Log(LOG_INFO, line);
        platform::SerialLineSettings settings;
        if (!platform::BuildSerialLineSettings(baudRate, settings)) {
            return engine.ReportOsError(ERR_BUILD_DCB, "Error in BuildCommDCB", 1);
        }
        if (!link.port.ApplyLineSettings(settings)) {
            return engine.ReportOsError(ERR_SET_COMM_STATE, "Error in SetCommState", 1);
        }
    }
    if (!link.port.SetLineErrorEvents(platform::kCommEventError)) {
        return engine.ReportOsError(ERR_SET_COMM_MASK, "Error in SetCommMask", 1);
    }
    link.port.Purge();
    link.port.ClearErrors();
    engine.port = link.port.Fd();
    return ERR_OK;
}

int OpenLink(CTerminalCom& engine, const char* portText, int baudRate, const char* version, int adoptFd) {
    engine.Log(LOG_INFO, "Init of com");
    const char* v = version ? version : "";
    if (std::strlen(v) != static_cast<std::size_t>(kVersionLength)) {
        char line[kVersionLineLength + 1];
        std::snprintf(line, sizeof line, "Incorrect version: %s", v);
        engine.Log(LOG_ERROR, line);
        return ERR_BAD_VERSION;
    }
    if (engine.open) {
        engine.Log(LOG_WARNING, "Com inited before");
        return ERR_ALREADY_OPEN;
    }
    if (engine.thread.joinable()) {
        // A thread that ended without Close (it cannot be running here,
        // since `open` is clear only before it starts and after it ends).
        engine.exitEvent.Set();
        engine.thread.join();
    }
    engine.Reset();
    std::memcpy(engine.clientVersion.data(), v, static_cast<std::size_t>(kVersionLength));

    if (engine.protocol == PROT_SIVRA && std::memcmp(v, kClientDesk, static_cast<std::size_t>(kVersionLength)) == 0 &&
        engine.sivraAllowed == 0) {
        engine.protocol = PROT_KAVELOPAY;
        engine.Log(LOG_WARNING, "Sivra protocol not supported for KaveloPAYdesk");
    }

    const char* text = portText ? portText : "";
    SerialLinkState& link = SerialLink(engine);
    if (engine.protocol == PROT_VIA_ETHERNET) {
        engine.terminalPort = kEcrDefaultPort;
        if (!ParseTerminalAddress(engine, text)) {
            return ERR_BAD_IP_ADDRESS;
        }
        engine.Logf(LOG_INFO, "IP address: %d.%d.%d.%d", engine.terminalAddress[0], engine.terminalAddress[1],
                    engine.terminalAddress[2], engine.terminalAddress[3]);
        engine.Logf(LOG_INFO, "IP port: %ld", static_cast<long>(engine.terminalPort));
    } else {
        const bool adopted = adoptFd >= 0;
        const bool opened = adopted ? link.port.Adopt(adoptFd) : link.port.Open(text);
        if (!opened) {
            const int err = errno;
            // The whole name, however long a device path is.
            const std::string line = std::string("Port open failed:") + text + ", resp";
            errno = err;
            return engine.ReportOsError(platform::SerialErrorIsNotFound(err) ? ERR_PORT_NOT_FOUND : ERR_PORT_OPEN,
                                        line.c_str(), 0);
        }
        const int setup = SetupPort(engine, text, baudRate, adopted);
        if (setup != ERR_OK) {
            return setup;
        }
    }

    // A Close without a running thread leaves its exit request behind; it
    // must not end the thread started now.
    engine.exitEvent.Reset();
    engine.exitThread = 0;
    link.threadStarted.Reset();
    try {
        engine.thread = platform::StartThread([&engine] { CTerminalCom::ThreadProc(&engine); });
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return engine.ReportOsError(ERR_THREAD, "Create thread failed", 0);
    }
    // A request made right after kpOpen must find the link open.
    link.threadStarted.Wait(kThreadStartWaitMs);

    switch (engine.protocol) {
    case PROT_SIVRA:
        engine.Log(LOG_INFO, "Using Sivra protocol");
        break;
    case PROT_VIA_ETHERNET:
        engine.Log(LOG_INFO, "Using KaveloPAY protocol via ethernet");
        break;
    default:
        engine.Log(LOG_INFO, "Using KaveloPAY protocol");
        break;
    }
    return ERR_OK;
}

}  // namespace

SerialLinkState& SerialLink(CTerminalCom& engine) {
    if (!engine.serialLink) {
        engine.serialLink = std::unique_ptr<SerialLinkState, void (*)(SerialLinkState*)>(new SerialLinkState, DeleteSerialLink);
        engine.serialLink->read.done = &engine.readOverlapped.completion;
        engine.serialLink->readEnd = std::make_unique<FrameEndBoundary>(engine);
        engine.serialLink->read.boundary = engine.serialLink->readEnd.get();
        engine.serialLink->write.done = &engine.writeOverlapped.completion;
    }
    return *engine.serialLink;
}

void SetFrameEndRead(CTerminalCom& engine, bool on) {
    SerialLinkState& link = SerialLink(engine);
    link.read.boundary = on ? link.readEnd.get() : nullptr;
}

bool LogOn(int level) { return g_pLog != nullptr && g_pLog->IsOn(level) != 0; }

int CTerminalCom::Open(const char* portText, int baudRate, const char* version) {
    return OpenLink(*this, portText, baudRate, version, -1);
}

int CTerminalCom::OpenOnDescriptor(int fd, const char* version) {
    if (protocol == PROT_VIA_ETHERNET || fd < 0) {
        return ERR_PORT_OPEN;
    }
    return OpenLink(*this, "", 0, version, fd);
}

int CTerminalCom::Close() {
    Log(LOG_INFO, "Closing of com");
    if (bankMode) {
        Log(LOG_ERROR, "Trying to close com in bank mode");
        return ERR_CLOSE_IN_BANK_MODE;
    }
    exitEvent.Set();
    // The thread is joined before the port goes: it must never touch a
    // closed (or reused) descriptor. Every case it runs is bounded.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
        thread.join();
    }
    // From inside a handler the wait would only run out: the thread that
    // delivers it is one of those waited for.
    if (!EventDeliveryScope::Active()) {
        WaitForEventThreads(kEventThreadJoinMs);
    }
    printWidth = {'2', '0', '\0'};
    if (protocol != PROT_VIA_ETHERNET && serialLink && serialLink->port.IsOpen()) {
        CloseSerialPort(*this);
    }
    Log(LOG_DEBUG, "Com closed successfully");
    return ERR_OK;
}

int CTerminalCom::StartRead() {
    if (protocol == PROT_VIA_ETHERNET) {
        return 0;
    }
    if (readPending) {
        Log(LOG_DEBUG, "Pending receive");
        return 0;
    }
    SerialLinkState& link = SerialLink(*this);
    switch (link.port.StartRead(link.read, readBuffer.data(), readBuffer.size())) {
    case platform::SerialPort::ReadStart::Completed:
        bytesRead = static_cast<int>(link.read.count);
        LogSplitRead();
        return 1;
    case platform::SerialPort::ReadStart::Pending:
        readPending = 1;
        return 0;
    case platform::SerialPort::ReadStart::Failed:
        break;
    }
    errorCode = ReportOsError(ERR_READ, "Read failed", 0);
    readPending = 0;
    return 0;
}

int CTerminalCom::WriteBytes(const unsigned char* bytes, int length) {
    SerialLinkState& link = SerialLink(*this);
    if (length < 0) {
        length = 0;
    }
    // The port copies the bytes: they may be reused at once, and writes that
    // follow each other go out in order.
    if (!link.port.StartWrite(link.write, bytes, static_cast<std::size_t>(length))) {
        errorCode = ReportOsError(ERR_WRITE, "Error in send", 0);
        return 0;
    }
    return 1;
}

void CTerminalCom::LogSplitRead() {
    if (bytesRead <= 0 || protocol == PROT_VIA_ETHERNET || !LogOn(LOG_DEBUG)) {
        return;
    }
    const bool dle = protocol == PROT_SIVRA;
    bool split = false;
    if (bytesRead == 1) {
        split = readBuffer[0] == (dle ? DLE : STX);
    } else if (dle) {
        split = readBuffer[static_cast<std::size_t>(bytesRead - 2)] != ETX;
    } else {
        split = readBuffer[static_cast<std::size_t>(bytesRead - 1)] != ETX;
    }
    if (split) {
        Logf(LOG_DEBUG, "Split msg: %d", bytesRead);
    }
}

int CTerminalCom::ReportOsError(int code, const char* text, int closePort) {
    const int err = errno;
    Logf(LOG_ERROR, "%s:%lu", text, static_cast<unsigned long>(err));
    if (closePort != 0 && protocol != PROT_VIA_ETHERNET && serialLink) {
        CloseSerialPort(*this);
    }
    return code;
}

int CTerminalCom::SetTimeouts(std::uint32_t readInterval, std::uint32_t, std::uint32_t, std::uint32_t writeTotalMultiplier,
                              std::uint32_t writeTotalConstant) {
    SerialLinkState& link = SerialLink(*this);
    return link.port.SetTimeouts(readInterval, writeTotalMultiplier, writeTotalConstant) ? 1 : 0;
}

}  // namespace kp
