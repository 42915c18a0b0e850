/*
 * Plays the payment control for the window: it records each Invoke, answers from fields the test
 * sets, and sends events to the one connected sink. The client connects through
 * FindConnectionPoint and Advise, which store the sink and the function that runs work on the host
 * thread. fire() queues an event through that function and deliver() runs the event loop until
 * none is pending. Events carry no data, so finish() and fireStatus() fill the fields first and
 * the handler reads them back through Invoke.
 */
#include "FakeControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <utility>

namespace desktest {

namespace {

// The position in the table is the dispid, so the order must follow the DISPID numbers: 1 is
// kpOpen, 20 is issuerName. Anything outside 1 to 20 becomes "?".
const char* memberName(std::int32_t dispid) {
  static const char* const names[] = {"?",          "kpOpen",        "kpClose",        "ver",
                                      "cancelRequest", "startAdmin",  "startTestCom",   "startTransaction",
                                      "isInBankMode", "isOpen",       "printNormal",    "display",
                                      "printSignature", "result",     "accumulator",    "issuer",
                                      "setOptConfig", "setPrintWidth", "localModeData", "setTransData",
                                      "issuerName"};
  return dispid >= 1 && dispid <= 20 ? names[dispid] : names[0];
}

// Quotes keep an empty string apart from an empty variant: one reads "", the other <empty>.
QString argText(const kp::Variant& v) {
  switch (v.type) {
    case kp::Variant::Type::Empty:
      return QStringLiteral("<empty>");
    case kp::Variant::Type::I2:
    case kp::Variant::Type::I4:
      return QString::number(v.i);
    case kp::Variant::Type::Str:
      return QLatin1Char('"') + QString::fromStdString(v.s) + QLatin1Char('"');
  }
  return {};
}

}  // namespace

// Methods get parentheses even without arguments, as in startTestCom(), and properties stand bare,
// as in ver. The expected lists in the tests are spelled this way.
QString describe(const Call& call) {
  QString text = QString::fromLatin1(memberName(call.dispid));
  const bool method = call.dispid == kp::DISPID_kpOpen || call.dispid == kp::DISPID_kpClose ||
                      (call.dispid >= kp::DISPID_cancelRequest && call.dispid <= kp::DISPID_startTransaction) ||
                      call.dispid == kp::DISPID_setOptConfig || call.dispid == kp::DISPID_setPrintWidth ||
                      call.dispid == kp::DISPID_setTransData;
  if (!method) return text;
  QStringList args;
  for (const kp::Variant& v : call.args) args << argText(v);
  return text + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')');
}

QStringList FakeControl::callNames(std::size_t from) const {
  QStringList names;
  for (std::size_t i = from; i < calls.size(); ++i) names << describe(calls[i]);
  return names;
}

// Leaves out isInBankMode, so a list of requests does not depend on how often the window asks for
// it.
QStringList FakeControl::requests(std::size_t from) const {
  QStringList names;
  for (std::size_t i = from; i < calls.size(); ++i)
    if (calls[i].dispid != kp::DISPID_isInBankMode) names << describe(calls[i]);
  return names;
}

int FakeControl::count(std::int32_t dispid) const {
  int n = 0;
  for (const Call& call : calls) n += call.dispid == dispid ? 1 : 0;
  return n;
}

// Hands out this same object under each interface and adds a reference the caller must release.
// With offerEvents false the control looks like one without events.
kp::HRESULT FakeControl::QueryInterface(const kp::Guid& iid, void** object) {
  if (object == nullptr) return kp::E_POINTER;
  *object = nullptr;
  if (iid == kp::IID_IKpUnknown || iid == kp::IID_IKpDispatch) {
    *object = static_cast<kp::IKpDispatch*>(this);
  } else if (iid == kp::IID_IKpConnectionPointContainer && offerEvents) {
    *object = static_cast<kp::IKpConnectionPointContainer*>(this);
  } else {
    return kp::E_NOINTERFACE;
  }
  AddRef();
  return kp::S_OK;
}

// Nothing is deleted at zero, since the fake belongs to the test's fixture. Reaching zero is only
// noted, for the check of the release order.
std::uint32_t FakeControl::Release() {
  const std::uint32_t left = --refs_;
  if (left == 0) lifecycle << QStringLiteral("Final release");
  return left;
}

kp::HRESULT FakeControl::GetIDsOfNames(const char*, std::int32_t*) { return kp::DISP_E_UNKNOWNNAME; }

kp::HRESULT FakeControl::Invoke(std::int32_t dispid, const std::vector<kp::Variant>& args, kp::Variant* out) {
  // Recorded before the hook and the forced failure, so a failed call shows up in the list too.
  calls.push_back({dispid, args});
  // The hook is emptied before it runs. It therefore runs once, even when it leads to another
  // Invoke.
  if (duringCall) std::exchange(duringCall, nullptr)();
  if (invokeFailure != kp::S_OK) return invokeFailure;
  kp::Variant value;
  // Reading one of these texts empties it: after finish() with a receipt, the first printNormal
  // returns the receipt and the second an empty string. localModeData is answered without this and
  // stays.
  auto take = [](std::string& text) {
    std::string copy = text;
    text.clear();
    return copy;
  };
  // A method the test gave no return value answers 0, which the start methods below treat as
  // started.
  auto answer = [&](std::int32_t id) { return retVal.count(id) != 0 ? retVal.at(id) : 0; };
  switch (dispid) {
    case kp::DISPID_kpClose:
      lifecycle << QStringLiteral("kpClose");
      value = kp::Variant::MakeI4(answer(dispid));
      break;
    case kp::DISPID_kpOpen:
    case kp::DISPID_cancelRequest:
      value = kp::Variant::MakeI4(answer(dispid));
      break;
    case kp::DISPID_startAdmin:
    case kp::DISPID_startTestCom:
    case kp::DISPID_startTransaction:
      value = kp::Variant::MakeI4(answer(dispid));
      // Only a start that answers 0 enters bank mode; with 101, say, the mode is left as it was.
      // finish() ends it.
      if (value.i == 0) bankMode = 1;
      break;
    case kp::DISPID_ver:
      value = kp::Variant::MakeStr(version);
      break;
    case kp::DISPID_isInBankMode:
      value = kp::Variant::MakeI2(bankMode);
      break;
    case kp::DISPID_isOpen:
      value = kp::Variant::MakeI2(1);
      break;
    case kp::DISPID_printNormal:
      value = kp::Variant::MakeStr(take(printNormal));
      break;
    case kp::DISPID_display:
      value = kp::Variant::MakeStr(take(display));
      break;
    case kp::DISPID_printSignature:
      value = kp::Variant::MakeStr(take(printSignature));
      break;
    case kp::DISPID_issuerName:
      value = kp::Variant::MakeStr(take(issuerName));
      break;
    case kp::DISPID_localModeData:
      value = kp::Variant::MakeStr(localModeData);
      break;
    case kp::DISPID_result:
      value = kp::Variant::MakeI2(result);
      break;
    case kp::DISPID_accumulator:
      value = kp::Variant::MakeI2(accumulator);
      break;
    case kp::DISPID_issuer:
      value = kp::Variant::MakeI2(issuer);
      break;
    // Setters are recorded and succeed, and the answer stays an empty variant.
    case kp::DISPID_setOptConfig:
    case kp::DISPID_setPrintWidth:
    case kp::DISPID_setTransData:
      break;
    default:
      return kp::DISP_E_MEMBERNOTFOUND;
  }
  if (out != nullptr) *out = value;
  return kp::S_OK;
}

kp::HRESULT FakeControl::FindConnectionPoint(const kp::Guid& iid, kp::IKpConnectionPoint** point) {
  if (point == nullptr) return kp::E_POINTER;
  *point = nullptr;
  if (!(iid == kp::IID_IKaveloPayApiEvents)) return kp::CONNECT_E_NOCONNECTION;
  AddRef();
  *point = this;
  return kp::S_OK;
}

kp::HRESULT FakeControl::GetConnectionInterface(kp::Guid* iid) {
  if (iid == nullptr) return kp::E_POINTER;
  *iid = kp::IID_IKaveloPayApiEvents;
  return kp::S_OK;
}

kp::HRESULT FakeControl::GetConnectionPointContainer(kp::IKpConnectionPointContainer** container) {
  if (container == nullptr) return kp::E_POINTER;
  AddRef();
  *container = this;
  return kp::S_OK;
}

kp::HRESULT FakeControl::Advise(kp::IKpUnknown* sink, kp::RunOnHostThread runOnHostThread, std::uint32_t* cookie) {
  if (sink == nullptr || cookie == nullptr) return kp::E_POINTER;
  void* object = nullptr;
  if (sink->QueryInterface(kp::IID_IKaveloPayApiEvents, &object) != kp::S_OK) return kp::CONNECT_E_CANNOTCONNECT;
  // QueryInterface has added this reference; Unadvise gives it back.
  sink_ = static_cast<kp::IKpDispatch*>(object);  // the reference the table holds
  run_ = std::move(runOnHostThread);
  cookie_ = 7;
  *cookie = cookie_;
  lifecycle << QStringLiteral("Advise");
  return kp::S_OK;
}

kp::HRESULT FakeControl::Unadvise(std::uint32_t cookie) {
  // The cookie must be the one Advise gave out, and a second Unadvise fails because the sink is
  // gone by then.
  if (cookie != cookie_ || sink_ == nullptr) return kp::CONNECT_E_NOCONNECTION;
  sink_->Release();
  sink_ = nullptr;
  run_ = nullptr;
  lifecycle << QStringLiteral("Unadvise");
  return kp::S_OK;
}

kp::HRESULT FakeControl::EnumConnections(kp::IKpEnumConnections** connections) {
  if (connections != nullptr) *connections = nullptr;
  return kp::E_NOTIMPL;
}

// Without a connection the event is dropped and not counted, so deliver() has nothing to wait for.
void FakeControl::fire(std::int32_t dispid) {
  if (sink_ == nullptr || !run_) return;
  ++pending_;
  // The sink is looked up when the call runs, as the control does: one
  // disconnected meanwhile is not called.
  run_([this, dispid] {
    // Counted down even if the sink has gone, or deliver() would wait for its time limit.
    --pending_;
    if (sink_ != nullptr) sink_->Invoke(dispid, {}, nullptr);
  });
}

// Calls the sink before returning, past the host thread's queue and the pending count, so no
// deliver() is needed.
void FakeControl::fireNow(std::int32_t dispid) {
  if (sink_ != nullptr) sink_->Invoke(dispid, {}, nullptr);
}

// There is one display field and reading empties it. With "A" and "B" fired before deliver(), the
// first handler to read gets "B" and the next an empty text, so deliver between them.
void FakeControl::fireStatus(const std::string& displayText) {
  display = displayText;
  fire(kp::DISPID_OnKaveloStatus);
}

void FakeControl::fireReturn() { fire(kp::DISPID_OnKaveloReturn); }

// Bank mode ends before the event is queued, so a handler that asks finds the control idle. Result
// and accumulator are character codes, as in ' ' and '0'.
void FakeControl::finish(std::int16_t resultCode, std::int16_t accumulatorCode, std::int16_t issuerNumber,
                         const std::string& normal, const std::string& signature, const std::string& lmData) {
  result = resultCode;
  accumulator = accumulatorCode;
  issuer = issuerNumber;
  printNormal = normal;
  printSignature = signature;
  localModeData = lmData;
  bankMode = 0;
  fireReturn();
}

// Ends as soon as nothing is pending, including events that handlers fire meanwhile. The limits of
// 1000 rounds and 5 seconds keep a lost event from hanging the test; it then returns without an
// error.
void FakeControl::deliver() {
  QElapsedTimer timer;
  timer.start();
  for (int round = 0; round < 1000 && pending_ > 0 && timer.elapsed() < 5000; ++round)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace desktest
