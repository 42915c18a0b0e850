// What the window does with the control's events: the status line's texts
// and colours, the receipt with its top and bottom texts on the list, the
// printer and the receipt log (bytes written by hand from the log's
// format), a printer that fails, a log folder that cannot be written, the
// reprint, and a result that cannot be read.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "DeskFixture.h"
#include "DeskTestApp.h"
#include "app/DeskText.h"
#include "app/dlgPrinter.h"

using desktest::DeskFixture;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

// The name in printer= must be among those a test passes to setNames(). Rows append their own
// settings to this list.
const QStringList kAllOutputs{"toScreenPrint=true", "toPrinter=true", "printer=Kasse", "toFilePrint=true",
                              "filePrintPath=logs"};

QStringList listed(DeskFixture& f) {
  QStringList lines;
  auto* list = f.child<QListWidget>("lstPrint");
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

// The printer is given Windows-1252 bytes, so the list's lines must be converted before
// comparison; Ø is then the single byte D8.
std::vector<std::string> cp1252(const QStringList& lines) {
  std::vector<std::string> out;
  for (const QString& l : lines) out.push_back(desk::toCp1252(l));
  return out;
}

// A purchase of 130,00 started from the window; its result comes next.
void purchase(DeskFixture& f) {
  // The total alone is enough because these tests set no cash mask; with it, a lone total would be
  // refused and no request would start.
  f.child<QLineEdit>("txtAmTotal")->setText("130");
  f.child<QPushButton>("cmdExecute")->click();
}

}  // namespace

class ResultsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  // Result and accumulator are character codes held as int. In the log's LM line both appear as
  // two hex digits, followed by the issuer: ' ' is 20, '!' is 21, '"' is 22 and '0' is 30.
  void theReceiptGoesToTheListThePrinterAndTheLog_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("accumulator");
    QTest::addColumn<int>("issuer");
    QTest::addColumn<QByteArray>("normal");     // UTF-8 from the control
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("lmData");
    QTest::addColumn<QStringList>("lines");     // list and printer
    QTest::addColumn<QByteArray>("log");        // the entry, Windows-1252
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");

    const QStringList texts{"toppTekst=Butikken AS", "bunnTekst=Takk for handelen"};
    const QStringList deskHeader = kAllOutputs + texts + QStringList{"terminalHeader=false"};
    const QColor green(0, 192, 0), yellow(255, 255, 0), red(255, 0, 0), blue(0, 0, 255);
    const QColor black(0, 0, 0), white(255, 255, 255);
    // The bottom text comes right after the receipt on the list, but after the LM lines in the
    // log. Ø changes from the bytes C3 98 to D8. The two leading blanks of the local-mode data are
    // kept, which gives three blanks after the colon.
    QTest::newRow("approved, top text from the desk")
        << deskHeader << int{' '} << int{' '} << 1 << QByteArray("BAX: 1\nBEL\xC3\x98P=130,00") << QByteArray()
        << QByteArray("  01******1234") << QStringList{"Butikken AS", "BAX: 1", u8("BELØP=130,00"), "Takk for handelen"}
        << QByteArray("====================\r\n\r\nButikken AS\r\nBAX: 1\r\nBEL\xD8P=130,00\r\nTrans.type: 48\r\n"
                      "LM: 2020 1\r\nLM data:   01******1234\r\nTakk for handelen\r\n")
        << green << black;
    // Without terminalHeader=false the desk's toppTekst is not added, but its bunnTekst still is.
    // The line break at the end of the receipt gives an empty line of its own.
    QTest::newRow("approved, top text from the terminal")
        << (kAllOutputs + texts) << int{' '} << int{' '} << 1 << QByteArray("BAX: 1\n") << QByteArray()
        << QByteArray() << QStringList{"BAX: 1", "", "Takk for handelen"}
        << QByteArray("====================\r\n\r\nBAX: 1\r\n\r\nTrans.type: 48\r\nLM: 2020 1\r\nLM data: \r\n"
                      "Takk for handelen\r\n")
        << green << black;
    // '!' and '0' give 2130, followed by issuer 0. The texts are configured here too, so their
    // absence is due to the refusal.
    QTest::newRow("refused: no top or bottom text")
        << deskHeader << int{'!'} << int{'0'} << 0 << QByteArray("AVVIST") << QByteArray() << QByteArray("!0")
        << QStringList{"AVVIST"}
        << QByteArray("====================\r\n\r\nAVVIST\r\nTrans.type: 48\r\nLM: 2130 0\r\nLM data: !0\r\n") << red
        << white;
    // Accumulator '"' gives 2022 and turns the line yellow, but the result still counts as
    // approved, so both texts are printed.
    QTest::newRow("approved offline: yellow, with texts")
        << deskHeader << int{' '} << int{'"'} << 2 << QByteArray("OFFLINE") << QByteArray() << QByteArray()
        << QStringList{"Butikken AS", "OFFLINE", "Takk for handelen"}
        << QByteArray("====================\r\n\r\nButikken AS\r\nOFFLINE\r\nTrans.type: 48\r\nLM: 2022 2\r\n"
                      "LM data: \r\nTakk for handelen\r\n")
        << yellow << black;
    // The signature text holds its own tear line. The top text is repeated after it, while the
    // bottom text closes only the first receipt; in the log, too, it stands before the tear line
    // and not after the LM lines. Here the line break after KUNDE gives no empty line.
    QTest::newRow("tear line between the two receipts")
        << deskHeader << int{' '} << int{' '} << 3 << QByteArray("KUNDE\n") << QByteArray("...RIV HER...\nSIGN")
        << QByteArray()
        << QStringList{"Butikken AS", "KUNDE", "Takk for handelen", "", "...RIV HER...", "", "Butikken AS", "SIGN"}
        << QByteArray("====================\r\n\r\nButikken AS\r\nKUNDE\r\nTakk for handelen\r\n\r\n...RIV HER...\r\n"
                      "\r\nButikken AS\r\nSIGN\r\nTrans.type: 48\r\nLM: 2020 3\r\nLM data: \r\n")
        << green << black;
    // The escape takes exactly two hex digits: \x41 is A, and BC stays plain text although B and C
    // are hex digits too. The list shows ABC, while the log drops the escaped character and keeps
    // BC.
    QTest::newRow("escapes: the character on screen, nothing in the log")
        << (kAllOutputs + QStringList{"terminalHeader=false", "toppTekst=\\x41BC"}) << int{' '} << int{' '} << 1
        << QByteArray("X") << QByteArray() << QByteArray() << QStringList{"ABC", "X"}
        << QByteArray("====================\r\n\r\nBC\r\nX\r\nTrans.type: 48\r\nLM: 2020 1\r\nLM data: \r\n") << green
        << black;
  }

  void theReceiptGoesToTheListThePrinterAndTheLog() {
    QFETCH(QStringList, settings);
    QFETCH(int, result);
    QFETCH(int, accumulator);
    QFETCH(int, issuer);
    QFETCH(QByteArray, normal);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, lmData);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, log);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    DeskFixture f(settings);
    f.printers.setNames({"Kasse"});
    f.start();
    const QString logFile = f.path("logs/KaveloPAY printer.log");
    // Start-up has already written an entry, and the log is compared as a whole, so the old file
    // must go. The printed documents are cleared for the same reason.
    QFile::remove(logFile);
    f.printers.documents.clear();
    purchase(f);
    // The terminal's text arrives before the result and must survive it; the result then changes
    // only the colours, even when the purchase is refused.
    f.control.fireStatus("Godkjent");
    f.control.deliver();
    QCOMPARE(f.child<QLineEdit>("txtDisplayText")->text(), QStringLiteral("Godkjent"));
    f.control.finish(static_cast<std::int16_t>(result), static_cast<std::int16_t>(accumulator),
                     static_cast<std::int16_t>(issuer), normal.toStdString(), signature.toStdString(),
                     lmData.toStdString());
    f.control.deliver();

    QCOMPARE(listed(f), lines);
    // A receipt and its signature part form one document, with the tear line inside it.
    QCOMPARE(f.printers.documents.size(), std::size_t{1});
    QCOMPARE(f.printers.documents[0], cp1252(lines));
    // Compared byte for byte, including the CR LF line ends and the separator that opens an entry.
    QCOMPARE(DeskFixture::readFile(logFile), log);
    auto* status = f.child<QLineEdit>("txtDisplayText");
    QCOMPARE(status->text(), QStringLiteral("Godkjent"));
    QCOMPARE(status->palette().color(QPalette::Base), background);
    QCOMPARE(status->palette().color(QPalette::Text), text);
    // The list had the focus for the receipt; the idle window gives it on.
    QVERIFY(f.child<QLineEdit>("txtAmTotal")->hasFocus());
    QVERIFY(f.child<QPushButton>("cmdExecute")->isEnabled());
    // The texts were taken from the control once; the local-mode data is
    // read for the log only.
    QCOMPARE(f.control.count(kp::DISPID_printNormal), 1);
    QCOMPARE(f.control.count(kp::DISPID_localModeData), 1);
  }

  void statusLineTexts_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("accumulator");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QColor>("background");
    // The waiting text would be wrong once the result is in, so it is replaced whatever the
    // outcome; only the red background tells that the purchase was refused.
    QTest::newRow("'Vennligst vent' becomes OK even when refused")
        << "Vennligst vent" << int{'!'} << int{'0'} << "*** OK ***" << QColor(255, 0, 0);
    // ' ' with accumulator '0' gives blue, where ' ' with ' ' gives green.
    QTest::newRow("a plain OK keeps the terminal's text") << "Kort godtatt" << int{' '} << int{'0'} << "Kort godtatt"
                                                          << QColor(0, 0, 255);
    QTest::newRow("a plain OK on an empty line") << "" << int{' '} << int{'0'} << "*** OK ***" << QColor(0, 0, 255);
    // Unlike a plain OK, this result leaves an empty line empty.
    QTest::newRow("an additional authorisation with no amount: yellow")
        << "" << int{'"'} << int{'0'} << "" << QColor(255, 255, 0);
  }

  void statusLineTexts() {
    QFETCH(QString, before);
    QFETCH(int, result);
    QFETCH(int, accumulator);
    QFETCH(QString, after);
    QFETCH(QColor, background);
    DeskFixture f;
    f.start();
    purchase(f);
    // No event is needed for an empty start: sending the request has already cleared the line.
    if (!before.isEmpty()) {
      f.control.fireStatus(desk::toCp1252(before));
      f.control.deliver();
    }
    f.control.finish(static_cast<std::int16_t>(result), static_cast<std::int16_t>(accumulator), 0, "");
    f.control.deliver();
    QCOMPARE(f.child<QLineEdit>("txtDisplayText")->text(), after);
    QCOMPARE(f.child<QLineEdit>("txtDisplayText")->palette().color(QPalette::Base), background);
  }

  void aStatusEventWithoutTextEmptiesTheLine() {
    DeskFixture f;
    f.start();
    purchase(f);
    f.control.fireStatus(u8("Sett inn kort").toStdString());
    f.control.deliver();
    QCOMPARE(f.child<QLineEdit>("txtDisplayText")->text(), QStringLiteral("Sett inn kort"));
    f.control.fireStatus("");
    f.control.deliver();
    QCOMPARE(f.child<QLineEdit>("txtDisplayText")->text(), QString());
    // The line must be emptied but not hidden; a reprint is what hides it.
    QVERIFY(f.child<QLineEdit>("txtDisplayText")->isVisible());
  }

  void aFailingPrinterLosesNoLineOnTheListOrInTheLog() {
    DeskFixture f(kAllOutputs + QStringList{"terminalHeader=false", "toppTekst=TOPP"});
    f.printers.setNames({"Kasse"});
    f.start();
    QFile::remove(f.path("logs/KaveloPAY printer.log"));
    // Switched on after start-up, so the failure strikes this receipt and not the start-up test.
    f.printers.failing = true;
    purchase(f);
    f.control.finish(' ', ' ', 1, "A\nB");
    f.control.deliver();
    QCOMPARE(listed(f), (QStringList{"TOPP", "A", "B"}));
    // The entry is complete, with the LM lines, so writing the log does not depend on the printing
    // before it.
    QCOMPARE(DeskFixture::readFile(f.path("logs/KaveloPAY printer.log")),
             QByteArray("====================\r\n\r\nTOPP\r\nA\r\nB\r\nTrans.type: 48\r\nLM: 2020 1\r\nLM data: \r\n"));
    QVERIFY(f.child<QPushButton>("cmdExecute")->isEnabled());
    // A printer failure during a purchase must not open a message that someone has to answer.
    QVERIFY(f.prompts.shown.empty());
  }

  void aLogThatCannotBeWrittenIsToldAtEachEntryAndTriedAgain() {
    QStringList settings = kAllOutputs;
    settings.replaceInStrings("filePrintPath=logs", "filePrintPath=blocked");
    DeskFixture f(settings);
    QFile blocker(f.path("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    f.printers.setNames({"Kasse"});
    const QString told = QStringLiteral(
        "Kvitteringsloggen blocked/KaveloPAY printer.log kan ikke skrives (en del av stien er ikke en mappe).");
    QVERIFY(f.load());
    // The start-up test's result finds the folder unusable already.
    f.control.finish(' ', '0', 0, "");
    f.control.deliver();
    QCOMPARE(f.prompts.texts(), QStringList{told});
    f.control.clearCalls();
    QVERIFY(f.window().toFilePrint());
    f.prompts.shown.clear();
    // The box comes when the receipt is out and the window idle again.
    bool outWhenTold = false;
    f.prompts.whileOpen = [&](const QString&) {
      outWhenTold = listed(f) == QStringList{"A", "B"} && !f.printers.documents.empty() &&
                    f.printers.documents.back() == std::vector<std::string>{"A", "B"} &&
                    f.child<QPushButton>("cmdExecute")->isEnabled();
    };
    purchase(f);
    f.control.finish(' ', ' ', 1, "A\nB");
    f.control.deliver();
    QCOMPARE(f.prompts.texts(), QStringList{told});
    QVERIFY(outWhenTold);
    // The setting itself stays on.
    QVERIFY(f.settings().toFilePrint());

    // The cause gone, the next entry is written whole and nothing is told.
    f.prompts.shown.clear();
    QVERIFY(QFile::remove(f.path("blocked")));
    QVERIFY(QDir().mkdir(f.path("blocked")));
    purchase(f);
    f.control.finish(' ', ' ', 1, "C");
    f.control.deliver();
    QVERIFY(f.prompts.shown.empty());
    QCOMPARE(DeskFixture::readFile(f.path("blocked/KaveloPAY printer.log")),
             QByteArray("====================\r\n\r\nC\r\nTrans.type: 48\r\nLM: 2020 1\r\nLM data: \r\n"));
  }

  void aResultThatCannotBeReadIsToldAndTheWindowGoesIdle() {
    DeskFixture f;
    f.start();
    purchase(f);
    // Set after the purchase has started, so the request succeeds and only reading the result
    // fails.
    f.control.invokeFailure = kp::E_UNEXPECTED;
    f.control.fireReturn();
    f.control.deliver();
    // Put back at once, so that later calls on the control are answered normally.
    f.control.invokeFailure = kp::S_OK;
    QCOMPARE(f.prompts.texts(),
             QStringList{"Feil ved lesing av resultatet fra betalingskontrollen (0x8000ffff)\r\n\r\n"});
    // The purchase had locked the window; without this release no new request could be started.
    QVERIFY(f.child<QPushButton>("cmdExecute")->isEnabled());
  }

  void reprintWithAnEmptyList() {
    DeskFixture f;
    f.start();
    // Removes whatever start-up put on the list.
    f.child<QListWidget>("lstPrint")->clear();
    f.child<QAction>("ReprintReceipt")->trigger();
    QCOMPARE(f.child<QLineEdit>("txtDisplayText")->text(), u8("Ingenting å skrive ut "));
    QVERIFY(f.prompts.shown.empty());
    // The empty list is noticed before the pause that comes ahead of printing.
    QVERIFY(f.pauses.empty());
    QVERIFY(f.printers.documents.empty());
  }

  void reprintOnTheChosenPrinter() {
    DeskFixture f({"toScreenPrint=true", "toPrinter=true", "printer=Kasse 2", "terminalHeader=false",
                   "toppTekst=\\x1B!"});
    // Two printers, with the second one chosen, so that simply taking the first would be noticed.
    f.printers.setNames({"Kasse 1", "Kasse 2"});
    f.start();
    purchase(f);
    f.control.finish(' ', ' ', 1, "A\nB");
    f.control.deliver();
    // The purchase has printed its receipt too; after this only the reprint is counted.
    f.printers.documents.clear();
    f.printers.documentPrinters.clear();
    f.child<QAction>("ReprintReceipt")->trigger();
    QCOMPARE(f.pauses, std::vector<int>{500});
    // Printed as the list holds it: the escape already turned into ESC.
    QCOMPARE(f.printers.documents, (std::vector<std::vector<std::string>>{{"\x1B!", "A", "B"}}));
    QCOMPARE(f.printers.documentPrinters, std::vector<std::string>{"Kasse 2"});
    QVERIFY(f.child<QLineEdit>("txtDisplayText")->isHidden());
    QVERIFY(f.prompts.shown.empty());
  }

  // Row 0 of the dialog means no printer and row 1 is Kasse, the one name installed. When the
  // question is cancelled the dialog does not open, so the row value is not used.
  void reprintWithoutAPrinter_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("row");  // -1: the dialog is cancelled
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("documents");
    const QString first = u8("Velg kvitteringsskriver først!");
    QTest::newRow("the question cancelled") << false << 0 << QStringList{first} << 0;
    QTest::newRow("the dialog cancelled") << true << -1 << QStringList{first} << 0;
    QTest::newRow("no printer chosen") << true << 0
                                       << QStringList{first, QStringLiteral("Ingen skriver valgt, ingen utskrift !")} << 0;
    QTest::newRow("a printer chosen") << true << 1 << QStringList{first} << 1;
  }

  void reprintWithoutAPrinter() {
    QFETCH(bool, answer);
    QFETCH(int, row);
    QFETCH(QStringList, texts);
    QFETCH(int, documents);
    DeskFixture f;
    f.printers.setNames({"Kasse"});
    f.start();
    f.child<QListWidget>("lstPrint")->addItem("A");
    f.prompts.answers = {answer};
    // Queued before trigger(), because the dialog keeps control until it is closed; the timer then
    // fires inside it and presses its buttons. With the window as context, the callback is dropped
    // if the window is destroyed before the timer fires.
    QTimer::singleShot(0, &f.window(), [&] {
      auto* dialog = f.window().findChild<desk::dlgPrinter*>("dlgPrinter");
      // Covers the row where the question was cancelled and there is no dialog to answer.
      if (dialog == nullptr || !dialog->isVisible()) return;
      if (row < 0) {
        dialog->findChild<QPushButton*>("CancelButton")->click();
        return;
      }
      dialog->findChild<QRadioButton*>(QStringLiteral("optPrinter%1").arg(row))->setChecked(true);
      dialog->findChild<QPushButton*>("OKButton")->click();
    });
    f.child<QAction>("ReprintReceipt")->trigger();
    QCOMPARE(f.prompts.texts(), texts);
    // The first prompt is a question with a way out, unlike the refusals of an entry, which can
    // only be confirmed.
    QVERIFY(f.prompts.shown.front().okCancel);
    QCOMPARE(static_cast<int>(f.printers.documents.size()), documents);
    // back() must not be called on an empty list, so the name is checked only when something was
    // printed.
    if (documents > 0) QCOMPARE(f.printers.documentPrinters.back(), std::string("Kasse"));
  }
};

QTEST_MAIN(ResultsTest)
#include "results_test.moc"
