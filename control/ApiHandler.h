#pragma once
// CApiHandler: the object behind the control. It creates and owns the
// engine's three objects, finds the home directory, reads "KaveloPAY.ini"
// once, and offers one operation per member of the control: it applies the
// caller's overrides, checks that the engine objects exist and forwards.
// It is also the engine's way back into the control (events, a new terminal
// id, the version text).
//
// Texts here are Windows-1252, as the engine's; the control converts.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "engine/ControlCallbacks.h"

inline constexpr char kIniFileName[] = "KaveloPAY.ini";
inline constexpr char kIniSection[] = "CONFIG";
inline constexpr char kRegistryKeyPath[] = "Software\\Kavelo\\KaveloPayocx";
inline constexpr char kRegistryHomeDirValue[] = "homedir";
inline constexpr char kHomeDirEnvironment[] = "KaveloPayocx";

// A port text holds at most 49 characters ("COMn", a terminal's address);
// a device path ("/dev/...") as many as a path may have.
inline constexpr std::size_t kPortNameSize = 50;
inline constexpr std::size_t kHomeDirSize = 200;  // at most 199 characters
inline constexpr std::size_t kVersionTextSize = 20;  // GetControlVersion: at most 19 characters

// How long the handler's destructor waits for event threads still inside a
// delivery (they were told to give up before; this only bounds a host that
// blocks).
inline constexpr int kReleaseDeliveryWaitMs = 5000;

// The INI "Loglevel" that means no log object at all.
inline constexpr int kIniNoLog = 5;
// The INI "SivraAllowed" value that opens the gate.
inline constexpr int kSivraGateValue = 4725;

// The log threshold for an INI "Loglevel" (the host-trace value passes
// through, CLog::SetLevel knows it) and for kpOpen's loglevel (not 0).
int LogLevelFromIni(int value);
int LogLevelFromOpen(int value);

// The control's version text, with "0.0.0" given as "99.0.0"; empty when
// there is no control. Also called on the protocol thread.
std::string GetControlVersion();

class CApiHandler : public kp::IControlCallbacks {
public:
    CApiHandler();
    ~CApiHandler() override;
    CApiHandler(const CApiHandler&) = delete;
    CApiHandler& operator=(const CApiHandler&) = delete;

    // Steps of the constructor.
    void ReadHomeDirFromRegistry();
    void ReadHomeDirFromEnvironment();
    void ReadSettings();
    static int FileExists(const std::string& path);
    void CheckLogSize();

    // kp::IControlCallbacks
    void CallOnKaveloStatus() override;
    void CallOnKaveloReturn() override;
    void WriteTermId(const char* termId) override;
    std::string GetControlVersion() override;

    // Operations for the control's members.
    int Open(const char* version, const char* comPort, int baudrate, int loglevel);
    int Close();
    int StartTransaction(int transactionType, int amountTotal, int amountPurchase, int mode, const char* operId);
    int StartAdmin(int adminCode);
    int StartTestCom();
    int CancelRequest();
    void SetOptConfig(int bitmap);
    void SetPrintWidth(int width);
    void SetTransData(const char* text);
    int IsOpen();
    int IsInBankMode();
    int GetResult();
    int GetAccumulator();
    int GetIssuer();
    // The consuming reads: the text, emptied in the engine in the same hold
    // of its output lock. "" without engine.
    std::string TakeDisplay();
    std::string TakePrintNormal();
    std::string TakePrintSignature();
    std::string TakeIssuerName();
    // Left in place.
    std::string GetLocalModeData();

    std::string IniPath() const;
    // The port text as the field keeps it (see kPortNameSize).
    static std::string PortNameFrom(const std::string& text);

    // ================================================================ fields
    std::string portName;  // at most 49 characters, or a device path
    int portSpeed = 0;
    int iniLogLevel = 0;
    int protocolSelector = 0;
    int flushLog = 0;
    std::string homeDir;  // at most 199 characters; empty = the current directory

    // What the event threads share with the handler. It outlives the
    // handler: a release that stops waiting for a blocked host handler
    // leaves its thread this block (and the connection point it fires on)
    // to finish in, never the freed handler or control.
    struct DeliveryState {
        // Held while one event is delivered, so the host sees one at a time.
        std::mutex eventLock;
        // Guards inFlight and released, and an event thread's step from the
        // control onto its connection point.
        std::mutex inFlightLock;
        std::condition_variable inFlightEnded;
        // Event threads inside CallOnKavelo*: the destructor waits for them
        // (bounded) before anything they touch is deleted.
        int inFlight = 0;
        // The handler is going: nothing more is fired.
        bool released = false;
    };
    std::shared_ptr<DeliveryState> delivery = std::make_shared<DeliveryState>();
    // How long the destructor waits for inFlight to reach 0; tests shorten it.
    int releaseWaitMs = kReleaseDeliveryWaitMs;

private:
    void Deliver(bool result);
    void UseDefaultSettings();
    // The configuration's trouble, logged once the log exists.
    std::string configWarning;
    bool configFailed = false;
};
