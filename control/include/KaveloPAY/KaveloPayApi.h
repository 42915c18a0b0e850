#pragma once
// Public interface of the KaveloPAY payment control for host programs.
//
// A host creates the control by name (KaveloPAY/Loader.h) or through the
// library's class factory, calls its twenty members directly or late-bound
// by member id through Invoke, and receives OnKaveloStatus / OnKaveloReturn
// through an event sink. Strings are UTF-8 on this side; the control
// converts them to and from the terminal's Windows-1252. No member throws:
// every member completes with S_OK and hands its outcome back in retVal or
// pVal; the numbers are in KaveloPAY/CodeTables.h.
//
// std::string, std::vector and std::function cross this interface as they
// are: build the host with the same C++ standard library as the library
// (GCC's libstdc++ with its default ABI), not with libc++.
// One control per process at a time; a second gives KP_E_CONTROL_EXISTS.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KaveloPAY/CodeTables.h"

#define KP_EXPORT __attribute__((visibility("default")))

namespace kp {

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu);
// The process already holds a control: the engine is one per process.
constexpr HRESULT KP_E_CONTROL_EXISTS = static_cast<HRESULT>(0x80040300u);

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

inline bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

// The control's identifiers. IID_IKpUnknown is the identity interface.
inline constexpr Guid IID_IKpUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid IID_IKpDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid CLSID_KaveloPayApi = {0x6F1B2C3D, 0x4A5E, 0x4B71, {0x9C, 0x21, 0x5D, 0x7E, 0x80, 0x13, 0xA4, 0x01}};
inline constexpr Guid LIBID_KAVELOPAYLib = {0x6F1B2C3D, 0x4A5E, 0x4B71, {0x9C, 0x21, 0x5D, 0x7E, 0x80, 0x13, 0xA4, 0x02}};
inline constexpr Guid IID_IKaveloPayApi = {0x6F1B2C3D, 0x4A5E, 0x4B71, {0x9C, 0x21, 0x5D, 0x7E, 0x80, 0x13, 0xA4, 0x03}};
inline constexpr Guid IID_IKaveloPayApiEvents = {0x6F1B2C3D, 0x4A5E, 0x4B71, {0x9C, 0x21, 0x5D, 0x7E, 0x80, 0x13, 0xA4, 0x04}};

// Member ids of IKaveloPayApi, in the order of its table of members.
enum KaveloPayDispId : std::int32_t {
    DISPID_kpOpen = 1,
    DISPID_kpClose = 2,
    DISPID_ver = 3,
    DISPID_cancelRequest = 4,
    DISPID_startAdmin = 5,
    DISPID_startTestCom = 6,
    DISPID_startTransaction = 7,
    DISPID_isInBankMode = 8,
    DISPID_isOpen = 9,
    DISPID_printNormal = 10,
    DISPID_display = 11,
    DISPID_printSignature = 12,
    DISPID_result = 13,
    DISPID_accumulator = 14,
    DISPID_issuer = 15,
    DISPID_setOptConfig = 16,
    DISPID_setPrintWidth = 17,
    DISPID_localModeData = 18,
    DISPID_setTransData = 19,
    DISPID_issuerName = 20,
};

// Member ids of the event interface.
enum KaveloPayEventDispId : std::int32_t {
    DISPID_OnKaveloReturn = 1,
    DISPID_OnKaveloStatus = 2,
};

// The small variant of late-bound calls: nothing, a 16-bit or 32-bit
// integer, or a UTF-8 string.
struct Variant {
    enum class Type : std::int32_t { Empty, I2, I4, Str };

    Type type = Type::Empty;
    std::int32_t i = 0;
    std::string s;

    static Variant MakeI2(std::int16_t v) { return {Type::I2, v, {}}; }
    static Variant MakeI4(std::int32_t v) { return {Type::I4, v, {}}; }
    static Variant MakeStr(std::string v) { return {Type::Str, 0, std::move(v)}; }
};

// Reference counting and interface lookup, in the COM manner.
class IKpUnknown {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IKpUnknown() = default;
};

// A late-bound interface: members by id, arguments in declaration order.
class IKpDispatch : public IKpUnknown {
public:
    // DISP_E_UNKNOWNNAME when the interface has no member of that name.
    virtual HRESULT GetIDsOfNames(const char* name, std::int32_t* dispid) = 0;
    // DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTOPTIONAL,
    // DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW when the call cannot be made;
    // else the member's own result. result may be null.
    virtual HRESULT Invoke(std::int32_t dispid, const std::vector<Variant>& args, Variant* result) = 0;

protected:
    ~IKpDispatch() = default;
};

// The payment control. Text arguments are UTF-8; a null text counts as
// empty. Every member returns S_OK and hands its outcome back in retVal or
// pVal; only a null result place (E_POINTER), exhausted memory
// (E_OUTOFMEMORY) or an unforeseen failure inside (E_UNEXPECTED) gives
// another answer. retVal is an ErrorCode. The three start members do not
// wait for the terminal: ERR_OK means accepted, and the outcome comes with
// OnKaveloReturn; a refused call brings no event.
class IKaveloPayApi : public IKpDispatch {
public:
    // version: the host's client version for the terminal, exactly 6
    // characters (else ERR_BAD_VERSION). comPort: a serial device path
    // "/dev/..." of any length up to the system's path limit (the names under
    // /dev/serial/by-id/ included), or "COMn" (n >= 1) for /dev/ttyS(n-1);
    // with OPT_VIA_ETHERNET the terminal's "a.b.c.d[:port]" (port 9500 if
    // left out). A text other than a device path is cut at 49 characters.
    // Empty keeps the INI file's ComPort. baudrate 0 and loglevel 0 keep the
    // INI values.
    virtual HRESULT kpOpen(const char* version, const char* comPort, std::int32_t baudrate, std::int16_t loglevel,
                           std::int32_t* retVal) = 0;                                            // 1
    // ERR_CLOSE_IN_BANK_MODE while a request runs. Call it before the final
    // Release: releasing the control does not close the link.
    virtual HRESULT kpClose(std::int32_t* retVal) = 0;                                            // 2
    // "major.minor.build", read from the registered library file at each
    // call; "0.0.0" until a file is registered.
    virtual HRESULT get_ver(std::string* pVal) = 0;                                               // 3
    // Asks the terminal to end the request under way. The cancel brings no
    // event of its own; the request it ends still gets its OnKaveloReturn.
    virtual HRESULT cancelRequest(std::int32_t* retVal) = 0;                                      // 4
    // adminCode: an AdminCode. ERR_NOT_OPEN before kpOpen, ERR_BANK_MODE while a request runs.
    virtual HRESULT startAdmin(std::int16_t adminCode, std::int32_t* retVal) = 0;                 // 5
    // Communication test: the identification exchange with the terminal.
    virtual HRESULT startTestCom(std::int32_t* retVal) = 0;                                       // 6
    // transactionType: a TransactionType; amounts in øre, the total 1..99999999,
    // the purchase 0..99999999 (0: none); mode: a TransactionMode; the
    // additional data of setTransData goes with it. operId may be null (left out).
    virtual HRESULT startTransaction(std::int16_t transactionType, std::int32_t amountTotal,
                                     std::int32_t amountPurchase, std::int16_t mode, const char* operId,
                                     std::int32_t* retVal) = 0;                                   // 7
    virtual HRESULT get_isInBankMode(std::int16_t* pVal) = 0;                                     // 8: 1 while a request runs
    virtual HRESULT get_isOpen(std::int16_t* pVal) = 0;                                           // 9: 1 while the link is open
    // The four texts printNormal, display, printSignature and issuerName
    // empty on reading: read each once, in the event handler that announces it.
    virtual HRESULT get_printNormal(std::string* pVal) = 0;                                       // 10
    virtual HRESULT get_display(std::string* pVal) = 0;                                           // 11
    virtual HRESULT get_printSignature(std::string* pVal) = 0;                                    // 12
    virtual HRESULT get_result(std::int16_t* pVal) = 0;                                           // 13: ResultCode
    virtual HRESULT get_accumulator(std::int16_t* pVal) = 0;                                      // 14: AccumulatorCode
    virtual HRESULT get_issuer(std::int16_t* pVal) = 0;                                           // 15: card issuer number
    // OptConfig bits. Before kpOpen only: ignored while the link is open.
    virtual HRESULT setOptConfig(std::int32_t bitmap) = 0;                                        // 16
    // The receipt width the terminal is told, 0..99. Before kpOpen only.
    virtual HRESULT setPrintWidth(std::int16_t width) = 0;                                        // 17
    // The last result's details; stays on reading.
    virtual HRESULT get_localModeData(std::string* pVal) = 0;                                     // 18
    // Additional data for the next startTransaction, up to 850 characters
    // 0x20..0x7F (else that start gives ERR_BAD_TRANS_DATA); empty clears it. At any time.
    virtual HRESULT setTransData(const char* data) = 0;                                           // 19
    virtual HRESULT get_issuerName(std::string* pVal) = 0;                                        // 20: empties on reading

protected:
    ~IKaveloPayApi() = default;
};

// ---- Event side (connection points, sinks, delivery to the host's thread) ----
// The event delivery code declares its interfaces here.

inline constexpr Guid IID_IKpClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid IID_IKpConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr Guid IID_IKpConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr Guid IID_IKpEnumConnections = {0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr Guid IID_IKpViewObject = {0x6F1B2C3D, 0x4A5E, 0x4B71, {0x9C, 0x21, 0x5D, 0x7E, 0x80, 0x13, 0xA4, 0x05}};
inline constexpr Guid IID_NULL = {0x00000000, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};

// The ProgIDs that name the control in the registry.
inline constexpr char kProgIdKaveloPayApi[] = "KaveloPay.KaveloPayApi";
inline constexpr char kProgIdKaveloPayApiVersioned[] = "KaveloPay.KaveloPayApi.1";

// The host's event sink: a dispatch interface that answers
// IID_IKaveloPayApiEvents. Its Invoke receives DISPID_OnKaveloReturn and
// DISPID_OnKaveloStatus, without arguments and without a result place; what
// it returns is not looked at. The handler reads the control's properties
// and may call any member: OnKaveloStatus announces `display`,
// OnKaveloReturn the result, accumulator, issuer and the print texts.
class _IKaveloPayApiEvents : public IKpDispatch {
protected:
    ~_IKaveloPayApiEvents() = default;
};

// The host's way to run a call on its own thread, given to Advise: for a Qt
// host a queued call to its GUI thread. The control hands the call over and
// waits until it has run; one event is delivered at a time. A call that the
// host drops (destroys without running it) releases the waiting thread, and
// the event is then lost for that sink. An event raised on the thread that
// called Advise runs there at once. Without a way given, the sink is called
// directly on the engine's event thread and must then be free-threaded (its
// AddRef, Release and Invoke safe on any thread). Advise, Unadvise and the
// final release of the control belong on that same host thread.
using RunOnHostThread = std::function<void(std::function<void()> call)>;

struct KpConnectData {
    IKpUnknown* unknown;  // a reference the receiver releases
    std::uint32_t cookie;
};

class IKpEnumConnections : public IKpUnknown {
public:
    // S_OK when count entries were given, S_FALSE when fewer were left.
    virtual HRESULT Next(std::uint32_t count, KpConnectData* connections, std::uint32_t* fetched) = 0;
    virtual HRESULT Skip(std::uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IKpEnumConnections** copy) = 0;

protected:
    ~IKpEnumConnections() = default;
};

class IKpConnectionPointContainer;

class IKpConnectionPoint : public IKpUnknown {
public:
    virtual HRESULT GetConnectionInterface(Guid* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IKpConnectionPointContainer** container) = 0;
    // sink must answer IID_IKaveloPayApiEvents (else CONNECT_E_CANNOTCONNECT).
    // runOnHostThread may be empty (see RunOnHostThread). The cookie is never 0.
    virtual HRESULT Advise(IKpUnknown* sink, RunOnHostThread runOnHostThread, std::uint32_t* cookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie that is not connected.
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
    virtual HRESULT EnumConnections(IKpEnumConnections** connections) = 0;

protected:
    ~IKpConnectionPoint() = default;
};

// Asked of the control with QueryInterface (IID_IKpConnectionPointContainer).
class IKpConnectionPointContainer : public IKpUnknown {
public:
    // IID_IKaveloPayApiEvents gives the event point; else CONNECT_E_NOCONNECTION.
    virtual HRESULT FindConnectionPoint(const Guid& iid, IKpConnectionPoint** point) = 0;

protected:
    ~IKpConnectionPointContainer() = default;
};

// Drawing of the control's placeholder on a surface the host provides.
struct KpRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

// Text alignment flags for IKpCanvas::SetTextAlign.
inline constexpr std::uint32_t TA_CENTER = 6;
inline constexpr std::uint32_t TA_BASELINE = 24;

class IKpCanvas {
public:
    // With the surface's current pen and brush.
    virtual void Rectangle(const KpRect& bounds) = 0;
    virtual void SetTextAlign(std::uint32_t align) = 0;
    // text is UTF-8; (x, y) is the reference point that the alignment names.
    virtual void TextOut(std::int32_t x, std::int32_t y, const char* text) = 0;

protected:
    ~IKpCanvas() = default;
};

// Asked of the control with QueryInterface (IID_IKpViewObject).
class IKpViewObject : public IKpUnknown {
public:
    virtual HRESULT Draw(IKpCanvas* canvas, const KpRect& bounds) = 0;

protected:
    ~IKpViewObject() = default;
};

class IKpClassFactory : public IKpUnknown {
public:
    // outer: the controlling object of an aggregate, or null. With an outer
    // object iid must be IID_IKpUnknown (else CLASS_E_NOAGGREGATION): the
    // object given is the control's inner unknown, which the outer object
    // keeps, queries for the control's interfaces and releases last. Every
    // interface of the control then counts its references on the outer
    // object and answers queries through it.
    virtual HRESULT CreateInstance(IKpUnknown* outer, const Guid& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IKpClassFactory() = default;
};

// The library's four exports, for hosts that load it with dlopen.
using DllGetClassObjectFn = HRESULT (*)(const Guid& clsid, const Guid& iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

}  // namespace kp

extern "C" {
// The class factory of KaveloPayApi (IID_IKpClassFactory or IID_IKpUnknown);
// CLASS_E_CLASSNOTAVAILABLE for any other class.
KP_EXPORT kp::HRESULT DllGetClassObject(const kp::Guid& clsid, const kp::Guid& iid, void** object);
// S_OK when no control and no server lock remain, else S_FALSE.
KP_EXPORT kp::HRESULT DllCanUnloadNow();
// Writes the control's registry entries (under HKEY_CLASSES_ROOT) naming
// this library file, and its type library entry.
KP_EXPORT kp::HRESULT DllRegisterServer();
// Removes them again; shared keys stay.
KP_EXPORT kp::HRESULT DllUnregisterServer();
}
// ---- end of event side ----
