// Window behaviour that the toolkit does not give by itself, checked on this
// toolkit version with keys sent to the window (so they travel the way a
// keyboard's do): key releases reach the box focused at release, after the
// key has done its work; the menu's Ctrl+V and Ctrl+A win over a line
// edit's paste and select-all; Enter presses "Utfør" where it has no other
// use, but an amount box starts on its release, once; the Enter that closes
// a refusal's message box starts nothing; a message box from a focus
// handler does not come back with the focus; a real message box shows the
// program's title and line breaks.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "DeskFixture.h"
#include "DeskTestApp.h"
#include "app/QtPrompts.h"

using desktest::DeskFixture;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

// Closes each real message box with Enter, pressed in the box and released
// wherever the focus is once it has gone, as a cashier's Enter does.
class EnterClosesBoxes : public QObject {
 public:
  EnterClosesBoxes() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr) return;
      ++closed;
      if (beforeClose) beforeClose();
      texts << box->text();
      titles << box->windowTitle();
      QTest::keyPress(box->windowHandle(), Qt::Key_Return);
      releasePending_ = true;
    });
    connect(&release_, &QTimer::timeout, this, [this] {
      if (!releasePending_ || QApplication::activeModalWidget() != nullptr) return;
      releasePending_ = false;
      if (QWidget* w = QApplication::activeWindow()) QTest::keyRelease(w->windowHandle(), Qt::Key_Return);
    });
    release_.setInterval(5);
    timer_.start();
    release_.start();
  }
  int closed = 0;
  std::function<void()> beforeClose;
  QStringList texts;
  QStringList titles;

 private:
  QTimer timer_;
  QTimer release_;
  bool releasePending_ = false;
};

}  // namespace

class BehaviourTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  void theReleaseGoesToTheBoxFocusedAtRelease() {
    DeskFixture f({"toScreenPrint=true", "mask=1055"});
    f.start();
    auto* purchase = f.child<QLineEdit>("txtAmPurchase");
    QVERIFY(purchase->hasFocus());
    desktest::typeKeys(f.window().windowHandle(), "100");
    QTest::keyPress(f.window().windowHandle(), Qt::Key_Tab);
    QVERIFY(f.child<QLineEdit>("txtAmCash")->hasFocus());
    QCOMPARE(f.child<QLineEdit>("txtAmTotal")->text(), QString());
    // The Tab's release reaches the cash box, whose handler copies the
    // purchase into the empty total.
    QTest::keyRelease(f.window().windowHandle(), Qt::Key_Tab);
    QCOMPARE(f.child<QLineEdit>("txtAmTotal")->text(), QStringLiteral("100"));
  }

  void theMenusCtrlVAndCtrlAWinOverTheLineEdit() {
    DeskFixture f({"toScreenPrint=true", "mask=31"});
    f.start();
    auto* total = f.child<QLineEdit>("txtAmTotal");
    QApplication::clipboard()->setText("99");
    desktest::typeKeys(f.window().windowHandle(), "12");
    QTest::keyClick(f.window().windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(f.child<QRadioButton>("optFunction1")->isChecked());
    QVERIFY(!total->hasSelectedText());
    total->setText("12");
    QTest::keyClick(f.window().windowHandle(), Qt::Key_V, Qt::ControlModifier);
    QVERIFY(f.child<QRadioButton>("optFunction0")->isChecked());
    QCOMPARE(total->text(), QStringLiteral("12"));
  }

  void withTheMenuItemOffTheLineEditKeepsItsKeys() {
    // Reversal not offered: Ctrl+A selects the box's text.
    DeskFixture f({"toScreenPrint=true", "mask=29"});
    f.start();
    auto* total = f.child<QLineEdit>("txtAmTotal");
    desktest::typeKeys(f.window().windowHandle(), "12");
    QTest::keyClick(f.window().windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(f.child<QRadioButton>("optFunction0")->isChecked());
    QCOMPARE(total->selectedText(), QStringLiteral("12"));
  }

  void whileLockedTheShortcutsChangeNothing() {
    DeskFixture f;
    f.start();
    desktest::typeKeys(f.window().windowHandle(), "10");
    f.child<QPushButton>("cmdExecute")->click();
    f.control.clearCalls();
    QTest::keyClick(f.window().windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(f.child<QRadioButton>("optFunction0")->isChecked());
    QCOMPARE(f.control.requests(), QStringList{});
  }

  void enterWhereItHasNoUsePressesExecute() {
    DeskFixture f({"toScreenPrint=true", "mask=2079"});
    f.start();
    f.child<QLineEdit>("txtAmTotal")->setText("100");
    f.child<QLineEdit>("txtAddData")->setFocus();
    desktest::typeKeys(f.window().windowHandle(), "KID");
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Return);
    QCOMPARE(f.control.requests(), (QStringList{"setTransData(\"KID\")", "startTransaction(48,10000,0,48)"}));
  }

  void enterInAnAmountBoxStartsOnItsReleaseOnce() {
    DeskFixture f;
    f.start();
    desktest::typeKeys(f.window().windowHandle(), "100");
    QTest::keyPress(f.window().windowHandle(), Qt::Key_Return);
    QCOMPARE(f.control.requests(), QStringList{});
    QTest::keyRelease(f.window().windowHandle(), Qt::Key_Return);
    QCOMPARE(f.control.requests(), QStringList{"startTransaction(48,10000,0,48)"});
    // The cancel button has the focus now; a second Enter does not start.
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(f.control.count(kp::DISPID_startTransaction), 1);
  }

  void theEnterThatClosesRefusalDsBoxStartsNothing() {
    DeskFixture f({"toScreenPrint=true", "mask=1055"});
    f.start();
    f.child<QLineEdit>("txtAmPurchase")->setText("200");
    f.child<QLineEdit>("txtAmTotal")->setText("150");
    f.child<QLineEdit>("txtAmTotal")->setFocus();
    f.prompts.shown.clear();
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Return);
    QCOMPARE(f.prompts.shown.size(), std::size_t{1});
    QVERIFY(f.child<QLineEdit>("txtAmTotal")->hasFocus());
    // The release of the Enter that was pressed in the message box.
    QTest::keyRelease(f.window().windowHandle(), Qt::Key_Return);
    QCOMPARE(f.prompts.shown.size(), std::size_t{1});
  }

  void theEnterThatClosesARealRefusalBoxStartsNothing() {
    DeskFixture f({"toScreenPrint=true", "mask=1055"});
    f.start();
    desk::QtPrompts real(&f.window());
    f.prompts.forwardTo = &real;
    EnterClosesBoxes closer;
    f.child<QLineEdit>("txtAmPurchase")->setText("200");
    f.child<QLineEdit>("txtAmTotal")->setText("150");
    f.child<QLineEdit>("txtAmTotal")->setFocus();
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(closer.closed, 1, 5000);
    QTest::qWait(100);
    QCOMPARE(closer.closed, 1);
    QCOMPARE(f.prompts.shown.size(), std::size_t{1});
    QCOMPARE(closer.titles, QStringList{"KaveloPAYdesk"});
    QCOMPARE(closer.texts,
             QStringList{u8("Totalbeløp må være større eller lik varebeløp !\nRett opp feilen og trykk utfør igjen")});
    QCOMPARE(f.control.requests(), QStringList{});
  }

  // Focus that comes back with the window, while the box is open or after
  // it, is no move into the box; a move by Tab is.
  void aMessageBoxFromAFocusHandlerDoesNotComeBack() {
    DeskFixture f({"toScreenPrint=true", "mask=1055"});
    f.start();
    desk::QtPrompts real(&f.window());
    f.prompts.forwardTo = &real;
    auto* cash = f.child<QLineEdit>("txtAmCash");
    auto* total = f.child<QLineEdit>("txtAmTotal");
    EnterClosesBoxes closer;
    closer.beforeClose = [cash] {
      QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
      QApplication::sendEvent(cash, &back);
    };
    f.child<QLineEdit>("txtAmPurchase")->setText("200");
    total->setText("150");
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Tab);
    QTRY_COMPARE_WITH_TIMEOUT(closer.closed, 1, 5000);
    QTest::qWait(50);
    QCOMPARE(closer.closed, 1);
    // The window is active again after the box, with the focus in the total.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == &f.window() && total->hasFocus(), 5000);
    QFocusEvent back(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(cash, &back);
    QFocusEvent fromMenu(QEvent::FocusIn, Qt::PopupFocusReason);
    QApplication::sendEvent(cash, &fromMenu);
    QTest::qWait(50);
    QCOMPARE(closer.closed, 1);
    QCOMPARE(f.prompts.shown.size(), std::size_t{1});

    closer.beforeClose = nullptr;
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(closer.closed, 2, 5000);
  }
};

QTEST_MAIN(BehaviourTest)
#include "behaviour_test.moc"
