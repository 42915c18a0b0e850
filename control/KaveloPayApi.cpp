#include "control/KaveloPayApi.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <new>

#include "control/ApiHandler.h"
#include "engine/Log.h"
#include "engine/Messages.h"
#include "engine/TerminalCom.h"
#include "platform/Cp1252.h"
#include "platform/DebugOutput.h"


// Set late in the constructor and cleared late in the destructor; CreateInstance takes a non-null
// value as the sign that a control exists.
CKaveloPayApi* g_pPayApi = nullptr;
// Can be null while a control lives, when memory ran out or the handler's constructor threw, so
// the members test it before use.
CApiHandler* g_pApiHandler = nullptr;

using kp::HRESULT;
using kp::Variant;

namespace {

constexpr char kUnknownVersion[] = "0.0.0";

// Host texts are UTF-8, the engine's Windows-1252; a null text is empty.
std::string In(const char* text) { return text ? kp::platform::Utf8ToCp1252(text) : std::string(); }
std::string Out(const std::string& text) { return kp::platform::Cp1252ToUtf8(text); }

// Keeps the low 16 bits and reads them as signed: 65537 becomes 1, 40000 becomes -25536 and -1
// stays -1.
std::int16_t Low16(int value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF)); }

// Nothing may escape a member toward the host.
template <typename F>
HRESULT Guarded(F&& body) {
    // A throw before the body has stored its answer leaves the caller's result place as it was, so
    // a host must look at the HRESULT first.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kp::E_OUTOFMEMORY;
    } catch (...) {
        return kp::E_UNEXPECTED;
    }
}

// ---- argument coercion of late-bound calls, as the platform's variant
// conversion does it: numbers between the integer sizes when they fit,
// decimal text to numbers, numbers to text, nothing to 0 or "".

HRESULT ParseInteger(const std::string& s, long long& out) {
    const char* first = s.data();
    const char* last = s.data() + s.size();
    while (first < last && *first == ' ') ++first;
    while (last > first && last[-1] == ' ') --last;
    // from_chars accepts a minus sign but no plus, so the plus is stepped over here: " +12 " is
    // read as 12.
    if (first < last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, out);
    // The range error is tested first, so twenty nines followed by letters count as an overflow,
    // not as a wrong type.
    if (ec == std::errc::result_out_of_range) return kp::DISP_E_OVERFLOW;
    // Text must be used up to its end: "1.5" stops at the point and is a mismatch. Empty or blank
    // text is a mismatch too, unlike an Empty variant, which gives 0.
    if (ec != std::errc() || ptr != last || first == last) return kp::DISP_E_TYPEMISMATCH;
    return kp::S_OK;
}

// Widens each kind of value to 64 bits first, so that one range test serves both target sizes. On
// a failed parse it returns before that test.
HRESULT ToInteger(const Variant& v, long long low, long long high, long long& out) {
    switch (v.type) {
        case Variant::Type::Empty: out = 0; break;
        case Variant::Type::I2:
        case Variant::Type::I4: out = v.i; break;
        case Variant::Type::Str: {
            HRESULT hr = ParseInteger(v.s, out);
            if (hr != kp::S_OK) return hr;
            break;
        }
    }
    return (out < low || out > high) ? kp::DISP_E_OVERFLOW : kp::S_OK;
}

HRESULT ToI2(const Variant& v, std::int16_t& out) {
    long long value = 0;
    HRESULT hr = ToInteger(v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max(), value);
    // Runs on failure as well: for 40000 the caller gets DISP_E_OVERFLOW and a cut-off number, so
    // out counts only with S_OK.
    out = static_cast<std::int16_t>(value);
    return hr;
}

HRESULT ToI4(const Variant& v, std::int32_t& out) {
    long long value = 0;
    HRESULT hr = ToInteger(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), value);
    out = static_cast<std::int32_t>(value);
    return hr;
}

// Cannot refuse a value: a number 25 becomes "25", and an Empty variant becomes an empty text
// rather than a null one.
std::string ToText(const Variant& v) {
    if (v.type == Variant::Type::Str) return v.s;
    if (v.type == Variant::Type::Empty) return {};
    return std::to_string(v.i);
}

struct MemberName {
    std::int32_t dispid;
    const char* name;
};

// GetIDsOfNames searches this table and Invoke switches on the same dispids. A new member needs
// both an entry here and a case there; with the entry alone its name resolves but the call ends in
// DISP_E_MEMBERNOTFOUND.
constexpr MemberName kMembers[] = {
    {kp::DISPID_kpOpen, "kpOpen"},
    {kp::DISPID_kpClose, "kpClose"},
    {kp::DISPID_ver, "ver"},
    {kp::DISPID_cancelRequest, "cancelRequest"},
    {kp::DISPID_startAdmin, "startAdmin"},
    {kp::DISPID_startTestCom, "startTestCom"},
    {kp::DISPID_startTransaction, "startTransaction"},
    {kp::DISPID_isInBankMode, "isInBankMode"},
    {kp::DISPID_isOpen, "isOpen"},
    {kp::DISPID_printNormal, "printNormal"},
    {kp::DISPID_display, "display"},
    {kp::DISPID_printSignature, "printSignature"},
    {kp::DISPID_result, "result"},
    {kp::DISPID_accumulator, "accumulator"},
    {kp::DISPID_issuer, "issuer"},
    {kp::DISPID_setOptConfig, "setOptConfig"},
    {kp::DISPID_setPrintWidth, "setPrintWidth"},
    {kp::DISPID_localModeData, "localModeData"},
    {kp::DISPID_setTransData, "setTransData"},
    {kp::DISPID_issuerName, "issuerName"},
};

// Folds A to Z only, independent of the locale, which is enough for the ASCII names in kMembers.
bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    // The loop ends at the shorter text, so this tells "isOpen" from "isOpenX": only when both
    // have ended are they equal.
    return *a == *b;
}

}  // namespace

// ---------------------------------------------------------------- lifetime

HRESULT CKaveloPayApi::CreateInstance(kp::IKpUnknown* outer, const kp::Guid& iid, void** object) {
    if (!object) return kp::E_POINTER;
    *object = nullptr;
    // The outer object of an aggregate must first hold the inner unknown:
    // any other interface would delegate to an aggregate not yet complete.
    if (outer && !(iid == kp::IID_IKpUnknown)) return kp::CLASS_E_NOAGGREGATION;
    // The engine's objects are one per process; a second control would take
    // them away from the first while its threads run.
    if (g_pPayApi) {
        if (kp::g_pTerminalCom)
            kp::g_pTerminalCom->Log(kp::LOG_ERROR, "Second control refused: one KaveloPayApi per process");
        kp::platform::DebugOutput("KPocx second control refused: one KaveloPayApi per process");
        return kp::KP_E_CONTROL_EXISTS;
    }
    return Guarded([&]() -> HRESULT {
        CKaveloPayApi* api = new (std::nothrow) CKaveloPayApi(outer);
        if (!api) return kp::E_OUTOFMEMORY;
        api->InternalAddRef();
        HRESULT hr = outer ? api->inner_.QueryInterface(iid, object) : api->InternalQueryInterface(iid, object);
        api->InternalRelease();  // deletes the control again when the query failed
        return hr;
    });
}

CKaveloPayApi::CKaveloPayApi(kp::IKpUnknown* outer) : outer_(outer) {
    CreateEventPoint();
    {
        std::lock_guard<std::mutex> lock(versionLock);
        if (!ReadVersion()) std::snprintf(versionText, sizeof versionText, "%s", kUnknownVersion);
    }
    g_pPayApi = this;
    try {
        g_pApiHandler = new (std::nothrow) CApiHandler();
    } catch (...) {
        g_pApiHandler = nullptr;
    }
}

CKaveloPayApi::~CKaveloPayApi() {
    // Deliveries waiting for this (the host's) thread give up first, so
    // that the event threads can end before the engine goes.
    StopEventDelivery();
    // The global is cleared only after the delete, so Log can still pass lines on while the
    // handler shuts down.
    delete g_pApiHandler;
    g_pApiHandler = nullptr;
    g_pPayApi = nullptr;
    // Comes after the handler's end, because event threads may use the point until then.
    DestroyEventPoint();
}

HRESULT CKaveloPayApi::QueryInterface(const kp::Guid& iid, void** object) {
    return outer_ ? outer_->QueryInterface(iid, object) : InternalQueryInterface(iid, object);
}

std::uint32_t CKaveloPayApi::AddRef() { return outer_ ? outer_->AddRef() : InternalAddRef(); }

std::uint32_t CKaveloPayApi::Release() { return outer_ ? outer_->Release() : InternalRelease(); }

HRESULT CKaveloPayApi::InternalQueryInterface(const kp::Guid& iid, void** object) {
    if (!object) return kp::E_POINTER;
    *object = nullptr;
    if (iid == kp::IID_IKpUnknown || iid == kp::IID_IKpDispatch || iid == kp::IID_IKaveloPayApi) {
        *object = static_cast<kp::IKaveloPayApi*>(this);
        AddRef();  // inside an aggregate on the outer object, as every later AddRef through it
        return kp::S_OK;
    }
    return QueryEventInterface(iid, object);
}

std::uint32_t CKaveloPayApi::InternalAddRef() { return ++refCount; }

std::uint32_t CKaveloPayApi::InternalRelease() {
    std::uint32_t left = --refCount;
    if (left == 0) delete this;
    return left;
}

HRESULT CKaveloPayApi::InnerUnknown::QueryInterface(const kp::Guid& iid, void** object) {
    if (!object) return kp::E_POINTER;
    *object = nullptr;
    if (iid == kp::IID_IKpUnknown) {
        *object = static_cast<kp::IKpUnknown*>(this);
        AddRef();
        return kp::S_OK;
    }
    return control_->InternalQueryInterface(iid, object);
}

void CKaveloPayApi::Log(int level, const char* text) {
    // Without a handler or the engine's log the line is dropped silently.
    if (g_pApiHandler && kp::g_pTerminalCom) kp::g_pTerminalCom->Log(level, text);
}

// ---------------------------------------------------------------- members

HRESULT CKaveloPayApi::kpOpen(const char* version, const char* comPort, std::int32_t baudrate, std::int16_t loglevel,
                              std::int32_t* retVal) {
    if (!retVal) return kp::E_POINTER;
    // The converted texts are temporaries that live until Open returns, so the pointers given to
    // it are valid for that call only.
    return Guarded([&] {
        kp::platform::DebugOutput("CKaveloPayApi::kpOpen");
        // Without a handler there is no TCP link either.
        *retVal = g_pApiHandler
                      ? g_pApiHandler->Open(In(version).c_str(), In(comPort).c_str(), baudrate, loglevel)
                      : kp::ERR_NO_IP_LINK;
        return kp::S_OK;
    });
}

// A missing handler is reported in retVal as ERR_NO_ENGINE, still with S_OK; the members below
// that start or cancel something do the same, while kpOpen has its own code for it.
HRESULT CKaveloPayApi::kpClose(std::int32_t* retVal) {
    if (!retVal) return kp::E_POINTER;
    return Guarded([&] {
        kp::platform::DebugOutput("CKavelopayApi::kpClose");
        *retVal = g_pApiHandler ? g_pApiHandler->Close() : kp::ERR_NO_ENGINE;
        // Runs whatever Close answered. That answer is already stored, so only an exception here
        // could still change what the host sees, through the HRESULT.
        if (g_pApiHandler) g_pApiHandler->CheckLogSize();
        return kp::S_OK;
    });
}

HRESULT CKaveloPayApi::get_ver(std::string* pVal) {
    if (!pVal) return kp::E_POINTER;
    return Guarded([&] {
        // Held until the text is converted, so that another thread's call cannot rewrite
        // versionText halfway through the copy.
        std::lock_guard<std::mutex> lock(versionLock);
        kp::platform::DebugOutput(versionText);
        // Reads the version anew on each call and needs no handler, so a host can ask before
        // kpOpen. The outcome is not looked at: the host gets what versionText then holds.
        ReadVersion();
        *pVal = Out(versionText);
        return kp::S_OK;
    });
}

HRESULT CKaveloPayApi::cancelRequest(std::int32_t* retVal) {
    if (!retVal) return kp::E_POINTER;
    return Guarded([&] {
        *retVal = g_pApiHandler ? g_pApiHandler->CancelRequest() : kp::ERR_NO_ENGINE;
        return kp::S_OK;
    });
}

HRESULT CKaveloPayApi::startAdmin(std::int16_t adminCode, std::int32_t* retVal) {
    if (!retVal) return kp::E_POINTER;
    return Guarded([&] {
        *retVal = g_pApiHandler ? g_pApiHandler->StartAdmin(adminCode) : kp::ERR_NO_ENGINE;
        return kp::S_OK;
    });
}

HRESULT CKaveloPayApi::startTestCom(std::int32_t* retVal) {
    if (!retVal) return kp::E_POINTER;
    return Guarded([&] {
        *retVal = g_pApiHandler ? g_pApiHandler->StartTestCom() : kp::ERR_NO_ENGINE;
        return kp::S_OK;
    });
}

HRESULT CKaveloPayApi::startTransaction(std::int16_t transactionType, std::int32_t amountTotal,
                                        std::int32_t amountPurchase, std::int16_t mode, const char* operId,
                                        std::int32_t* retVal) {
    if (!retVal) return kp::E_POINTER;
    // A null operId reaches the handler as an empty text, through In; the numbers are passed on
    // unchanged.
    return Guarded([&] {
        *retVal = g_pApiHandler ? g_pApiHandler->StartTransaction(transactionType, amountTotal, amountPurchase, mode,
                                                                  In(operId).c_str())
                                : kp::ERR_NO_ENGINE;
        return kp::S_OK;
    });
}

// Without a handler the answer is 0 with S_OK, which a host cannot tell from a 0 given by the
// handler. The other 16-bit properties behave alike.
HRESULT CKaveloPayApi::get_isInBankMode(std::int16_t* pVal) {
    if (!pVal) return kp::E_POINTER;
    *pVal = Low16(g_pApiHandler ? g_pApiHandler->IsInBankMode() : 0);
    return kp::S_OK;
}

HRESULT CKaveloPayApi::get_isOpen(std::int16_t* pVal) {
    if (!pVal) return kp::E_POINTER;
    *pVal = Low16(g_pApiHandler ? g_pApiHandler->IsOpen() : 0);
    return kp::S_OK;
}

// An empty text with S_OK can mean that there is no handler or that it had no text to give; the
// other text properties taken from the handler share this.
HRESULT CKaveloPayApi::get_printNormal(std::string* pVal) {
    if (!pVal) return kp::E_POINTER;
    return Guarded([&] {
        *pVal = g_pApiHandler ? Out(g_pApiHandler->TakePrintNormal()) : std::string();
        return kp::S_OK;
    });
}

HRESULT CKaveloPayApi::get_display(std::string* pVal) {
    if (!pVal) return kp::E_POINTER;
    return Guarded([&] {
        *pVal = g_pApiHandler ? Out(g_pApiHandler->TakeDisplay()) : std::string();
        return kp::S_OK;
    });
}

HRESULT CKaveloPayApi::get_printSignature(std::string* pVal) {
    if (!pVal) return kp::E_POINTER;
    return Guarded([&] {
        *pVal = g_pApiHandler ? Out(g_pApiHandler->TakePrintSignature()) : std::string();
        return kp::S_OK;
    });
}

HRESULT CKaveloPayApi::get_result(std::int16_t* pVal) {
    if (!pVal) return kp::E_POINTER;
    *pVal = Low16(g_pApiHandler ? g_pApiHandler->GetResult() : 0);
    return kp::S_OK;
}

HRESULT CKaveloPayApi::get_accumulator(std::int16_t* pVal) {
    if (!pVal) return kp::E_POINTER;
    *pVal = Low16(g_pApiHandler ? g_pApiHandler->GetAccumulator() : 0);
    return kp::S_OK;
}

HRESULT CKaveloPayApi::get_issuer(std::int16_t* pVal) {
    if (!pVal) return kp::E_POINTER;
    *pVal = Low16(g_pApiHandler ? g_pApiHandler->GetIssuer() : 0);
    return kp::S_OK;
}

// There is no result place to report a missing handler in: the value is then lost, not kept for
// later, and the host still sees S_OK. setPrintWidth and setTransData do the same.
HRESULT CKaveloPayApi::setOptConfig(std::int32_t bitmap) {
    if (g_pApiHandler) g_pApiHandler->SetOptConfig(bitmap);
    return kp::S_OK;
}

HRESULT CKaveloPayApi::setPrintWidth(std::int16_t width) {
    if (g_pApiHandler) g_pApiHandler->SetPrintWidth(width);
    return kp::S_OK;
}

HRESULT CKaveloPayApi::get_localModeData(std::string* pVal) {
    if (!pVal) return kp::E_POINTER;
    return Guarded([&] {
        *pVal = g_pApiHandler ? Out(g_pApiHandler->GetLocalModeData()) : std::string();
        return kp::S_OK;
    });
}

HRESULT CKaveloPayApi::setTransData(const char* data) {
    // Guarded although it returns no value, because converting the text may run out of memory.
    return Guarded([&] {
        if (g_pApiHandler) g_pApiHandler->SetTransData(In(data).c_str());
        return kp::S_OK;
    });
}

HRESULT CKaveloPayApi::get_issuerName(std::string* pVal) {
    if (!pVal) return kp::E_POINTER;
    return Guarded([&] {
        *pVal = g_pApiHandler ? Out(g_pApiHandler->TakeIssuerName()) : std::string();
        return kp::S_OK;
    });
}

// ---------------------------------------------------------------- late binding

HRESULT CKaveloPayApi::GetIDsOfNames(const char* name, std::int32_t* dispid) {
    if (!name || !dispid) return kp::E_POINTER;
    // A linear search that ignores case, so "KPOPEN" finds kpOpen. An unknown name leaves dispid
    // untouched.
    for (const MemberName& m : kMembers) {
        if (EqualNoCase(m.name, name)) {
            *dispid = m.dispid;
            return kp::S_OK;
        }
    }
    return kp::DISP_E_UNKNOWNNAME;
}

// Arguments stand in declaration order, args[0] being the first, not reversed as in the platform's
// own DISPPARAMS. Each case checks the count, converts the arguments and only then calls the
// member, so a bad argument never reaches the engine.
HRESULT CKaveloPayApi::Invoke(std::int32_t dispid, const std::vector<Variant>& args, Variant* result) {
    return Guarded([&]() -> HRESULT {
        // Stays Empty for the members that return no value.
        Variant out;
        HRESULT hr = kp::S_OK;
        auto count = [&](std::size_t n) { return args.size() == n ? kp::S_OK : kp::DISP_E_BADPARAMCOUNT; };
        // The value is taken by reference: it is read after the member ran.
        auto number = [&](HRESULT member, const std::int32_t& value) {
            // C++ does not fix the order in which the two arguments of this lambda are evaluated.
            // Taken by value, r could be copied as 0 before the member had filled it.
            out = Variant::MakeI4(value);
            return member;
        };
        auto small = [&](HRESULT member, const std::int16_t& value) {
            out = Variant::MakeI2(value);
            return member;
        };
        auto text = [&](HRESULT member, const std::string& value) {
            out = Variant::MakeStr(value);
            return member;
        };
        std::int32_t r = 0;
        std::int16_t s = 0;
        std::string t;
        switch (dispid) {
            case kp::DISPID_kpOpen: {
                if ((hr = count(4)) != kp::S_OK) return hr;
                std::int32_t baud = 0;
                std::int16_t level = 0;
                // Converts from left to right and stops at the first failure, whose code the host
                // gets. An Empty variant passes as 0.
                if ((hr = ToI4(args[2], baud)) != kp::S_OK || (hr = ToI2(args[3], level)) != kp::S_OK) return hr;
                hr = number(kpOpen(ToText(args[0]).c_str(), ToText(args[1]).c_str(), baud, level, &r), r);
                break;
            }
            case kp::DISPID_kpClose:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = number(kpClose(&r), r);
                break;
            case kp::DISPID_ver:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = text(get_ver(&t), t);
                break;
            case kp::DISPID_cancelRequest:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = number(cancelRequest(&r), r);
                break;
            case kp::DISPID_startAdmin: {
                if ((hr = count(1)) != kp::S_OK) return hr;
                std::int16_t code = 0;
                // The text "12" arrives as 12, while 40000 ends here with DISP_E_OVERFLOW.
                if ((hr = ToI2(args[0], code)) != kp::S_OK) return hr;
                hr = number(startAdmin(code, &r), r);
                break;
            }
            case kp::DISPID_startTestCom:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = number(startTestCom(&r), r);
                break;
            case kp::DISPID_startTransaction: {
                // operId is optional.
                if (args.size() != 4 && args.size() != 5) return kp::DISP_E_BADPARAMCOUNT;
                std::int16_t type = 0, mode = 0;
                std::int32_t total = 0, purchase = 0;
                if ((hr = ToI2(args[0], type)) != kp::S_OK || (hr = ToI4(args[1], total)) != kp::S_OK ||
                    (hr = ToI4(args[2], purchase)) != kp::S_OK || (hr = ToI2(args[3], mode)) != kp::S_OK)
                    return hr;
                std::string operId;
                // A fifth argument that is Empty counts as left out. The arguments 1, "1250",
                // 1250, 0 give type 1, both amounts 1250, mode 0 and a null operId.
                const bool given = args.size() == 5 && args[4].type != Variant::Type::Empty;
                if (given) operId = ToText(args[4]);
                // operId is declared outside the condition so that its text is still alive during
                // this call.
                hr = number(startTransaction(type, total, purchase, mode, given ? operId.c_str() : nullptr, &r), r);
                break;
            }
            case kp::DISPID_isInBankMode:
                if ((hr = count(0)) != kp::S_OK) return hr;
                // The 16-bit properties come back as I2, while the calls that return an engine
                // code give I4.
                hr = small(get_isInBankMode(&s), s);
                break;
            case kp::DISPID_isOpen:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = small(get_isOpen(&s), s);
                break;
            case kp::DISPID_printNormal:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = text(get_printNormal(&t), t);
                break;
            case kp::DISPID_display:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = text(get_display(&t), t);
                break;
            case kp::DISPID_printSignature:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = text(get_printSignature(&t), t);
                break;
            case kp::DISPID_result:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = small(get_result(&s), s);
                break;
            case kp::DISPID_accumulator:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = small(get_accumulator(&s), s);
                break;
            case kp::DISPID_issuer:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = small(get_issuer(&s), s);
                break;
            case kp::DISPID_setOptConfig: {
                if ((hr = count(1)) != kp::S_OK) return hr;
                std::int32_t bitmap = 0;
                if ((hr = ToI4(args[0], bitmap)) != kp::S_OK) return hr;
                hr = setOptConfig(bitmap);
                break;
            }
            case kp::DISPID_setPrintWidth: {
                if ((hr = count(1)) != kp::S_OK) return hr;
                std::int16_t width = 0;
                if ((hr = ToI2(args[0], width)) != kp::S_OK) return hr;
                hr = setPrintWidth(width);
                break;
            }
            case kp::DISPID_localModeData:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = text(get_localModeData(&t), t);
                break;
            case kp::DISPID_setTransData:
                if ((hr = count(1)) != kp::S_OK) return hr;
                // A number is accepted as its decimal text, and an Empty variant sends an empty
                // text.
                hr = setTransData(ToText(args[0]).c_str());
                break;
            case kp::DISPID_issuerName:
                if ((hr = count(0)) != kp::S_OK) return hr;
                hr = text(get_issuerName(&t), t);
                break;
            default:
                return kp::DISP_E_MEMBERNOTFOUND;
        }
        // Reached once a member has run, even if it failed; result then holds the initial 0 or
        // empty text unless the member had stored a value. The early returns above leave result
        // untouched. A null result only discards the value.
        if (result) *result = std::move(out);
        return hr;
    });
}
