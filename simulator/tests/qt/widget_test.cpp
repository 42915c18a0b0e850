// The window on the offscreen platform, with a loopback client as the
// control: the start state, the answers offered, Enter sends, a bad tip.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include "FreePort.h"
#include "RawClient.h"
#include "app/SimServer.h"
#include "app/frmMain.h"

using simtest::golden;
using simtest::RawClient;

namespace {

// Shows the real main window over a real server and plays the control with a loopback client, all
// on one thread. Requests travel from the client through the session to the widgets, and clicks
// and keys go back through the session to the client as frames. Most of the tests begin with
// requestFromClient(), which takes the first replies off the client, so the next frame seen is one
// the operator's action caused. Widgets are looked up by object name, which makes those names part
// of what is tested.
constexpr int kWaitMs = 5000;
const std::string kAck = golden("\x00\x08", "ECR[00];");

}  // namespace

class WidgetTest : public QObject {
  Q_OBJECT

 private slots:
  // The window holds on to the server it is given, so the server has to be started first.
  void init() {
    QVERIFY(logDir_.isValid());
    server_ = simtest::startOnFreePort(logDir_.path().toStdString(), port_);
    QVERIFY(server_ != nullptr);
    window_ = std::make_unique<sim::frmMain>(*server_);
    window_->show();
  }

  // Reverse of init(): the window goes while the server it refers to still exists.
  void cleanup() {
    window_.reset();
    server_.reset();
  }

  void startStateIsIdleAndListening() {
    QCOMPARE(window_->objectName(), QString("frmMain"));
    for (const char* name : {"optDisplayTest", "optPrint", "optPinOk", "optSignOk", "optOfflOk", "optDenied"}) {
      auto* option = child<QRadioButton>(name);
      QVERIFY2(!option->isEnabled(), name);
      QVERIFY2(!option->isChecked(), name);
    }
    QVERIFY(!child<QPushButton>("cmdSendMsg")->isEnabled());
    QVERIFY(!child<QPushButton>("cmdDisconnect")->isEnabled());
    QVERIFY(child<QCheckBox>("chkResetTimer")->isChecked());
    QVERIFY(!child<QCheckBox>("chkPrint")->isChecked());
    QCOMPARE(child<QComboBox>("comIssuer")->currentText(), QString("01"));
    QCOMPARE(child<QComboBox>("comIssuer")->count(), 12);
    // isHidden() asks whether the label itself was hidden, whatever the state of its parents.
    QVERIFY(child<QLabel>("Label3")->isHidden());
    QCOMPARE(child<QLabel>("lblVersion")->text(), QString("Version 1.00"));
    QCOMPARE(child<QStatusBar>("statusBar")->currentMessage(),
             QString("Ingen forbindelse, lytter p\u00E5 port %1").arg(port_));
  }

  void transactionRequestOffersTheCardAnswers() {
    RawClient client;
    requestFromClient(client);
    // The preselected PIN answer is the sign that the request has reached the window; the checks
    // after it need no wait of their own.
    QTRY_VERIFY_WITH_TIMEOUT(child<QRadioButton>("optPinOk")->isChecked(), kWaitMs);
    QVERIFY(child<QRadioButton>("optPinOk")->isEnabled());
    QVERIFY(child<QRadioButton>("optDenied")->isEnabled());
    QVERIFY(!child<QRadioButton>("optDisplayTest")->isEnabled());
    QVERIFY(!child<QRadioButton>("optPrint")->isEnabled());
    QVERIFY(child<QLineEdit>("txtTips")->isEnabled());
    QVERIFY(child<QPushButton>("cmdSendMsg")->isEnabled());
    QCOMPARE(child<QLabel>("lblMesType")->text(), QString("Finansiell"));
    QCOMPARE(child<QLabel>("lblMesCode")->text(), QString("30"));
    QCOMPARE(child<QLabel>("lblAmount")->text(), QString("12500"));
    QVERIFY(!child<QLabel>("Label3")->isHidden());

    // A real click, so the change of issuer from 01 to 03 also shows that the button is wired to
    // the session and that the session's choice comes back to the list.
    QTest::mouseClick(child<QRadioButton>("optSignOk"), Qt::LeftButton);
    QCOMPARE(child<QComboBox>("comIssuer")->currentText(), QString("03"));
  }

  // Return in the box must do what the Send button does: store the tip, send the first frame of
  // the answer and disable Send until there is something to answer again.
  void enterInTheTipBoxSends() {
    RawClient client;
    requestFromClient(client);
    auto* tips = child<QLineEdit>("txtTips");
    QTRY_VERIFY_WITH_TIMEOUT(tips->isEnabled(), kWaitMs);
    QTest::keyClicks(tips, "500");
    QTest::keyClick(tips, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(client.hasFrame(), kWaitMs);
    // 0x12 is 18, the length of the text ECRA000Kobler opp; with its semicolon.
    QCOMPARE(client.takeFrame(), golden("\x00\x12", "ECRA000Kobler opp;"));
    QCOMPARE(server_->session().tips(), 500);
    QVERIFY(!child<QPushButton>("cmdSendMsg")->isEnabled());
  }

  void aReadFullOfBadFramesOpensOneBox() {
    RawClient client;
    client.connectTo(port_);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), kWaitMs);
    // A thousand frames of length 0, each a data error, then a request: once
    // the request is answered, every frame before it has been handled.
    client.write(std::string(2000, '\0') + simtest::frame(simtest::transaction12500()));
    QTRY_COMPARE_WITH_TIMEOUT(client.frameCount(), std::size_t{2}, kWaitMs);
    int open = 0;
    // Searches all boxes under the window but counts the visible ones, so a closed box that still
    // exists as a child does not matter.
    for (const QMessageBox* box : window_->findChildren<QMessageBox*>("messageBox")) {
      open += box->isVisible() ? 1 : 0;
    }
    QCOMPARE(open, 1);
  }

  void badTipShowsTheBoxAndSendsNothing() {
    RawClient client;
    requestFromClient(client);
    auto* tips = child<QLineEdit>("txtTips");
    QTRY_VERIFY_WITH_TIMEOUT(tips->isEnabled(), kWaitMs);
    QTest::keyClicks(tips, "12a");
    QTest::mouseClick(child<QPushButton>("cmdSendMsg"), Qt::LeftButton);
    QMessageBox* box = nullptr;
    // The condition assigns as it tests: the macro evaluates it again on each try, and box keeps
    // the pointer found by the last one.
    QTRY_VERIFY_WITH_TIMEOUT((box = window_->findChild<QMessageBox*>("messageBox")) != nullptr, kWaitMs);
    QCOMPARE(box->windowTitle(), QString("Feil i inntasting"));
    QCOMPARE(box->text(), QString("Feil i tips-bel\u00F8p. Rett opp og pr\u00F8v igjen."));
    // The box must not block: with a modal one the operator could not use the window, and the
    // connection goes on behind it.
    QVERIFY(!box->isModal());
    // The refused text is cleared. Had it stayed, the 25 typed below would make 12a25 and be
    // refused as well.
    QCOMPARE(tips->text(), QString());
    QVERIFY(child<QPushButton>("cmdSendMsg")->isEnabled());
    box->accept();

    // Nothing went out: the next frame the control sees is the one a good tip starts.
    QTest::keyClicks(tips, "25");
    QTest::mouseClick(child<QPushButton>("cmdSendMsg"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(client.hasFrame(), kWaitMs);
    QCOMPARE(client.takeFrame(), golden("\x00\x12", "ECRA000Kobler opp;"));
    QCOMPARE(server_->session().tips(), 25);
  }

 private:
  template <typename T>
  T* child(const char* name) const {
    // Ends the whole run with the missing name if a widget was renamed, so callers can use the
    // result without a null check.
    T* widget = window_->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) {
      qFatal("no widget %s", name);
    }
    return widget;
  }

  // The first request since start, with the identification exchange.
  void requestFromClient(RawClient& client) {
    client.connectTo(port_);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), kWaitMs);
    client.write(simtest::frame(simtest::transaction12500()));
    QTRY_COMPARE_WITH_TIMEOUT(client.frameCount(), std::size_t{2}, kWaitMs);
    QCOMPARE(client.takeFrame(), kAck);
    QCOMPARE(client.takeFrame(), golden("\x00\x05", "ECR`;"));
    client.write(simtest::frame(simtest::ident()));
  }

  QTemporaryDir logDir_;
  quint16 port_ = 0;
  // Declared before window_, so that without cleanup() the window would still be destroyed first.
  std::unique_ptr<sim::SimServer> server_;
  std::unique_ptr<sim::frmMain> window_;
};

// Widgets need a full QApplication, unlike tests that use only sockets.
QTEST_MAIN(WidgetTest)
#include "widget_test.moc"
