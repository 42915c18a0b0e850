/*
 * Carries the desk's calls out to the payment control and brings its events back. Attach collects
 * the interfaces and connects the sink, and release undoes that. Operations and properties go
 * through invoke, which counts the calls in progress and keeps the first failure for takeFailure.
 * Events come the other way: the control's queued call reaches the sink, the sink hands the member
 * id to fire, and fire emits the signal or queues itself again while a call is running. Nothing
 * locks the shared counter and failure, so calls must come from the thread that the events run on.
 */
#include "app/KaveloPayClient.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <utility>

#include "platform/Cp1252.h"

namespace desk {

// The event sink the control calls. It lives as long as the control holds
// it; the client lets go of it at release, after which it does nothing.
class KaveloPayEventSink final : public kp::_IKaveloPayApiEvents {
 public:
  explicit KaveloPayEventSink(KaveloPayClient* owner) : owner_(owner) {}
  KaveloPayEventSink(const KaveloPayEventSink&) = delete;
  KaveloPayEventSink& operator=(const KaveloPayEventSink&) = delete;

  void detach() { owner_ = nullptr; }

  kp::HRESULT QueryInterface(const kp::Guid& iid, void** object) override {
    if (object == nullptr) return kp::E_POINTER;
    if (iid == kp::IID_IKpUnknown || iid == kp::IID_IKpDispatch || iid == kp::IID_IKaveloPayApiEvents) {
      // The pointer handed out counts as a reference, which the caller gives back with Release.
      AddRef();
      *object = static_cast<kp::_IKaveloPayApiEvents*>(this);
      return kp::S_OK;
    }
    *object = nullptr;
    return kp::E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  kp::HRESULT GetIDsOfNames(const char*, std::int32_t*) override { return kp::DISP_E_UNKNOWNNAME; }
  // Runs on the GUI thread (the control's queued call).
  kp::HRESULT Invoke(std::int32_t dispid, const std::vector<kp::Variant>&, kp::Variant*) override {
    if (owner_ != nullptr) owner_->fire(dispid);
    return kp::S_OK;
  }

 private:
  // Private, so that only the last Release can destroy the sink.
  ~KaveloPayEventSink() = default;

  KaveloPayClient* owner_;
  // Starts at one for the client's own reference, which release() gives back. Atomic, so the count
  // holds even when it is changed from different threads.
  std::atomic<std::uint32_t> refs_{1};
};

std::unique_ptr<KaveloPayClient> KaveloPayClient::Attach(kp::IKpUnknown* control, QString* failure) {
  std::unique_ptr<KaveloPayClient> client(new KaveloPayClient);
  // Stored before the first check, so that every failure below gives the reference back through
  // release().
  client->control_ = control;
  // Usable at any stage of the setup, since release() skips whatever is still null or not
  // connected.
  auto fail = [&](const QString& what) {
    if (failure != nullptr) *failure = what;
    client->release();
    return nullptr;
  };
  if (control == nullptr) return fail(QStringLiteral("ingen betalingskontroll"));
  void* object = nullptr;
  if (control->QueryInterface(kp::IID_IKpDispatch, &object) != kp::S_OK || object == nullptr)
    return fail(QStringLiteral("betalingskontrollen har ikke grensesnittet IDispatch"));
  client->dispatch_ = static_cast<kp::IKpDispatch*>(object);

  object = nullptr;
  if (control->QueryInterface(kp::IID_IKpConnectionPointContainer, &object) != kp::S_OK || object == nullptr)
    return fail(QStringLiteral("betalingskontrollen har ingen hendelser"));
  auto* container = static_cast<kp::IKpConnectionPointContainer*>(object);
  const kp::HRESULT found = container->FindConnectionPoint(kp::IID_IKaveloPayApiEvents, &client->point_);
  // Given back whether or not the point was found; the client keeps only the point.
  container->Release();
  if (found != kp::S_OK || client->point_ == nullptr) {
    // Cleared so that release() does not touch a pointer left by a failed lookup.
    client->point_ = nullptr;
    return fail(QStringLiteral("betalingskontrollen har ingen hendelser"));
  }

  client->sink_ = new KaveloPayEventSink(client.get());
  // The application object outlives every control: a call the control is
  // handing over while the window goes still finds its queue, and Qt drops
  // what is left in it at exit, which releases the waiting event thread.
  QObject* queue = QCoreApplication::instance();
  // Captures the application object and nothing of the client, so the control can still use it
  // after the client is gone.
  const kp::RunOnHostThread onGuiThread = [queue](std::function<void()> call) {
    QMetaObject::invokeMethod(queue, std::move(call), Qt::QueuedConnection);
  };
  const kp::HRESULT advised =
      client->point_->Advise(static_cast<kp::_IKaveloPayApiEvents*>(client->sink_), onGuiThread, &client->cookie_);
  if (advised != kp::S_OK) {
    // Zero stands for not connected: release() then skips Unadvise but still gives back the point
    // and the sink.
    client->cookie_ = 0;
    // Eight hexadecimal digits with leading zeros. The unsigned cast shows a negative code as its
    // bit pattern: 5 gives 0x00000005, -1 gives 0xffffffff.
    return fail(QStringLiteral("hendelsene fra betalingskontrollen kunne ikke kobles til (0x%1)")
                    .arg(static_cast<std::uint32_t>(advised), 8, 16, QLatin1Char('0')));
  }
  return client;
}

KaveloPayClient::~KaveloPayClient() { release(); }

// Each pointer is set to null once given back, so a second run, such as the destructor's after an
// explicit release, does nothing.
void KaveloPayClient::release() {
  if (point_ != nullptr) {
    if (cookie_ != 0) point_->Unadvise(cookie_);
    cookie_ = 0;
    point_->Release();
    point_ = nullptr;
  }
  if (sink_ != nullptr) {
    // Must come before Release, which may destroy the sink; if the control still holds it, it must
    // not keep a pointer to this client.
    sink_->detach();
    sink_->Release();
    sink_ = nullptr;
  }
  if (dispatch_ != nullptr) {
    dispatch_->Release();
    dispatch_ = nullptr;
  }
  if (control_ != nullptr) {
    control_->Release();
    control_ = nullptr;
  }
}

void KaveloPayClient::fire(std::int32_t dispid) {
  // An event raised while one of our own calls is still inside the control
  // waits until that call is done, as the window's handlers expect.
  if (callDepth_ > 0) {
    // The queued call tests the depth again, so the event goes round the queue until no call is
    // running. The guarded pointer covers a client destroyed in the meantime.
    QPointer<KaveloPayClient> self(this);
    QMetaObject::invokeMethod(
        this, [self, dispid] { if (self) self->fire(dispid); }, Qt::QueuedConnection);
    return;
  }
  if (dispid == kp::DISPID_OnKaveloStatus) emit OnKaveloStatus();
  if (dispid == kp::DISPID_OnKaveloReturn) emit OnKaveloReturn();
}

// Without a dispatch interface, as after release(), the result stays E_UNEXPECTED and is recorded
// like a failure of the control.
kp::HRESULT KaveloPayClient::invoke(std::int32_t dispid, std::vector<kp::Variant> args, kp::Variant* out) {
  kp::HRESULT hr = kp::E_UNEXPECTED;
  if (dispatch_ != nullptr) {
    // A counter and not a flag, because calls can nest: when an inner call ends, the depth goes
    // from 2 to 1 and events still wait.
    ++callDepth_;
    hr = dispatch_->Invoke(dispid, args, out);
    --callDepth_;
  }
  // Later failures do not replace the first, which stays until takeFailure.
  if (hr != kp::S_OK && failure_ == kp::S_OK) failure_ = hr;
  return hr;
}

// Taking also resets, so to judge a group of calls, take once before it and once after it.
kp::HRESULT KaveloPayClient::takeFailure() { return std::exchange(failure_, kp::S_OK); }

// Returns one of two numbers: the HRESULT when the call failed, else the control's own answer.
// Only the former is recorded for takeFailure; a refused operation is not.
std::int32_t KaveloPayClient::operation(std::int32_t dispid, std::vector<kp::Variant> args) {
  kp::Variant out;
  const kp::HRESULT hr = invoke(dispid, std::move(args), &out);
  if (hr != kp::S_OK) return hr;
  return out.i;
}

// A 0 can be the property's value or a failed call; takeFailure tells them apart.
std::int16_t KaveloPayClient::smallProperty(std::int32_t dispid) {
  kp::Variant out;
  if (invoke(dispid, {}, &out) != kp::S_OK) return 0;
  return static_cast<std::int16_t>(out.i);
}

// As with smallProperty, an empty text may also mean a failed call.
std::string KaveloPayClient::textProperty(std::int32_t dispid) {
  kp::Variant out;
  if (invoke(dispid, {}, &out) != kp::S_OK) return {};
  return kp::platform::Utf8ToCp1252(out.s);
}

namespace {
// The counterpart of the conversion in textProperty, for texts going to the control.
kp::Variant text(const std::string& cp1252) { return kp::Variant::MakeStr(kp::platform::Cp1252ToUtf8(cp1252)); }
}  // namespace

std::int32_t KaveloPayClient::kpOpen(const std::string& version, const std::string& comPort, std::int32_t baudrate,
                                     std::int16_t loglevel) {
  return operation(kp::DISPID_kpOpen,
                   {text(version), text(comPort), kp::Variant::MakeI4(baudrate), kp::Variant::MakeI2(loglevel)});
}
// Only asks the control to close; the sink and the interfaces stay connected until release().
std::int32_t KaveloPayClient::kpClose() { return operation(kp::DISPID_kpClose); }
std::int32_t KaveloPayClient::cancelRequest() { return operation(kp::DISPID_cancelRequest); }
std::int32_t KaveloPayClient::startAdmin(std::int16_t adminCode) {
  return operation(kp::DISPID_startAdmin, {kp::Variant::MakeI2(adminCode)});
}
std::int32_t KaveloPayClient::startTestCom() { return operation(kp::DISPID_startTestCom); }
std::int32_t KaveloPayClient::startTransaction(std::int16_t transactionType, std::int32_t amountTotal,
                                               std::int32_t amountPurchase, std::int16_t mode) {
  return operation(kp::DISPID_startTransaction,
                   {kp::Variant::MakeI2(transactionType), kp::Variant::MakeI4(amountTotal),
                    kp::Variant::MakeI4(amountPurchase), kp::Variant::MakeI2(mode)});
}
// These setters ask for no result, so a failure shows only through takeFailure.
void KaveloPayClient::setOptConfig(std::int32_t bitmap) {
  invoke(kp::DISPID_setOptConfig, {kp::Variant::MakeI4(bitmap)}, nullptr);
}
void KaveloPayClient::setPrintWidth(std::int16_t width) {
  invoke(kp::DISPID_setPrintWidth, {kp::Variant::MakeI2(width)}, nullptr);
}
void KaveloPayClient::setTransData(const std::string& data) { invoke(kp::DISPID_setTransData, {text(data)}, nullptr); }

std::string KaveloPayClient::ver() { return textProperty(kp::DISPID_ver); }
std::int16_t KaveloPayClient::isInBankMode() { return smallProperty(kp::DISPID_isInBankMode); }
std::int16_t KaveloPayClient::isOpen() { return smallProperty(kp::DISPID_isOpen); }
std::string KaveloPayClient::printNormal() { return textProperty(kp::DISPID_printNormal); }
std::string KaveloPayClient::display() { return textProperty(kp::DISPID_display); }
std::string KaveloPayClient::printSignature() { return textProperty(kp::DISPID_printSignature); }
std::int16_t KaveloPayClient::result() { return smallProperty(kp::DISPID_result); }
std::int16_t KaveloPayClient::accumulator() { return smallProperty(kp::DISPID_accumulator); }
std::int16_t KaveloPayClient::issuer() { return smallProperty(kp::DISPID_issuer); }
std::string KaveloPayClient::localModeData() { return textProperty(kp::DISPID_localModeData); }
std::string KaveloPayClient::issuerName() { return textProperty(kp::DISPID_issuerName); }

}  // namespace desk
