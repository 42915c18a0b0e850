/*
 * Creates the control by its ProgID and hands it to KaveloPayClient. A failure at either step
 * leaves client null and puts a message with the error code in failure.
 */
#include "app/ControlStart.h"

#include "KaveloPAY/Loader.h"

namespace desk {

QString ControlFailureText(kp::HRESULT hr, const QString& detail) {
  // The unsigned cast and the padding to 8 digits make a negative result print as 80004002, for
  // example, without a minus sign.
  QString text = QStringLiteral("Betalingskontrollen %1 kunne ikke opprettes (feil 0x%2).")
                     .arg(QString::fromLatin1(kp::kProgIdKaveloPayApi))
                     .arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0'));
  if (!detail.isEmpty()) text += QStringLiteral("\r\n") + detail;
  text += QStringLiteral(
      "\r\n\r\nRegistrer biblioteket for denne brukeren med\r\n"
      "    KaveloPAYregsvr path/to/libKaveloPAY.so\r\n"
      "og start KaveloPAYdesk igjen.");
  return text;
}

ControlStart CreateKaveloPayControl() {
  ControlStart start;
  void* object = nullptr;
  const kp::HRESULT hr = kp::loader::CreateInstanceByProgId(kp::kProgIdKaveloPayApi, kp::IID_IKpUnknown, &object);
  if (hr != kp::S_OK || object == nullptr) {
    QString detail;
    // These two codes mean a missing registration; for others the loader's own reason is shown if
    // it has one.
    if (hr == kp::loader::CO_E_CLASSSTRING || hr == kp::loader::REGDB_E_CLASSNOTREG) {
      detail = QStringLiteral("%1 er ikke registrert.").arg(QString::fromLatin1(kp::kProgIdKaveloPayApi));
    } else if (const std::string why = kp::loader::LastLoadError(); !why.empty()) {
      detail = QStringLiteral("Biblioteket kunne ikke lastes: ") + QString::fromStdString(why);
    }
    start.failure = ControlFailureText(hr, detail);
    return start;
  }
  QString why;
  start.client = KaveloPayClient::Attach(static_cast<kp::IKpUnknown*>(object), &why);
  // Attach gives a text but no result code, so E_NOINTERFACE is reported.
  if (!start.client) start.failure = ControlFailureText(kp::E_NOINTERFACE, why);
  return start;
}

}  // namespace desk
