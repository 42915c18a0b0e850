#pragma once
// The simulator's window in the states an operator sees it in, one at a
// time: idle and listening, and a purchase of 125,00 waiting for the
// operator's answer (after the identification exchange). For the tests that
// look at the window as a whole (the captions' fit, its picture).

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "FreePort.h"
#include "RawClient.h"
#include "app/SimServer.h"
#include "app/frmMain.h"

namespace simtest {

inline QStringList WindowStates() { return {"idle", "request"}; }

// Runs look with the window, shown, in the state; false when the state is
// not known or could not be reached.
inline bool VisitWindow(const QString& state, const std::function<void(QWidget& window)>& look) {
  constexpr int kWaitMs = 5000;
  QTemporaryDir logDir;
  quint16 port = 0;
  std::unique_ptr<sim::SimServer> server = startOnFreePort(logDir.path().toStdString(), port);
  if (!logDir.isValid() || server == nullptr) return false;
  sim::frmMain window(*server);
  window.show();
  RawClient client;
  if (state == QStringLiteral("request")) {
    client.connectTo(port);
    if (!QTest::qWaitFor([&] { return client.connected(); }, kWaitMs)) return false;
    client.write(frame(transaction12500()));
    // The acknowledgement and the simulator's question for the identification.
    if (!QTest::qWaitFor([&] { return client.frameCount() >= 2; }, kWaitMs)) return false;
    client.write(frame(ident()));
    if (!QTest::qWaitFor([&] { return server->session().panel().cmdSendMsgEnabled; }, kWaitMs)) return false;
  } else if (state != QStringLiteral("idle")) {
    return false;
  }
  look(window);
  return true;
}

}  // namespace simtest
