#include "control/ApiHandler.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "control/ConnectionPoint.h"
#include "control/KaveloPayApi.h"
#include "engine/EventFiring.h"
#include "engine/FilePath.h"
#include "engine/HostCom.h"
#include "engine/Log.h"
#include "engine/Messages.h"
#include "engine/TerminalCom.h"
#include "platform/DebugOutput.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"

using kp::g_pHostCom;
using kp::g_pLog;
using kp::g_pTerminalCom;

namespace {

// A terminal id written back must read back the same: 8 characters without
// blanks (the INI reader trims them) or control characters.
bool IsWritableTermId(const char* termId) {
    if (!termId) return false;
    for (int i = 0; i < 8; ++i)
        if (termId[i] < 0x21 || termId[i] > 0x7E) return false;
    return termId[8] == '\0';
}

// Reads "homedir" of an open key; a value counts when it is a plain string
// shorter than the field and not empty.
std::string ReadHomeDirValue(kp::platform::HKEY key) {
    using namespace kp::platform;
    unsigned char buffer[kHomeDirSize] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof buffer;
    if (RegQueryValueEx(key, kRegistryHomeDirValue, nullptr, &type, buffer, &size) != ERROR_SUCCESS) return {};
    if (type != REG_SZ || size >= kHomeDirSize || buffer[0] == '\0') return {};
    buffer[kHomeDirSize - 1] = '\0';
    return std::string(reinterpret_cast<const char*>(buffer));
}

}  // namespace

int LogLevelFromIni(int value) {
    switch (value) {
        case 1: return kp::LOG_DEBUG;
        case 2: return kp::LOG_INFO;
        case 4: return kp::LOG_ERROR;
        case kp::kHostTraceLevel: return kp::kHostTraceLevel;
        default: return kp::LOG_WARNING;  // 0, 3 and every other value
    }
}

int LogLevelFromOpen(int value) {
    switch (value) {
        case 1: return kp::LOG_DEBUG;
        case 2: return kp::LOG_INFO;
        case 4: return kp::LOG_ERROR;
        case 5: return kp::LOG_OFF;
        default: return kp::LOG_WARNING;  // 3, the host-trace value and every other
    }
}

std::string GetControlVersion() {
    std::string text;
    if (CKaveloPayApi* api = g_pPayApi) {
        std::lock_guard<std::mutex> lock(api->versionLock);
        text.assign(api->versionText, strnlen(api->versionText, kVersionTextSize - 1));
    }
    if (text == "0.0.0") text = "99.0.0";
    return text;
}

// ---------------------------------------------------------------- lifetime

CApiHandler::CApiHandler() {
    // The engine objects in this order; the log comes last because its
    // place and level come from the configuration.
    try {
        g_pTerminalCom = new (std::nothrow) kp::CTerminalCom();
    } catch (...) {
        g_pTerminalCom = nullptr;
    }
    try {
        g_pHostCom = new (std::nothrow) kp::CHostCom();
    } catch (...) {
        g_pHostCom = nullptr;
    }
    // The configuration never fails the creation: what cannot be read
    // gives the defaults, and nothing throws out of here.
    try {
        ReadHomeDirFromRegistry();
        ReadHomeDirFromEnvironment();
    } catch (...) {
        homeDir.clear();
    }
    try {
        ReadSettings();
    } catch (...) {
        UseDefaultSettings();
        configFailed = true;
    }
    if (iniLogLevel == kIniNoLog) {
        g_pLog = nullptr;
    } else {
        try {
            g_pLog = new (std::nothrow) kp::CLog(::GetControlVersion().c_str(), homeDir.c_str());
        } catch (...) {
            g_pLog = nullptr;
        }
        if (g_pLog) {
            g_pLog->SetLevel(LogLevelFromIni(iniLogLevel));
            g_pLog->SetFlush(flushLog != 0 ? 1 : 0);
        }
    }
    if (g_pTerminalCom) {
        if (configFailed)
            g_pTerminalCom->Log(kp::LOG_WARNING, "Configuration not read, defaults used");
        else if (!configWarning.empty())
            g_pTerminalCom->Log(kp::LOG_WARNING, configWarning);
    }
    kp::SetControlCallbacks(this);
}

CApiHandler::~CApiHandler() {
    // Released without kpClose the threads still run: nothing may be deleted
    // under them. The engine stops its protocol thread and waits for its
    // event threads when it is deleted; the link is stopped before that,
    // because its thread hands what it receives to the engine.
    kp::SetControlCallbacks(nullptr);
    if (g_pHostCom) {
        g_pHostCom->StopThread();
        // StopThread gives up after about a second, but the host thread may
        // wait longer on the engine (a reply handed over while the protocol
        // thread holds the relay lock across a local result's pause). It
        // must have ended before the engine goes; each of its waits watches
        // the exit event, so this join is bounded by that hold.
        if (g_pHostCom->thread.joinable()) g_pHostCom->thread.join();
    }
    delete g_pTerminalCom;
    g_pTerminalCom = nullptr;
    {
        DeliveryState& state = *delivery;
        std::unique_lock<std::mutex> lock(state.inFlightLock);
        if (!state.inFlightEnded.wait_for(lock, std::chrono::milliseconds(releaseWaitMs < 0 ? 0 : releaseWaitMs),
                                          [&state] { return state.inFlight == 0; }))
            kp::platform::DebugOutput("KPocx event delivery still running at release");
        // A thread still inside (or still to take eventLock) fires nothing
        // from now on; one already firing keeps the connection point alive.
        state.released = true;
    }
    delete g_pHostCom;
    g_pHostCom = nullptr;
    delete g_pLog;
    g_pLog = nullptr;
}

void CApiHandler::ReadHomeDirFromRegistry() {
    using namespace kp::platform;
    homeDir.clear();
    HKEY key = nullptr;
    // The current user's key is only read, never created.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kRegistryKeyPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        homeDir = ReadHomeDirValue(key);
        RegCloseKey(key);
        if (!homeDir.empty()) return;
    }
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kRegistryKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                       nullptr, &key, &disposition) != ERROR_SUCCESS) {
        // A user without rights on the machine-wide key still reads what
        // the administrator wrote there.
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRegistryKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
        homeDir = ReadHomeDirValue(key);
        RegCloseKey(key);
        return;
    }
    if (disposition == REG_CREATED_NEW_KEY) {
        const unsigned char empty[1] = {0};
        RegSetValueEx(key, kRegistryHomeDirValue, 0, REG_SZ, empty, 1);
    } else {
        homeDir = ReadHomeDirValue(key);
    }
    RegCloseKey(key);
}

void CApiHandler::ReadHomeDirFromEnvironment() {
    if (!homeDir.empty()) return;
    const char* value = std::getenv(kHomeDirEnvironment);
    if (!value) return;
    std::size_t length = std::strlen(value);
    if (length >= 1 && length < kHomeDirSize) homeDir = value;
}

std::string CApiHandler::IniPath() const { return kp::BuildFilePath(homeDir.c_str(), kIniFileName, 1); }

std::string CApiHandler::PortNameFrom(const std::string& text) {
    const std::size_t limit =
        kp::platform::SerialNameIsDevicePath(text) ? kp::platform::kMaxSerialDevicePath : kPortNameSize - 1;
    return text.substr(0, limit);
}

void CApiHandler::UseDefaultSettings() {
    protocolSelector = 0;
    flushLog = 0;
    portName = "COM1";
    portSpeed = 115200;
    iniLogLevel = 3;
}

void CApiHandler::ReadSettings() {
    using kp::platform::GetPrivateProfileInt;
    using kp::platform::GetPrivateProfileString;
    const std::string file = IniPath();
    std::string reason;
    if (kp::platform::CheckPrivateProfileFile(file, &reason) == kp::platform::ProfileFileState::Unreadable) {
        // Counts as missing; said, since the defaults (port COM1) would
        // otherwise fail later with nothing to explain them.
        configWarning = "Configuration file " + file + " not read (" + reason + "), defaults used";
        UseDefaultSettings();
        return;
    }
    protocolSelector = GetPrivateProfileInt(kIniSection, "Sivra", 0, file);
    flushLog = GetPrivateProfileInt(kIniSection, "Flushlog", 0, file);
    portName = PortNameFrom(
        GetPrivateProfileString(kIniSection, "ComPort", "COM1", kp::platform::kMaxSerialDevicePath + 1, file));
    portSpeed = GetPrivateProfileInt(kIniSection, "Baudrate", protocolSelector == 1 ? 9600 : 115200, file);
    iniLogLevel = GetPrivateProfileInt(kIniSection, "Loglevel", 3, file);
    const std::string bax = GetPrivateProfileString(kIniSection, "BAX", "000000", 7, file);
    const std::string termId = GetPrivateProfileString(kIniSection, "TermId", "00000000", 9, file);
    const int sivraAllowed = GetPrivateProfileInt(kIniSection, "SivraAllowed", 0, file);
    const int ackTimeout = GetPrivateProfileInt(kIniSection, "AckTimeout", 1, file);
    if (protocolSelector == 0) {
        protocolSelector = GetPrivateProfileInt(kIniSection, "IpProt", 0, file);
        if (protocolSelector == 1) protocolSelector = 2;
    }
    if (g_pTerminalCom) {
        g_pTerminalCom->SetBax(bax.c_str());
        g_pTerminalCom->SetTermId(termId.c_str());
        g_pTerminalCom->SetProtocol(protocolSelector);
        g_pTerminalCom->SetAckTimeout(ackTimeout);
        if (sivraAllowed == kSivraGateValue) g_pTerminalCom->SetSivraAllowed();
    }
}

// A regular file that can be read; never blocks on a FIFO or a device.
int CApiHandler::FileExists(const std::string& path) {
    return kp::platform::CheckPrivateProfileFile(path, nullptr) == kp::platform::ProfileFileState::Readable ? 1 : 0;
}

void CApiHandler::CheckLogSize() {
    if (!g_pLog) return;
    g_pLog->RotateMainLog();
    g_pLog->RotateTransLog();
}

// ---------------------------------------------------------------- engine callbacks

void CApiHandler::Deliver(bool result) {
    // Taken first: should the release stop waiting for this thread, the
    // handler goes, but what the thread still uses stays.
    const std::shared_ptr<DeliveryState> state = delivery;
    bool noControl = false;
    {
        std::lock_guard<std::mutex> lock(state->inFlightLock);
        if (state->released) return;
        ++state->inFlight;
        noControl = g_pPayApi == nullptr;
    }
    if (noControl) {
        if (g_pTerminalCom)
            g_pTerminalCom->Log(kp::LOG_ERROR, result ? "Could not call OnKaveloReturn" : "Could not call OnKaveloStatus");
    } else {
        std::lock_guard<std::mutex> events(state->eventLock);
        // The control may have been released while this thread waited for
        // eventLock; the connection point is held across the firing instead
        // of the control, which a release does not keep for a blocked host.
        CGitConnectionPoint* point = nullptr;
        {
            std::lock_guard<std::mutex> lock(state->inFlightLock);
            if (!state->released && g_pPayApi) point = g_pPayApi->EnterEventPoint();
        }
        if (point) {
            if (result)
                CKaveloPayApi::Fire_OnKaveloReturn(*point);
            else
                CKaveloPayApi::Fire_OnKaveloStatus(*point);
            point->LeaveFire();
        }
    }
    std::lock_guard<std::mutex> lock(state->inFlightLock);
    if (--state->inFlight == 0) state->inFlightEnded.notify_all();
}

void CApiHandler::CallOnKaveloStatus() { Deliver(false); }

void CApiHandler::CallOnKaveloReturn() { Deliver(true); }

void CApiHandler::WriteTermId(const char* termId) {
    if (!IsWritableTermId(termId)) {
        if (g_pTerminalCom) g_pTerminalCom->Log(kp::LOG_WARNING, "TermId not written: not 8 printable characters");
        return;
    }
    // On the protocol thread: nothing may leave here.
    try {
        const std::string path = IniPath();
        std::string reason;
        switch (kp::platform::CheckPrivateProfileFile(path, &reason)) {
            case kp::platform::ProfileFileState::Missing: return;
            case kp::platform::ProfileFileState::Unreadable:
                if (g_pTerminalCom)
                    g_pTerminalCom->Logf(kp::LOG_WARNING, "Configuration file %s not read (%s), TermId not written",
                                         path.c_str(), reason.c_str());
                return;
            case kp::platform::ProfileFileState::Readable: break;
        }
        if (!kp::platform::WritePrivateProfileString(kIniSection, "TermId", termId, path) && g_pTerminalCom)
            g_pTerminalCom->Logf(kp::LOG_ERROR, "Could not write TermId to %s", path.c_str());
    } catch (...) {
        // Out of memory: the engine uses the new id all the same; the file keeps the old one.
    }
}

std::string CApiHandler::GetControlVersion() { return ::GetControlVersion(); }

// ---------------------------------------------------------------- member operations

int CApiHandler::Open(const char* version, const char* comPort, int baudrate, int loglevel) {
    // The overrides stay for later opens, also when this one fails.
    if (comPort && *comPort) portName = PortNameFrom(comPort);
    if (baudrate != 0) portSpeed = baudrate;
    if (g_pLog && loglevel != 0) g_pLog->SetLevel(LogLevelFromOpen(loglevel));
    if (!g_pHostCom) return kp::ERR_NO_IP_LINK;
    if (!g_pTerminalCom) return kp::ERR_NO_ENGINE;
    const int started = g_pHostCom->StartThread();
    if (started != 0) return started;
    return g_pTerminalCom->Open(portName.c_str(), portSpeed, version ? version : "");
}

int CApiHandler::Close() {
    if (!g_pTerminalCom) {
        if (g_pHostCom) g_pHostCom->StopThread();
        return kp::ERR_NO_ENGINE;
    }
    // The terminal link closes first and is refused in bank mode, leaving the
    // TCP link up for the running request (it is the terminal link via
    // ethernet, the bank-host relay otherwise). Joining the protocol thread
    // first also lets a result's "[00]" reach the TCP link's queue, which
    // StopThread still sends before it ends.
    int closed;
    if (g_pPayApi && g_pPayApi->HandsEventsToCallingThread()) {
        // Events handed to this thread's queue run only once we return, so
        // waiting for their threads would just run out (they never touch
        // the port); they are delivered afterwards as usual.
        kp::EventDeliveryScope notWaitingForOurOwnQueue;
        closed = g_pTerminalCom->Close();
    } else {
        closed = g_pTerminalCom->Close();
    }
    if (closed == kp::ERR_OK && g_pHostCom) g_pHostCom->StopThread();
    return closed;
}

int CApiHandler::StartTransaction(int transactionType, int amountTotal, int amountPurchase, int mode,
                                  const char* operId) {
    if (!g_pTerminalCom) return kp::ERR_NO_ENGINE;
    const int batch = (transactionType == 'q' || transactionType == 'r') ? 1 : 0;
    g_pTerminalCom->SleepBeforeBankMode(batch);
    return g_pTerminalCom->StartTransaction(transactionType, amountTotal, amountPurchase, mode, operId ? operId : "");
}

int CApiHandler::StartAdmin(int adminCode) {
    if (!g_pTerminalCom) return kp::ERR_NO_ENGINE;
    g_pTerminalCom->SleepBeforeBankMode(0);
    return g_pTerminalCom->StartAdmin(adminCode);
}

int CApiHandler::StartTestCom() { return g_pTerminalCom ? g_pTerminalCom->StartTestCom() : kp::ERR_NO_ENGINE; }

int CApiHandler::CancelRequest() { return g_pTerminalCom ? g_pTerminalCom->CancelRequest() : kp::ERR_NO_ENGINE; }

void CApiHandler::SetOptConfig(int bitmap) {
    if (!g_pTerminalCom || g_pTerminalCom->IsOpen()) return;
    // Options are only ever set, never cleared.
    if (bitmap & kp::OPT_TERMINAL_HEADER) g_pTerminalCom->optTerminalHeader = 1;
    if (bitmap & kp::OPT_SIVRA) {
        g_pTerminalCom->SetProtocol(1);
        portSpeed = 9600;
    } else if (bitmap & kp::OPT_VIA_ETHERNET) {
        g_pTerminalCom->SetProtocol(2);
    }
    if (bitmap & kp::OPT_SPLIT_SIGNATURE) g_pTerminalCom->optSplitSignature = 1;
}

void CApiHandler::SetPrintWidth(int width) {
    if (g_pTerminalCom && !g_pTerminalCom->IsOpen()) g_pTerminalCom->SetPrintWidth(width);
}

void CApiHandler::SetTransData(const char* text) {
    if (g_pTerminalCom) g_pTerminalCom->SetTransData(text ? text : "");
}

int CApiHandler::IsOpen() { return g_pTerminalCom ? g_pTerminalCom->IsOpen() : 0; }
int CApiHandler::IsInBankMode() { return g_pTerminalCom ? g_pTerminalCom->IsInBankMode() : 0; }
int CApiHandler::GetResult() { return g_pTerminalCom ? g_pTerminalCom->result.load() : 0; }
int CApiHandler::GetAccumulator() { return g_pTerminalCom ? g_pTerminalCom->accumulator.load() : 0; }
int CApiHandler::GetIssuer() { return g_pTerminalCom ? g_pTerminalCom->issuer.load() : 0; }
std::string CApiHandler::TakeDisplay() { return g_pTerminalCom ? g_pTerminalCom->TakeDisplay() : std::string(); }
std::string CApiHandler::TakePrintNormal() {
    return g_pTerminalCom ? g_pTerminalCom->TakePrintNormal() : std::string();
}
std::string CApiHandler::TakePrintSignature() {
    return g_pTerminalCom ? g_pTerminalCom->TakePrintSignature() : std::string();
}
std::string CApiHandler::TakeIssuerName() {
    return g_pTerminalCom ? g_pTerminalCom->TakeIssuerName() : std::string();
}
std::string CApiHandler::GetLocalModeData() {
    return g_pTerminalCom ? g_pTerminalCom->GetLocalModeData() : std::string();
}
