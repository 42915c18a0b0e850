// Function selection and amount entry: the buttons and menu items the mask
// shows, the boxes each function shows and where the focus goes, the
// additional data's length, and the amount boxes while a cashier types
// (keys sent to the window, so they reach the focused box as real keys do).
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "DeskFixture.h"
#include "DeskTestApp.h"
#include "app/Geometry.h"
#include "app/QtPrompts.h"

using desktest::DeskFixture;

namespace {

// Drives a whole desk window through DeskFixture and compares its widgets with tables of expected
// values. A slot with a _data partner runs once per row, and each run builds its own fixture, so
// no state passes between rows. The mask setting decides which functions and boxes exist, choosing
// a function decides which of them show and which gets the focus, and typed amounts then flow
// between the purchase, cash and total boxes. Widgets are found by object name, and start() comes
// before any of them is touched.
QString u8(const char* text) { return QString::fromUtf8(text); }
// The index is the function number: entry i belongs to the radio button optFunction<i>, and the
// text is the object name of the menu action. The ø makes u8() necessary when looking one up.
const char* const kItems[] = {"Varekjøp", "Annullering", "VareRetur", "Disponibelt", "Innskudd"};

// Keys go to the window and not to a widget, so the caller must first make sure the right box has
// the focus. Only Latin-1 characters can be typed this way.
void typeKeys(DeskFixture& f, const QString& keys) {
  for (const QChar c : keys) QTest::keyClick(f.window().windowHandle(), c.toLatin1());
}

}  // namespace

class EntryTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  void buttonsAndMenuItemsFollowTheMask_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QList<int>>("tops");  // -1: hidden
    QTest::addColumn<QList<bool>>("items");
    // 31 is 1+2+4+8+16, one bit per function, so all five show, 440 twips apart from 240 on.
    QTest::newRow("31: all five") << 31 << -1 << QList<int>{240, 680, 1120, 1560, 2000}
                                  << QList<bool>{true, true, true, true, true};
    // 5 is 1+4, functions 0 and 2. The visible buttons close up: the return takes the second place
    // at 680, not its own 1120.
    QTest::newRow("5: purchase and return") << 5 << -1 << QList<int>{240, -1, 680, -1, -1}
                                            << QList<bool>{true, false, true, false, false};
    // A kept function gets a button although its bit is not in the mask, but its menu item stays
    // disabled.
    QTest::newRow("1, keep 3") << 1 << 3 << QList<int>{240, -1, -1, 680, -1}
                               << QList<bool>{true, false, false, false, false};
    QTest::newRow("1024: cash fields, no function") << 1024 << -1 << QList<int>{-1, -1, -1, -1, -1}
                                                    << QList<bool>{false, false, false, false, false};
  }

  void buttonsAndMenuItemsFollowTheMask() {
    QFETCH(int, mask);
    QFETCH(int, keep);
    QFETCH(QList<int>, tops);
    QFETCH(QList<bool>, items);
    DeskFixture f({"toScreenPrint=true", QStringLiteral("mask=%1").arg(mask)});
    f.start();
    // Called again after start() so that the row's keep value takes effect; -1 keeps no extra
    // function.
    f.window().showFunctions(keep);
    for (int i = 0; i < 5; ++i) {
      auto* option = f.child<QRadioButton>(QStringLiteral("optFunction%1").arg(i));
      QCOMPARE(option->isVisible(), tops[i] >= 0);
      // The table holds twips while y() gives pixels, so the expected value goes through the
      // desk's own conversion.
      if (tops[i] >= 0) QCOMPARE(option->y(), desk::twips(tops[i]));
      QCOMPARE(f.child<QAction>(u8(kItems[i]))->isEnabled(), items[i]);
    }
  }

  void boxesAndFocusFollowTheFunction_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("function");
    QTest::addColumn<QList<bool>>("shown");  // purchase+cash, total, additional data
    QTest::addColumn<QString>("focus");
    // 31 for the five functions, 1024 for the purchase and cash boxes and 2048 for the additional
    // data: 31+1024+2048 = 3103.
    const int all = 3103;
    QTest::newRow("31, purchase") << 31 << 0 << QList<bool>{false, true, false} << "txtAmTotal";
    QTest::newRow("all, purchase") << all << 0 << QList<bool>{true, true, true} << "txtAmPurchase";
    QTest::newRow("all, reversal") << all << 1 << QList<bool>{false, true, false} << "txtAmTotal";
    QTest::newRow("all, return") << all << 2 << QList<bool>{false, true, true} << "txtAmTotal";
    // The balance needs no amount, so no box is left to take the focus and it goes to the execute
    // button.
    QTest::newRow("all, balance") << all << 3 << QList<bool>{false, false, false} << "cmdExecute";
    QTest::newRow("all, deposit") << all << 4 << QList<bool>{false, true, true} << "txtAmTotal";
  }

  void boxesAndFocusFollowTheFunction() {
    QFETCH(int, mask);
    QFETCH(int, function);
    QFETCH(QList<bool>, shown);
    QFETCH(QString, focus);
    DeskFixture f({"toScreenPrint=true", QStringLiteral("mask=%1").arg(mask)});
    f.start();
    f.child<QAction>(u8(kItems[function]))->trigger();
    QVERIFY(f.child<QRadioButton>(QStringLiteral("optFunction%1").arg(function))->isChecked());
    for (const char* name : {"txtAmPurchase", "lblAmPurchase", "txtAmCash", "lblAmCash"})
      QCOMPARE(f.child<QWidget>(name)->isVisible(), shown[0]);
    QCOMPARE(f.child<QWidget>("txtAmTotal")->isVisible(), shown[1]);
    QCOMPARE(f.child<QWidget>("lblAmTotal")->isVisible(), shown[1]);
    QCOMPARE(f.child<QWidget>("txtAddData")->isVisible(), shown[2]);
    QCOMPARE(f.child<QWidget>("lblAddData")->isVisible(), shown[2]);
    QVERIFY(f.child<QWidget>(focus)->hasFocus());
    // A click on the button does the same.
    f.window().resetDialog();
    // The point lies near the left edge, on the button's indicator. Without it QTest clicks the
    // widget's centre, which a radio button ignores when it lies beyond its text.
    QTest::mouseClick(f.child<QRadioButton>(QStringLiteral("optFunction%1").arg(function)), Qt::LeftButton,
                      {}, QPoint(8, 8));
    QCOMPARE(f.child<QWidget>("txtAmTotal")->isVisible(), shown[1]);
    QVERIFY(f.child<QWidget>(focus)->hasFocus());
  }

  void theAdditionalDataLength_data() {
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<int>("maxLength");
    QTest::newRow("free") << 0 << 40;
    QTest::newRow("fixed 12") << 12 << 12;
    QTest::newRow("negative is free") << -5 << 40;
  }

  void theAdditionalDataLength() {
    QFETCH(int, dataSize);
    QFETCH(int, maxLength);
    // 2079 is 31+2048: all functions and the additional data box, without the cash boxes.
    DeskFixture f({"toScreenPrint=true", "mask=2079", QStringLiteral("dataSize=%1").arg(dataSize)});
    f.start();
    QCOMPARE(f.child<QLineEdit>("txtAddData")->maxLength(), maxLength);
    f.child<QAction>("VareRetur")->trigger();
    // Checked a second time because choosing a function must not change the length set at the
    // start.
    QCOMPARE(f.child<QLineEdit>("txtAddData")->maxLength(), maxLength);
    // The stored value stays.
    QCOMPARE(f.settings().addDataSize(), dataSize);
  }

  void aCharacterThatIsNoNumberIsTakenOff() {
    DeskFixture f;
    f.start();
    auto* total = f.child<QLineEdit>("txtAmTotal");
    QVERIFY(total->hasFocus());
    typeKeys(f, "12a");
    QCOMPARE(total->text(), QStringLiteral("12"));
    // The cursor must stay behind the 2, or the next keys would land inside the number.
    QCOMPARE(total->cursorPosition(), 2);
    // The comma is kept as the decimal sign, while the minus is taken off like a letter.
    typeKeys(f, ",5-");
    QCOMPARE(total->text(), QStringLiteral("12,5"));
    QCOMPARE(f.control.requests(), QStringList{});
  }

  void enterInAnEmptyTotalStartsNothingAndEmptiesTheCash() {
    // 1055 is 31+1024, so the purchase and cash boxes are shown beside the total.
    DeskFixture f({"toScreenPrint=true", "mask=1055"});
    f.start();
    f.child<QLineEdit>("txtAmCash")->setText("5");
    f.child<QLineEdit>("txtAmTotal")->setFocus();
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Return);
    QCOMPARE(f.control.requests(), QStringList{});
    QCOMPARE(f.child<QLineEdit>("txtAmCash")->text(), QString());
  }

  void typingCashGivesTheTotalAfterEachKey() {
    DeskFixture f({"toScreenPrint=true", "mask=1055"});
    f.start();
    auto* total = f.child<QLineEdit>("txtAmTotal");
    // With this mask the purchase box has the focus first, so 100 is the purchase and Tab leads on
    // to the cash.
    typeKeys(f, "100");
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Tab);
    QVERIFY(f.child<QLineEdit>("txtAmCash")->hasFocus());
    typeKeys(f, "5");
    QCOMPARE(total->text(), QStringLiteral("105"));
    typeKeys(f, "0");
    QCOMPARE(total->text(), QStringLiteral("150"));
    // Into the total box: total := cash + purchase.
    total->clear();
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Tab);
    QVERIFY(total->hasFocus());
    QCOMPARE(total->text(), QStringLiteral("150"));
  }

  void typingTheTotalGivesTheCash() {
    DeskFixture f({"toScreenPrint=true", "mask=1055"});
    f.start();
    auto* cash = f.child<QLineEdit>("txtAmCash");
    f.child<QLineEdit>("txtAmPurchase")->setText("100");
    f.child<QLineEdit>("txtAmTotal")->setFocus();
    // Set only after the total box has the focus, so that the key typed next, not the move into
    // the box, is what empties it.
    cash->setText("7");
    typeKeys(f, "1");
    // Every key in the total box empties the cash box first.
    QCOMPARE(cash->text(), QString());
    // The keys now make 150, and 150 less the purchase of 100 leaves 50 in cash. After the first
    // key the total was still below the purchase, so the cash stayed empty.
    typeKeys(f, "50");
    QCOMPARE(cash->text(), QStringLiteral("50"));
  }

  void movingIntoTheCashBoxWithTooSmallATotalIsTold() {
    DeskFixture f({"toScreenPrint=true", "mask=1055"});
    f.start();
    f.child<QLineEdit>("txtAmPurchase")->setText("200");
    f.child<QLineEdit>("txtAmTotal")->setText("150");
    f.child<QLineEdit>("txtAmPurchase")->setFocus();
    // Tab leaves the purchase box for the cash box, where 150 is found to be less than 200. After
    // the message the focus goes to the total, with the cursor behind its three digits, ready for
    // correction.
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Tab);
    QCOMPARE(f.prompts.texts(), QStringList{u8("Totalbeløpet må være større eller lik varebeløpet !\r\n"
                                                "Rett opp feilen og trykk utfør igjen")});
    auto* total = f.child<QLineEdit>("txtAmTotal");
    QVERIFY(total->hasFocus());
    QCOMPARE(total->cursorPosition(), 3);
    QCOMPARE(f.child<QLineEdit>("txtAmCash")->text(), QString());
  }

  // Purchase 100 and cash 50 make 150; the purchase then becomes 200. The
  // message on the way into the cash box sends the focus to the total box,
  // whose own rule makes it 250: what "Utfør" then charges. With a real
  // message box the focus reaches the total box only once the window is
  // active again.
  void theTotalBoxAfterTheCashMessageShowsWhatIsCharged_data() {
    QTest::addColumn<bool>("realBox");
    QTest::newRow("the message box's stand-in") << false;
    QTest::newRow("a real message box") << true;
  }

  void theTotalBoxAfterTheCashMessageShowsWhatIsCharged() {
    QFETCH(bool, realBox);
    DeskFixture f({"toScreenPrint=true", "mask=1055"});
    f.start();
    desk::QtPrompts real(&f.window());
    if (realBox) f.prompts.forwardTo = &real;
    int closed = 0;
    QTimer closer;
    closer.setInterval(5);
    connect(&closer, &QTimer::timeout, &closer, [&closed] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ++closed;
        box->button(QMessageBox::Ok)->click();
      }
    });
    closer.start();

    auto* purchase = f.child<QLineEdit>("txtAmPurchase");
    auto* total = f.child<QLineEdit>("txtAmTotal");
    QVERIFY(purchase->hasFocus());
    typeKeys(f, "100");
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Tab);
    typeKeys(f, "50");
    QCOMPARE(total->text(), QStringLiteral("150"));
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(purchase->hasFocus());
    purchase->selectAll();
    typeKeys(f, "200");
    QCOMPARE(purchase->text(), QStringLiteral("200"));
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Tab);
    QCOMPARE(f.prompts.texts(), QStringList{u8("Totalbeløpet må være større eller lik varebeløpet !\r\n"
                                                "Rett opp feilen og trykk utfør igjen")});
    QCOMPARE(closed, realBox ? 1 : 0);
    // Without a window manager nothing gives the window back its activation.
    if (!f.window().isActiveWindow()) f.window().activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(total->hasFocus(), 5000);
    QCOMPARE(total->text(), QStringLiteral("250"));
    QCOMPARE(total->cursorPosition(), 3);
    QCOMPARE(f.child<QLineEdit>("txtAmCash")->text(), QStringLiteral("50"));
    QCOMPARE(f.prompts.shown.size(), std::size_t{1});
    f.control.clearCalls();
    f.child<QPushButton>("cmdExecute")->click();
    QCOMPARE(f.control.requests(), QStringList{"startTransaction(51,25000,20000,48)"});
    QCOMPARE(total->text(), QStringLiteral("250"));
  }
};

QTEST_MAIN(EntryTest)
#include "entry_test.moc"
