// "Avbryt" while a request runs, with keys sent to the window as a keyboard
// sends them: an Enter held down after the start repeats into the focused
// "Avbryt" without cancelling (whichever way the start came), while a fresh
// press of Enter there cancels; a cancel that the control refuses leaves
// "Avbryt" shown, focused and usable, and the status line says so.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "DeskFixture.h"
#include "DeskTestApp.h"

using desktest::DeskFixture;

namespace {

constexpr int kRepeats = 25;  // about a second of a keyboard's repeat

void enterEvent(QWindow* window, bool press, bool repeat) {
  QTest::simulateEvent(window, press, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), repeat);
}

// As X delivers a held key: the press, pairs of repeated release and press,
// and the release when the key goes up.
void holdEnter(QWindow* window) {
  enterEvent(window, true, false);
  for (int i = 0; i < kRepeats; ++i) {
    enterEvent(window, false, true);
    enterEvent(window, true, true);
  }
  enterEvent(window, false, false);
}

bool locked(DeskFixture& f) {
  return !f.child<QPushButton>("cmdExecute")->isEnabled() && !f.child<QLineEdit>("txtAmTotal")->isEnabled();
}

}  // namespace

class CancelKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  void aHeldEnterLeavesTheRequestRunning_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("function");
    QTest::addColumn<QString>("focus");  // where Enter is held
    QTest::addColumn<QString>("request");
    QTest::newRow("in an amount box (starts on the release)")
        << QStringList{"toScreenPrint=true"} << 0 << "txtAmTotal" << "startTransaction(48,10000,0,48)";
    QTest::newRow("in the additional-data box (starts on the press)")
        << QStringList{"toScreenPrint=true", "mask=2079"} << 0 << "txtAddData" << "startTransaction(48,10000,0,48)";
    QTest::newRow("on \"Utfør\" (balance inquiry)")
        << QStringList{"toScreenPrint=true"} << 3 << "cmdExecute" << "startAdmin(12597)";
  }

  void aHeldEnterLeavesTheRequestRunning() {
    QFETCH(QStringList, settings);
    QFETCH(int, function);
    QFETCH(QString, focus);
    QFETCH(QString, request);
    DeskFixture f(settings);
    f.start();
    f.window().selectFunction(function);
    f.child<QLineEdit>("txtAmTotal")->setText("100");
    f.child<QWidget>(focus)->setFocus();
    f.control.clearCalls();
    QWindow* window = f.window().windowHandle();

    holdEnter(window);
    QCOMPARE(f.control.requests(), QStringList{request});
    auto* cancel = f.child<QPushButton>("cmdCancel");
    QVERIFY(cancel->isVisible());
    QVERIFY(cancel->hasFocus());
    QVERIFY(locked(f));

    // A second Enter, pressed afresh and held: the press cancels, its
    // repeats do not cancel again.
    holdEnter(window);
    QCOMPARE(f.control.requests(), (QStringList{request, "cancelRequest()"}));
  }

  void aRefusedCancelLeavesAvbrytUsable() {
    DeskFixture f;
    f.start();
    f.child<QLineEdit>("txtAmTotal")->setText("100");
    f.child<QPushButton>("cmdExecute")->click();
    auto* cancel = f.child<QPushButton>("cmdCancel");
    auto* status = f.child<QLineEdit>("txtDisplayText");
    QVERIFY(cancel->hasFocus());
    f.control.clearCalls();
    // No response to the request yet: the control does not take the cancel.
    f.control.retVal[kp::DISPID_cancelRequest] = 117;
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Return);
    QCOMPARE(f.control.requests(), QStringList{"cancelRequest()"});
    QVERIFY(cancel->isVisible());
    QVERIFY(cancel->isEnabled());
    QVERIFY(cancel->hasFocus());
    QCOMPARE(status->text(), QStringLiteral("*** Avbryt ikke godtatt: 117"));
    QVERIFY(locked(f));

    // Pressed again once the terminal answers: taken, and the window waits
    // for the result.
    f.control.retVal[kp::DISPID_cancelRequest] = 0;
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(f.control.requests(), (QStringList{"cancelRequest()", "cancelRequest()"}));
    QVERIFY(!cancel->isVisible());
    QVERIFY(locked(f));
    f.control.finish('!', '0', 0, "AVBRUTT\n");
    f.control.deliver();
    QVERIFY(!locked(f));
  }
};

QTEST_MAIN(CancelKeysTest)
#include "cancel_keys_test.moc"
