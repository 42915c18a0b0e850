#pragma once
// A stand-in for the payment control: a late-bound interface that records
// every call with its arguments in order, answers from settable values, and
// an event connection point that fires through the host's way to its GUI
// thread, as the real control does.
#include <QString>
#include <QStringList>
#include <functional>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KaveloPAY/KaveloPayApi.h"

namespace desktest {

struct Call {
  std::int32_t dispid = 0;
  std::vector<kp::Variant> args;
};

// "startTransaction(48,1999,0,48)", "kpOpen(\"kavelo\",\"\",0,0)", "isInBankMode".
QString describe(const Call& call);

class FakeControl final : public kp::IKpDispatch,
                          public kp::IKpConnectionPointContainer,
                          public kp::IKpConnectionPoint {
 public:
  FakeControl() = default;
  virtual ~FakeControl() = default;
  FakeControl(const FakeControl&) = delete;
  FakeControl& operator=(const FakeControl&) = delete;

  // ---- answers ----
  // retVal of an operation by member id; 0 when not set.
  std::map<std::int32_t, std::int32_t> retVal;
  // An accepted start enters bank mode, as the engine does.
  std::int16_t bankMode = 0;
  std::string version = "1.0.0";
  // UTF-8, as the control hands texts out; the consuming reads empty them.
  std::string display;
  std::string printNormal;
  std::string printSignature;
  std::string issuerName;
  std::string localModeData;
  std::int16_t result = '!';
  std::int16_t accumulator = '0';
  std::int16_t issuer = 0;
  // Every member fails at the interface (the call cannot be made).
  kp::HRESULT invokeFailure = kp::S_OK;

  // ---- what the host did ----
  std::vector<Call> calls;
  // "Advise", "Unadvise", "Release" of the connection point, and "Final
  // release" when the last reference to the control goes.
  QStringList lifecycle;
  std::uint32_t references() const { return refs_; }
  bool advised() const { return sink_ != nullptr; }

  QStringList callNames(std::size_t from = 0) const;
  // The calls that are not property reads of isInBankMode.
  QStringList requests(std::size_t from = 0) const;
  std::size_t callCount() const { return calls.size(); }
  int count(std::int32_t dispid) const;
  void clearCalls() { calls.clear(); }

  // ---- events (queued to the GUI thread; deliver() runs them) ----
  void fireStatus(const std::string& displayText);
  // The result of the running request: values set, bank mode left, event.
  void finish(std::int16_t resultCode, std::int16_t accumulatorCode, std::int16_t issuerNumber,
              const std::string& normal, const std::string& signature = {}, const std::string& lmData = {});
  void fireReturn();
  // The event raised on this thread, inside whatever runs now (as the
  // control does for an event raised on the host's own thread).
  void fireNow(std::int32_t dispid);
  // Runs inside the next member call, after it is recorded.
  std::function<void()> duringCall;
  // Runs the queued events (bounded).
  void deliver();
  int pendingEvents() const { return pending_; }

  // ---- IKpUnknown ----
  kp::HRESULT QueryInterface(const kp::Guid& iid, void** object) override;
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override;
  // ---- IKpDispatch ----
  kp::HRESULT GetIDsOfNames(const char* name, std::int32_t* dispid) override;
  kp::HRESULT Invoke(std::int32_t dispid, const std::vector<kp::Variant>& args, kp::Variant* result) override;
  // ---- IKpConnectionPointContainer ----
  kp::HRESULT FindConnectionPoint(const kp::Guid& iid, kp::IKpConnectionPoint** point) override;
  // ---- IKpConnectionPoint ----
  kp::HRESULT GetConnectionInterface(kp::Guid* iid) override;
  kp::HRESULT GetConnectionPointContainer(kp::IKpConnectionPointContainer** container) override;
  kp::HRESULT Advise(kp::IKpUnknown* sink, kp::RunOnHostThread runOnHostThread, std::uint32_t* cookie) override;
  kp::HRESULT Unadvise(std::uint32_t cookie) override;
  kp::HRESULT EnumConnections(kp::IKpEnumConnections** connections) override;

  // Without an event point (for the client's failure path).
  bool offerEvents = true;

 private:
  void fire(std::int32_t dispid);

  std::uint32_t refs_ = 1;
  kp::IKpDispatch* sink_ = nullptr;
  kp::RunOnHostThread run_;
  std::uint32_t cookie_ = 0;
  int pending_ = 0;
};

}  // namespace desktest
