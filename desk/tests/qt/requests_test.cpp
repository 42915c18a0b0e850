// Starting requests from the main window on a fake control: the request the
// control sees for each function and amount spelling, the refusals A to D
// with their texts, focus and idle state, refused calls, the terminal menu
// items, bank mode, "Avbryt" and "Nullstill dialog".
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "DeskFixture.h"
#include "DeskTestApp.h"

using desktest::DeskFixture;

namespace {

// The parentheses make this a call; u8 written directly against a literal would be the C++ prefix
// instead.
QString u8(const char* text) { return QString::fromUtf8(text); }

// Keys to the window, so they reach the focused box as real keys do.
void typeKeys(DeskFixture& f, const QString& keys) {
  for (const QChar c : keys) QTest::keyClick(f.window().windowHandle(), c.toLatin1());
}

// Works out to mask=1055. Rows with this setting use the purchase and cash boxes; rows without it
// take the purchase from the total.
const QString kCashMask = QStringLiteral("mask=%1").arg(31 | 0x400);
const QString kAddDataMask = QStringLiteral("mask=%1").arg(31 | 0x800);

// The pointers are borrowed from the window inside the fixture, so a Boxes must not outlive its
// DeskFixture.
struct Boxes {
  QLineEdit* purchase;
  QLineEdit* cash;
  QLineEdit* total;
  QLineEdit* addData;
};

// The initialiser is positional and the four fields have the same type, so a swapped pair would
// compile and quietly exchange amounts.
Boxes boxes(DeskFixture& f) {
  return {f.child<QLineEdit>("txtAmPurchase"), f.child<QLineEdit>("txtAmCash"), f.child<QLineEdit>("txtAmTotal"),
          f.child<QLineEdit>("txtAddData")};
}

// Call this before bank mode is switched on, because selectFunction then leaves the old function
// selected. setText also fills a box that the chosen function hides, which the row about hidden
// additional data relies on.
void type(DeskFixture& f, int function, const QString& purchase, const QString& cash, const QString& total,
          const QString& addData) {
  f.window().selectFunction(function);
  const Boxes b = boxes(f);
  b.purchase->setText(purchase);
  b.cash->setText(cash);
  b.total->setText(total);
  b.addData->setText(addData);
  // Cleared last, so that the calls a test counts afterwards come from its own action and not from
  // start-up or from selecting the function.
  f.control.clearCalls();
}

// The cursor and the Funnksjoner menu are not part of this check; a test that depends on them has
// to look for itself.
bool idle(DeskFixture& f) {
  auto* execute = f.child<QPushButton>("cmdExecute");
  return execute->isEnabled() && execute->palette().color(QPalette::Button) == QColor(0, 192, 0) &&
         f.child<QLineEdit>("txtAmTotal")->isEnabled() && f.child<QRadioButton>("optFunction0")->isEnabled() &&
         f.child<QMenu>("AdmFunk")->menuAction()->isEnabled() && !f.child<QPushButton>("cmdCancel")->isVisible();
}

// Not the opposite of idle(): a window that is only half locked fails both. The cancel button is
// left out on purpose, since a transaction shows it while a terminal menu item keeps it hidden.
bool locked(DeskFixture& f) {
  auto* execute = f.child<QPushButton>("cmdExecute");
  return !execute->isEnabled() && execute->palette().color(QPalette::Button) == QColor(255, 0, 0) &&
         !f.child<QLineEdit>("txtAmTotal")->isEnabled() && !f.child<QRadioButton>("optFunction0")->isEnabled() &&
         !f.child<QMenu>("AdmFunk")->menuAction()->isEnabled() && !f.child<QMenu>("Funnksjoner")->menuAction()->isEnabled() &&
         f.window().cursor().shape() == Qt::WaitCursor;
}

}  // namespace

class RequestsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  void executeStartsTheRequest_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("function");
    QTest::addColumn<QStringList>("typed");  // purchase, cash, total, additional data
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("after");  // purchase, cash, total
    QTest::addColumn<QString>("transInfo");

    const QStringList base{"toScreenPrint=true"};
    // The arguments are the transaction type, the total in øre, the purchase part when there is
    // cash, and a mode. 19,99 becomes 1999, and the total's text is copied to the purchase box.
    QTest::newRow("total only: the purchase is the total")
        << base << 0 << QStringList{"", "", "19,99", ""} << QStringList{"startTransaction(48,1999,0,48)"}
        << QStringList{"19,99", "", "19,99"} << "Trans.type: 48";
    // 100 + 50 = 150, sent as 15000. The third argument, 10000, is the purchase of 100,00 and not
    // the cash amount; cash also changes the type from 48 to 51.
    QTest::newRow("purchase and cash give the total")
        << (base + QStringList{kCashMask}) << 0 << QStringList{"100", "50", "", ""}
        << QStringList{"startTransaction(51,15000,10000,48)"} << QStringList{"100", "50", "150"} << "Trans.type: 51";
    // The cash is 150 - 100 = 50, so the request is the same as when the cash was typed.
    QTest::newRow("purchase and total give the cash")
        << (base + QStringList{kCashMask}) << 0 << QStringList{"100", "", "150", ""}
        << QStringList{"startTransaction(51,15000,10000,48)"} << QStringList{"100", "50", "150"} << "Trans.type: 51";
    // Purchase and cash win over the total: the typed 500 gives way to 100 + 50 = 150 instead of
    // being refused.
    QTest::newRow("a typed cash amount overwrites the total")
        << (base + QStringList{kCashMask}) << 0 << QStringList{"100", "50", "500", ""}
        << QStringList{"startTransaction(51,15000,10000,48)"} << QStringList{"100", "50", "150"} << "Trans.type: 51";
    // With no cash the type stays 48 and the third argument 0, even though the cash box is in use.
    QTest::newRow("a decimal point becomes a comma")
        << (base + QStringList{kCashMask}) << 0 << QStringList{"12.50", "", "", ""}
        << QStringList{"startTransaction(48,1250,0,48)"} << QStringList{"12,50", "", "12,50"} << "Trans.type: 48";
    // 12,345 is 1234,5 øre and is cut to 1234. The boxes keep the three decimals, so the text
    // shown is finer than the amount sent.
    QTest::newRow("øre rounded down") << base << 0 << QStringList{"", "", "12,345", ""}
                                       << QStringList{"startTransaction(48,1234,0,48)"}
                                       << QStringList{"12,345", "", "12,345"} << "Trans.type: 48";
    QTest::newRow("reversal") << base << 1 << QStringList{"", "", "80,01", ""}
                              << QStringList{"startTransaction(50,8001,0,48)"} << QStringList{"80,01", "", "80,01"}
                              << "Trans.type: 50";
    QTest::newRow("return") << base << 2 << QStringList{"", "", "150", ""}
                            << QStringList{"startTransaction(49,15000,0,48)"} << QStringList{"150", "", "150"}
                            << "Trans.type: 49";
    // A single decimal counts as tenths: 0,5 is 50 øre, not 5.
    QTest::newRow("deposit") << base << 4 << QStringList{"", "", "0,5", ""}
                             << QStringList{"startTransaction(56,50,0,48)"} << QStringList{"0,5", "", "0,5"}
                             << "Trans.type: 56";
    // Only the last argument differs from an ordinary purchase: 50 in place of 48.
    QTest::newRow("training mode") << (base + QStringList{"test=true"}) << 0 << QStringList{"", "", "10", ""}
                                   << QStringList{"startTransaction(48,1000,0,50)"} << QStringList{"10", "", "10"}
                                   << "Trans.type: 48";
    // This function goes through startAdmin, so "abc" is neither refused nor changed, nothing is
    // copied to the purchase box, and transInfo stays empty.
    QTest::newRow("balance inquiry reads no amount")
        << base << 3 << QStringList{"", "", "abc", ""} << QStringList{"startAdmin(12597)"}
        << QStringList{"", "", "abc"} << "";
    // The list is compared in order, so the data must be handed over before the transaction
    // starts.
    QTest::newRow("additional data of free length")
        << (base + QStringList{kAddDataMask}) << 0 << QStringList{"", "", "100", "KID123"}
        << QStringList{"setTransData(\"KID123\")", "startTransaction(48,10000,0,48)"} << QStringList{"100", "", "100"}
        << "Trans.type: 48, tilleggsdata: KID123";
    // KID123 has exactly the six characters that dataSize asks for. The row uses function 2 to
    // show that a return carries the data too.
    QTest::newRow("additional data of its fixed length")
        << (base + QStringList{kAddDataMask, "dataSize=6"}) << 2 << QStringList{"", "", "100", "KID123"}
        << QStringList{"setTransData(\"KID123\")", "startTransaction(49,10000,0,48)"} << QStringList{"100", "", "100"}
        << "Trans.type: 49, tilleggsdata: KID123";
    QTest::newRow("no additional data: setTransData not called")
        << (base + QStringList{kAddDataMask}) << 0 << QStringList{"", "", "100", ""}
        << QStringList{"startTransaction(48,10000,0,48)"} << QStringList{"100", "", "100"} << "Trans.type: 48";
    // With -3 the length check is off, and the two characters of AB pass.
    QTest::newRow("a negative fixed length is free length")
        << (base + QStringList{kAddDataMask, "dataSize=-3"}) << 0 << QStringList{"", "", "100", "AB"}
        << QStringList{"setTransData(\"AB\")", "startTransaction(48,10000,0,48)"} << QStringList{"100", "", "100"}
        << "Trans.type: 48, tilleggsdata: AB";
    // Function 1 hides the box, so the X in it must reach neither the control nor transInfo.
    QTest::newRow("hidden additional data is not sent")
        << (base + QStringList{kAddDataMask}) << 1 << QStringList{"", "", "10", "X"}
        << QStringList{"startTransaction(50,1000,0,48)"} << QStringList{"10", "", "10"} << "Trans.type: 50";
  }

  void executeStartsTheRequest() {
    QFETCH(QStringList, settings);
    QFETCH(int, function);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, after);
    QFETCH(QString, transInfo);
    DeskFixture f(settings);
    f.start();
    type(f, function, typed[0], typed[1], typed[2], typed[3]);
    // Gives the list something to lose; without this line the later count of 0 would prove
    // nothing.
    f.child<QListWidget>("lstPrint")->addItem("old receipt");
    f.child<QPushButton>("cmdExecute")->click();
    QCOMPARE(f.control.requests(), calls);
    QVERIFY(f.prompts.shown.empty());
    const Boxes b = boxes(f);
    QCOMPARE((QStringList{b.purchase->text(), b.cash->text(), b.total->text()}), after);
    QCOMPARE(QString::fromStdString(f.window().transInfo()), transInfo);
    QVERIFY(locked(f));
    QCOMPARE(f.child<QListWidget>("lstPrint")->count(), 0);
    auto* cancel = f.child<QPushButton>("cmdCancel");
    QVERIFY(cancel->isVisible());
    QVERIFY(cancel->hasFocus());
    // The cancel button takes the place of the execute button, so both must have the same x.
    QCOMPARE(cancel->x(), f.child<QPushButton>("cmdExecute")->x());
    QCOMPARE(f.child<QLineEdit>("txtDisplayText")->text(), QString());
    // The function buttons and menus come back with the result.
    f.control.finish(' ', ' ', 1, "KVITTERING");
    f.control.deliver();
    QVERIFY(idle(f));
  }

  void refusals_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("function");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("status");  // empty: "vent" stays, not red
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QStringList>("after");  // purchase, cash, total
    QTest::addColumn<int>("functionAfter");

    const QStringList base{"toScreenPrint=true"};
    const QString input = u8("Feil i inndata, korriger og trykk utfør igjen");
    const QString dMessage = u8("Totalbeløp må være større eller lik varebeløp !\r\nRett opp feilen og trykk utfør igjen");
    const QString dStatus = u8("Totalbeløp må være >= varebeløp !");
    QTest::newRow("A: purchase of nothing resets the window")
        << (base + QStringList{kCashMask}) << 0 << QStringList{"", "", "", ""} << u8("Varebeløpet kan ikke være 0")
        << input << "txtAmPurchase" << QStringList{"", "", ""} << 0;
    QTest::newRow("A: a total that is no number")
        << base << 0 << QStringList{"", "", "12a", ""} << u8("Varebeløpet kan ikke være 0") << input << "txtAmTotal"
        << QStringList{"", "", ""} << 0;
    QTest::newRow("B: reversal without a total")
        << base << 1 << QStringList{"", "", "", ""} << u8("Beløpet kan ikke være 0") << input << "txtAmTotal"
        << QStringList{"", "", ""} << 1;
    QTest::newRow("B: deposit of 0,001")
        << base << 4 << QStringList{"", "", "0,001", ""} << u8("Beløpet kan ikke være 0") << input << "txtAmTotal"
        << QStringList{"0,001", "", "0,001"} << 4;
    QTest::newRow("C: additional data one short")
        << (base + QStringList{kAddDataMask, "dataSize=10"}) << 0 << QStringList{"", "", "100", "123456789"} << ""
        << u8("Feil i tilleggsdata. Feltet må inneholde 10 tegn.") << "txtAddData" << QStringList{"100", "", "100"}
        << 0;
    QTest::newRow("D: purchase greater than total")
        << (base + QStringList{kCashMask}) << 0 << QStringList{"200", "", "150", ""} << dStatus << dMessage
        << "txtAmTotal" << QStringList{"200", "", "150"} << 0;
    QTest::newRow("D: only a total typed")
        << (base + QStringList{kCashMask}) << 0 << QStringList{"", "", "150", ""} << dStatus << dMessage
        << "txtAmTotal" << QStringList{"", "", "150"} << 0;
    QTest::newRow("D: the point is already a comma")
        << (base + QStringList{kCashMask}) << 0 << QStringList{"200.5", "", "150", ""} << dStatus << dMessage
        << "txtAmTotal" << QStringList{"200,5", "", "150"} << 0;
    QTest::newRow("D: a negative cash amount")
        << (base + QStringList{kCashMask}) << 0 << QStringList{"100", "-50", "", ""} << dStatus << dMessage
        << "txtAmTotal" << QStringList{"100", "-50", "50"} << 0;
    QTest::newRow("D: a negative cash amount over a typed total")
        << (base + QStringList{kCashMask}) << 0 << QStringList{"100", "-50", "150", ""} << dStatus << dMessage
        << "txtAmTotal" << QStringList{"100", "-50", "50"} << 0;
  }

  // No refusal has locked the window or called a request member.
  void refusals() {
    QFETCH(QStringList, settings);
    QFETCH(int, function);
    QFETCH(QStringList, typed);
    QFETCH(QString, status);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    QFETCH(QStringList, after);
    QFETCH(int, functionAfter);
    DeskFixture f(settings);
    f.start();
    type(f, function, typed[0], typed[1], typed[2], typed[3]);
    // Starts as true so that the test fails if the message never opens and the callback below
    // never runs.
    bool lockedWhileShown = true;
    // Runs inside click(), while the message is open; looking after the click would miss a lock
    // that was set and then released.
    f.prompts.whileOpen = [&](const QString&) { lockedWhileShown = locked(f); };
    f.child<QPushButton>("cmdExecute")->click();

    QCOMPARE(f.control.requests(), QStringList{});
    QCOMPARE(f.prompts.texts(), QStringList{message});
    // front() is valid here because the comparison above has already established that there is one
    // prompt.
    QVERIFY(!f.prompts.shown.front().okCancel);
    QVERIFY(!lockedWhileShown);
    auto* line = f.child<QLineEdit>("txtDisplayText");
    if (status.isEmpty()) {
      QCOMPARE(line->text(), QStringLiteral("vent"));
    } else {
      QCOMPARE(line->text(), status);
      QCOMPARE(line->palette().color(QPalette::Base), QColor(255, 0, 0));
      QCOMPARE(line->palette().color(QPalette::Text), QColor(255, 255, 255));
    }
    auto* focused = f.child<QLineEdit>(focus);
    // On failure the report names the widget that does have the focus.
    QVERIFY2(focused->hasFocus(), qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                                          : QStringLiteral("<none>")));
    // The cursor belongs after the last character, for example at 3 for "150". An empty box has no
    // other position to test.
    if (focus == "txtAmTotal" && !after[2].isEmpty()) QCOMPARE(focused->cursorPosition(), int(after[2].size()));
    const Boxes b = boxes(f);
    QCOMPARE((QStringList{b.purchase->text(), b.cash->text(), b.total->text()}), after);
    QVERIFY(f.child<QRadioButton>(QStringLiteral("optFunction%1").arg(functionAfter))->isChecked());
    QVERIFY(idle(f));
  }

  // Fixed-length additional data, cash fields hidden: refusal C leaves the
  // completed purchase in its hidden box; the next total typed is all the
  // purchase there is.
  void aStaleHiddenPurchaseIsNotCharged_data() {
    QTest::addColumn<QString>("secondTotal");
    QTest::addColumn<QString>("request");
    QTest::newRow("a larger total") << "80" << "startTransaction(48,8000,0,48)";
    QTest::newRow("a smaller total") << "30" << "startTransaction(48,3000,0,48)";
  }

  void aStaleHiddenPurchaseIsNotCharged() {
    QFETCH(QString, secondTotal);
    QFETCH(QString, request);
    DeskFixture f({"toScreenPrint=true", "mask=2079", "dataSize=4"});
    f.start();
    const Boxes b = boxes(f);
    QVERIFY(b.total->hasFocus());
    typeKeys(f, "50");
    b.addData->setFocus();
    typeKeys(f, "123");
    b.total->setFocus();
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Return);
    QCOMPARE(f.prompts.texts(), QStringList{u8("Feil i tilleggsdata. Feltet må inneholde 4 tegn.")});
    QCOMPARE(f.control.requests(), QStringList{});
    QVERIFY(b.addData->hasFocus());
    typeKeys(f, "4");
    b.total->setFocus();
    b.total->selectAll();
    typeKeys(f, secondTotal);
    QTest::keyClick(f.window().windowHandle(), Qt::Key_Return);
    QCOMPARE(f.control.requests(), (QStringList{"setTransData(\"1234\")", request}));
    QCOMPARE(b.total->text(), secondTotal);
  }

  void aRefusedCallShowsItsNumberAndTheWindowIsIdle_data() {
    QTest::addColumn<int>("member");
    QTest::addColumn<int>("function");
    QTest::newRow("startTransaction 114") << int{kp::DISPID_startTransaction} << 0;
    // Function 3 sends its request through startAdmin, so the refusal has to be set on that
    // member.
    QTest::newRow("startAdmin for the balance 107") << int{kp::DISPID_startAdmin} << 3;
  }

  void aRefusedCallShowsItsNumberAndTheWindowIsIdle() {
    QFETCH(int, member);
    QFETCH(int, function);
    DeskFixture f;
    f.start();
    // The two members get different numbers, so the number on the status line can be traced to the
    // call that was refused.
    const int code = member == kp::DISPID_startTransaction ? 114 : 107;
    f.control.retVal[member] = code;
    type(f, function, "", "", "25", "");
    f.child<QPushButton>("cmdExecute")->click();
    // Exactly one call: a refused request is not tried again.
    QCOMPARE(f.control.count(member), 1);
    QCOMPARE(f.child<QLineEdit>("txtDisplayText")->text(), QStringLiteral("*** Feil i funksjonskall: %1").arg(code));
    QVERIFY(idle(f));
    QVERIFY(f.prompts.shown.empty());
    // The typed 25 is gone, so a new attempt needs the amount entered again.
    QCOMPARE(f.child<QLineEdit>("txtAmTotal")->text(), QString());
    QVERIFY(f.window().cursor().shape() != Qt::WaitCursor);
  }

  // The items are found by object name. Several share startAdmin and differ only in its argument,
  // so both the call text and the member are needed: one to compare, the other to set a refusal.
  void terminalMenuItems_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("member");
    QTest::newRow("reconciliation") << "Avstemming" << "startAdmin(12592)" << int{kp::DISPID_startAdmin};
    QTest::newRow("communication test") << "Kommunikasjonstest" << "startTestCom()" << int{kp::DISPID_startTestCom};
    QTest::newRow("stored receipts") << "SkrivUtLagret" << "startAdmin(12336)" << int{kp::DISPID_startAdmin};
    QTest::newRow("host line check") << "Hosttest" << "startAdmin(12337)" << int{kp::DISPID_startAdmin};
  }

  void terminalMenuItems() {
    QFETCH(QString, item);
    QFETCH(QString, call);
    QFETCH(int, member);
    {
      // The two halves use separate fixtures, because the first leaves its window locked with no
      // result delivered.
      DeskFixture f;
      f.start();
      f.child<QAction>(item)->trigger();
      // callNames() also holds the bank mode question, so this fixes the order: ask once, then
      // send the request.
      QCOMPARE(f.control.callNames(), (QStringList{"isInBankMode", call}));
      QVERIFY(locked(f));
      // A terminal function cannot be cancelled from the window, unlike a transaction.
      QVERIFY(!f.child<QPushButton>("cmdCancel")->isVisible());
      QCOMPARE(f.window().transInfo(), std::string());
    }
    {
      DeskFixture f;
      f.start();
      f.control.retVal[member] = 107;
      f.child<QAction>(item)->trigger();
      QCOMPARE(f.child<QLineEdit>("txtDisplayText")->text(), QStringLiteral("*** Feil i funksjonskall: 107"));
      QVERIFY(idle(f));
    }
  }

  void nothingChangesInBankMode() {
    DeskFixture f({"toScreenPrint=true", kCashMask});
    f.start();
    type(f, 1, "", "", "100", "");
    // Set after type(), which could not select function 1 once bank mode is on.
    f.control.bankMode = 1;
    auto* list = f.child<QListWidget>("lstPrint");
    list->clear();
    list->addItem("receipt");
    // Called directly, past the button, so the guard has to be in the method itself.
    f.window().executeTrans();
    // A false return tells the caller that the window was not locked and that no request may
    // follow.
    QVERIFY(!f.window().lockDialog());
    f.window().selectFunction(2);
    f.window().optFunction_Click(0);
    QCOMPARE(f.control.requests(), QStringList{});
    QCOMPARE(list->count(), 1);
    QVERIFY(f.child<QRadioButton>("optFunction1")->isChecked());
    // Function 1 hides the purchase box and function 0 with this mask shows it, so a hidden box
    // proves that optFunction_Click(0) did nothing.
    QVERIFY(f.child<QLineEdit>("txtAmPurchase")->isHidden());
    QVERIFY(idle(f));
  }

  void cancelSendsOneCancelAndTheWindowWaitsForTheResult() {
    DeskFixture f;
    f.start();
    type(f, 0, "", "", "100", "");
    f.child<QPushButton>("cmdExecute")->click();
    auto* cancel = f.child<QPushButton>("cmdCancel");
    QVERIFY(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(f.control.count(kp::DISPID_cancelRequest), 1);
    // Hiding the button at once prevents a second cancel while the first is under way.
    QVERIFY(!cancel->isVisible());
    // Sending the cancel does not release the window; only the delivered result does.
    QVERIFY(locked(f));
    f.control.finish('!', '0', 0, "AVBRUTT AV\nOPERAT\xC3\x98R\n", "", "!0");
    f.control.deliver();
    QVERIFY(idle(f));
    // Index 1 is the receipt's second line, since a refused result gets no top text. The control's
    // two UTF-8 bytes must arrive as one Ø.
    QCOMPARE(f.child<QListWidget>("lstPrint")->item(1)->text(), u8("OPERATØR"));
  }

  // Function, amounts, list and status line are set to something else first, so each check below
  // sees a real change.
  void resetFormEmptiesTheListAndTheStatusLine() {
    DeskFixture f({"toScreenPrint=true", kCashMask});
    f.start();
    type(f, 2, "5", "6", "7", "");
    f.child<QListWidget>("lstPrint")->addItem("receipt");
    f.child<QLineEdit>("txtDisplayText")->setText("text");
    f.child<QAction>("ResetForm")->trigger();
    QCOMPARE(f.child<QListWidget>("lstPrint")->count(), 0);
    QCOMPARE(f.child<QLineEdit>("txtDisplayText")->text(), QString());
    QCOMPARE(f.child<QLineEdit>("txtDisplayText")->palette().color(QPalette::Base), QColor(244, 190, 56));
    QCOMPARE(f.child<QLineEdit>("txtAmTotal")->text(), QString());
    QVERIFY(f.child<QRadioButton>("optFunction0")->isChecked());
    // With the cash mask, function 0 starts in the purchase box and not in the total.
    QVERIFY(f.child<QLineEdit>("txtAmPurchase")->hasFocus());
  }
};

// Supplies main() with the application object. The moc file has to be included after the class,
// because Q_OBJECT is used in a source file.
QTEST_MAIN(RequestsTest)
#include "requests_test.moc"
