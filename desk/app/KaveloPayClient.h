#pragma once
// The desk's one way to the payment control: every member late-bound by its
// member id through Invoke, texts Windows-1252 on this side (the control
// speaks UTF-8), and the control's two events as signals on the GUI thread.
// The events come through the control's connection point; the control hands
// each one to this thread as a queued call and waits until it has run, so
// the window's handlers run one at a time.
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KaveloPAY/KaveloPayApi.h"

namespace desk {

class KaveloPayEventSink;

class KaveloPayClient final : public QObject {
  Q_OBJECT

 public:
  // Takes over the reference `control`, finds its dispatch interface and
  // its event point and connects the event sink. Null (with failure set,
  // the reference released) when one of them is missing.
  static std::unique_ptr<KaveloPayClient> Attach(kp::IKpUnknown* control, QString* failure);
  ~KaveloPayClient() override;
  KaveloPayClient(const KaveloPayClient&) = delete;
  KaveloPayClient& operator=(const KaveloPayClient&) = delete;

  // Disconnects the sink and releases the control, in that order; later
  // calls fail. The host calls kpClose first.
  void release();

  // The six operations: 0 accepted, else the failure's number. A call that
  // could not be made at all gives its (negative) HRESULT.
  std::int32_t kpOpen(const std::string& version, const std::string& comPort, std::int32_t baudrate,
                      std::int16_t loglevel);
  std::int32_t kpClose();
  std::int32_t cancelRequest();
  std::int32_t startAdmin(std::int16_t adminCode);
  std::int32_t startTestCom();
  // operId is left out.
  std::int32_t startTransaction(std::int16_t transactionType, std::int32_t amountTotal,
                                std::int32_t amountPurchase, std::int16_t mode);
  void setOptConfig(std::int32_t bitmap);
  void setPrintWidth(std::int16_t width);
  void setTransData(const std::string& data);

  // Properties; 0 or empty when the call could not be made. Reading
  // display, printNormal, printSignature or issuerName empties it.
  std::string ver();
  std::int16_t isInBankMode();
  std::int16_t isOpen();
  std::string printNormal();
  std::string display();
  std::string printSignature();
  std::int16_t result();
  std::int16_t accumulator();
  std::int16_t issuer();
  std::string localModeData();
  std::string issuerName();

  // The HRESULT of the first call since the last take that did not
  // complete with S_OK; S_OK when every call went through.
  kp::HRESULT takeFailure();

 signals:
  void OnKaveloStatus();
  void OnKaveloReturn();

 private:
  friend class KaveloPayEventSink;
  KaveloPayClient() = default;

  kp::HRESULT invoke(std::int32_t dispid, std::vector<kp::Variant> args, kp::Variant* out);
  std::int32_t operation(std::int32_t dispid, std::vector<kp::Variant> args = {});
  std::int16_t smallProperty(std::int32_t dispid);
  std::string textProperty(std::int32_t dispid);
  void fire(std::int32_t dispid);

  kp::IKpUnknown* control_ = nullptr;
  kp::IKpDispatch* dispatch_ = nullptr;
  kp::IKpConnectionPoint* point_ = nullptr;
  KaveloPayEventSink* sink_ = nullptr;
  std::uint32_t cookie_ = 0;
  int callDepth_ = 0;
  kp::HRESULT failure_ = kp::S_OK;
};

}  // namespace desk
