// "Velg skriveroppsett" on its own: the rows it offers, what activation
// selects, OK and Cancel, and an activation that closes the dialog at once
// (which must return without entering a modal loop that nothing ends).
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "DeskTestApp.h"
#include "FakeSeams.h"
#include "app/dlgPrinter.h"

namespace {

// Runs the printer dialog against a fake printer system, presetting its public fields and reading
// them back after it has closed. The dialog's run() blocks, so runDialog queues the user's part
// beforehand and adds a guard timer that cancels a dialog left open. Its result tells whether the
// dialog was ever seen open, which separates an activation that closes at once from one that waits
// for the user.
constexpr int kGuardMs = 3000;

// Names count from 1 so that "Skriver i" belongs in row i; row 0 is the choice of no printer.
std::vector<std::string> printers(int n) {
  std::vector<std::string> names;
  for (int i = 1; i <= n; ++i) names.push_back("Skriver " + std::to_string(i));
  return names;
}

QRadioButton* row(desk::dlgPrinter& d, int i) {
  return d.findChild<QRadioButton*>(QStringLiteral("optPrinter%1").arg(i));
}

// Runs the dialog; `act` runs once it is shown (not at all when the
// activation closed it). A guard closes it should nothing else.
bool runDialog(desk::dlgPrinter& d, const std::function<void()>& act) {
  bool shown = false;
  // Fires in the first event loop that runs. When the activation closes the dialog at once there
  // is no such loop, so `shown` stays false.
  QTimer::singleShot(0, &d, [&] {
    shown = d.isVisible();
    if (shown && act) act();
  });
  // A local timer, so it ends with this call and cannot reject the dialog during a later run.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &d, [&d] { d.reject(); });
  guard.start(kGuardMs);
  d.run();
  return shown;
}

}  // namespace

class PrinterDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  void theRowsItOffers_data() {
    QTest::addColumn<int>("installed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("toPrinter");
    QTest::addColumn<int>("shownRows");
    QTest::addColumn<int>("selected");  // -1: none
    QTest::newRow("no printer installed") << 0 << "" << false << 1 << 0;
    QTest::newRow("the stored printer preselected") << 3 << "Skriver 2" << true << 4 << 2;
    // Three names and the "no printer" row make four rows. With toPrinter false row 0 is selected,
    // whatever name is stored.
    QTest::newRow("printing off: no printer, though the row is filled") << 3 << "Skriver 2" << false << 4 << 0;
    QTest::newRow("twelve installed: nine offered") << 12 << "Skriver 9" << true << 10 << 9;
    // There is no row for the eleventh printer, and the dialog does not fall back to row 0:
    // nothing is checked.
    QTest::newRow("the stored one after the ninth is not preselected") << 12 << "Skriver 11" << true << 10 << -1;
    QTest::newRow("the name compared exactly") << 3 << "skriver 2" << true << 4 << -1;
  }

  void theRowsItOffers() {
    QFETCH(int, installed);
    QFETCH(QString, stored);
    QFETCH(bool, toPrinter);
    QFETCH(int, shownRows);
    QFETCH(int, selected);
    desktest::FakePrinters system(printers(installed));
    desk::dlgPrinter d(system);
    d.myPrinter = stored.toStdString();
    d.toPrinter = toPrinter;
    QCOMPARE(d.windowTitle(), QStringLiteral("Velg skriveroppsett"));
    // Stays -1 if the lambda never runs, which no row expects, so a dialog that fails to open
    // cannot pass.
    int shown = -1;
    int checked = -1;
    QString first;
    QString ninth;
    // The rows are read while the dialog is open, since isVisible() is false for the children of a
    // hidden window.
    runDialog(d, [&] {
      shown = 0;
      for (int i = 0; i < 10; ++i) {
        shown += row(d, i)->isVisible() ? 1 : 0;
        if (row(d, i)->isChecked()) checked = i;
      }
      first = row(d, 0)->text();
      ninth = row(d, 9)->text();
      d.findChild<QPushButton*>("CancelButton")->click();
    });
    QCOMPARE(shown, shownRows);
    QCOMPARE(checked, selected);
    QCOMPARE(first, QStringLiteral("Ingen utskriftsprinter"));
    if (installed >= 9) QCOMPARE(ninth, QStringLiteral("Skriver 9"));
    QVERIFY(!d.okExit);
  }

  void okTakesTheChoiceAndMakesItCurrent() {
    desktest::FakePrinters system(printers(3));
    desk::dlgPrinter d(system);
    // Starts as false so that the check after OK shows that accepting the dialog turns it on.
    d.toScreenPrint = false;
    runDialog(d, [&] {
      row(d, 3)->setChecked(true);
      d.findChild<QCheckBox*>("chkKvitteringsfil")->setChecked(true);
      d.findChild<QPushButton*>("OKButton")->click();
    });
    QVERIFY(d.okExit);
    QVERIFY(d.toPrinter);
    QCOMPARE(d.myPrinter, std::string("Skriver 3"));
    QVERIFY(d.toScreenPrint);
    QVERIFY(d.toFilePrint);
    QCOMPARE(system.currentPrinterName(), std::string("Skriver 3"));
    QVERIFY(d.isHidden());

    // Shown again: the check box follows the field, the choice is kept.
    d.toFilePrint = false;
    // The same object runs a second time. Choosing row 0 must clear both toPrinter and the name
    // left from the first run.
    runDialog(d, [&] {
      QVERIFY(!d.findChild<QCheckBox*>("chkKvitteringsfil")->isChecked());
      QVERIFY(row(d, 3)->isChecked());
      row(d, 0)->setChecked(true);
      d.findChild<QPushButton*>("OKButton")->click();
    });
    QVERIFY(d.okExit);
    QVERIFY(!d.toPrinter);
    QCOMPARE(d.myPrinter, std::string());
    QVERIFY(d.toScreenPrint);
    QVERIFY(!d.toFilePrint);
  }

  void cancelLeavesTheFields() {
    desktest::FakePrinters system(printers(2));
    desk::dlgPrinter d(system);
    d.myPrinter = "Skriver 1";
    d.toPrinter = true;
    d.toFilePrint = true;
    runDialog(d, [&] {
      row(d, 2)->setChecked(true);
      d.findChild<QCheckBox*>("chkKvitteringsfil")->setChecked(false);
      d.findChild<QPushButton*>("CancelButton")->click();
    });
    QVERIFY(!d.okExit);
    QCOMPARE(d.myPrinter, std::string("Skriver 1"));
    QVERIFY(d.toPrinter);
    QVERIFY(d.toFilePrint);
    // The row picked before Cancel must not have become the system's current printer either.
    QCOMPARE(system.currentPrinterName(), std::string("Skriver 1"));
  }

  void initWithTheStoredPrinterInstalledClosesAtOnce() {
    desktest::FakePrinters system(printers(2));
    desk::dlgPrinter d(system);
    d.myPrinter = "Skriver 2";
    d.toPrinter = true;
    d.init = true;
    QElapsedTimer timer;
    timer.start();
    // False means that the dialog was never seen open; the time check then rules out that the
    // guard ended it.
    QVERIFY(!runDialog(d, {}));
    QVERIFY(timer.elapsed() < kGuardMs);
    QVERIFY(!d.okExit);
    // The flag is used up by one activation, whether the dialog closes at once or waits for the
    // user.
    QVERIFY(!d.init);
    QVERIFY(d.isHidden());
  }

  void initWithTheStoredPrinterMissingWaitsForTheUser() {
    desktest::FakePrinters system(printers(2));
    desk::dlgPrinter d(system);
    d.myPrinter = "Skriver 7";
    d.toPrinter = true;
    d.init = true;
    // No row has the stored name, so the dialog stays open and only the click on OK ends it.
    QVERIFY(runDialog(d, [&] { d.findChild<QPushButton*>("OKButton")->click(); }));
    QVERIFY(d.okExit);
    QVERIFY(!d.init);
  }
};

QTEST_MAIN(PrinterDialogTest)
#include "printer_dialog_test.moc"
