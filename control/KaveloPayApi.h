#pragma once
// CKaveloPayApi: the control object that host programs create. Every member
// converts its arguments, calls one operation of the handler (which owns the
// engine) and hands the outcome back; the control holds no payment logic.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KaveloPAY/KaveloPayApi.h"

class CApiHandler;
class CGitConnectionPoint;

class CKaveloPayApi : public kp::IKaveloPayApi {
public:
    // The factory's way in: refuses a second control while one lives
    // (KP_E_CONTROL_EXISTS). With an outer object the control is made as
    // part of that aggregate: only IID_IKpUnknown may be asked for (else
    // CLASS_E_NOAGGREGATION), and *object is then the inner unknown.
    static kp::HRESULT CreateInstance(kp::IKpUnknown* outer, const kp::Guid& iid, void** object);

    CKaveloPayApi(const CKaveloPayApi&) = delete;
    CKaveloPayApi& operator=(const CKaveloPayApi&) = delete;

    // IKpUnknown of every interface the control hands out: inside an
    // aggregate they delegate to the outer object, else they are the
    // Internal ones below.
    kp::HRESULT QueryInterface(const kp::Guid& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    // The control's own lookup and count, never delegated.
    kp::HRESULT InternalQueryInterface(const kp::Guid& iid, void** object);
    std::uint32_t InternalAddRef();
    std::uint32_t InternalRelease();

    // IKpDispatch
    kp::HRESULT GetIDsOfNames(const char* name, std::int32_t* dispid) override;
    kp::HRESULT Invoke(std::int32_t dispid, const std::vector<kp::Variant>& args, kp::Variant* result) override;

    // IKaveloPayApi, in member-id order
    kp::HRESULT kpOpen(const char* version, const char* comPort, std::int32_t baudrate, std::int16_t loglevel,
                       std::int32_t* retVal) override;
    kp::HRESULT kpClose(std::int32_t* retVal) override;
    kp::HRESULT get_ver(std::string* pVal) override;
    kp::HRESULT cancelRequest(std::int32_t* retVal) override;
    kp::HRESULT startAdmin(std::int16_t adminCode, std::int32_t* retVal) override;
    kp::HRESULT startTestCom(std::int32_t* retVal) override;
    kp::HRESULT startTransaction(std::int16_t transactionType, std::int32_t amountTotal, std::int32_t amountPurchase,
                                 std::int16_t mode, const char* operId, std::int32_t* retVal) override;
    kp::HRESULT get_isInBankMode(std::int16_t* pVal) override;
    kp::HRESULT get_isOpen(std::int16_t* pVal) override;
    kp::HRESULT get_printNormal(std::string* pVal) override;
    kp::HRESULT get_display(std::string* pVal) override;
    kp::HRESULT get_printSignature(std::string* pVal) override;
    kp::HRESULT get_result(std::int16_t* pVal) override;
    kp::HRESULT get_accumulator(std::int16_t* pVal) override;
    kp::HRESULT get_issuer(std::int16_t* pVal) override;
    kp::HRESULT setOptConfig(std::int32_t bitmap) override;
    kp::HRESULT setPrintWidth(std::int16_t width) override;
    kp::HRESULT get_localModeData(std::string* pVal) override;
    kp::HRESULT setTransData(const char* data) override;
    kp::HRESULT get_issuerName(std::string* pVal) override;

    // The identity of the object the host holds: the outer object of an
    // aggregate, else the control's primary interface.
    kp::IKpUnknown* GetControllingUnknown() { return outer_ != nullptr ? outer_ : this; }

    // One main-log line through the engine, when a handler exists.
    void Log(int level, const char* text);

    // The product version of the registered control file as major.minor.build.
    char versionText[64] = {};
    // versionText is rewritten by `ver` on the host's thread and read by
    // GetControlVersion on the protocol thread.
    std::mutex versionLock;

    // ---- Event source, registration and drawing ----
    // Bodies live with the event delivery, registration and drawing code.
    // 1 when versionText was written from the registered file, else 0.
    int ReadVersion();
    // Fire on a point entered with EnterEventPoint: they touch only the
    // point, since the control may be released while a host handler runs.
    static void Fire_OnKaveloReturn(CGitConnectionPoint& point);
    static void Fire_OnKaveloStatus(CGitConnectionPoint& point);
    // The event point with a firing counted on it (CGitConnectionPoint::
    // EnterFire), or null; the caller ends it with LeaveFire.
    CGitConnectionPoint* EnterEventPoint();
    // The connection point for the event interface with its sink table:
    // CreateEventPoint runs in the constructor, DestroyEventPoint in the
    // destructor once the handler is gone. A firing that outlasted the
    // handler's bounded wait keeps the point until it ends.
    CGitConnectionPoint* eventPoint = nullptr;
    void CreateEventPoint();
    void DestroyEventPoint();
    // First step of the release: deliveries waiting for the host's thread
    // (the thread that is releasing us) give up, later ones do nothing; so
    // the event threads can end and be waited for.
    void StopEventDelivery();
    // True when events are handed over to the calling thread: it connected
    // a sink with a way onto it, or a delivery still waits for it.
    bool HandsEventsToCallingThread();
    // Interfaces of the event side (the connection point container); asked
    // by QueryInterface for every identifier it does not answer itself.
    kp::HRESULT QueryEventInterface(const kp::Guid& iid, void** object);
    // ---- end of event source ----

private:
    explicit CKaveloPayApi(kp::IKpUnknown* outer);
    virtual ~CKaveloPayApi();

    // What the outer object of an aggregate holds: the one unknown of the
    // control that does not delegate, so that the outer object can query
    // the control's interfaces and, by releasing it, free the control.
    class InnerUnknown final : public kp::IKpUnknown {
    public:
        explicit InnerUnknown(CKaveloPayApi* control) : control_(control) {}
        virtual ~InnerUnknown() = default;
        InnerUnknown(const InnerUnknown&) = delete;
        InnerUnknown& operator=(const InnerUnknown&) = delete;
        kp::HRESULT QueryInterface(const kp::Guid& iid, void** object) override;
        std::uint32_t AddRef() override { return control_->InternalAddRef(); }
        std::uint32_t Release() override { return control_->InternalRelease(); }

    private:
        CKaveloPayApi* control_;
    };

    // The single-threaded model's plain counter: hosts add and release
    // references on their own thread.
    std::uint32_t refCount = 0;
    // The controlling object of an aggregate, or null. Not counted: the
    // outer object holds the control, not the other way round.
    kp::IKpUnknown* outer_ = nullptr;
    InnerUnknown inner_{this};
};

// The process-wide control and handler; one control per process at a time.
extern CKaveloPayApi* g_pPayApi;
extern CApiHandler* g_pApiHandler;
