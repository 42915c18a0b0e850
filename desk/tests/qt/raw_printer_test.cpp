// Receipt printing without a scheduler: which queues are raw, the raw
// backend's bytes and its one job per document through a recording
// stand-in for the hand-over, the routing of each queue to its backend,
// the painted backend's PDF, and the main window keeping the receipt when
// the printer fails.
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "DeskFixture.h"
#include "DeskTestApp.h"
#include "FakeSeams.h"
#include "RawPrintFakes.h"
#include "app/PrinterRouter.h"
#include "app/QtPrinterSystem.h"
#include "app/RawPrinterSystem.h"

using desk::PrinterQueue;
using desktest::FakePrinters;
using desktest::FakeQueues;
using desktest::RecordingJobSender;

Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// Kontor: painted; Kvittering: raw and the default; "Kasse/kopi": the raw
// option on an instance of a painted queue.
std::vector<PrinterQueue> shopQueues() {
  return {{"Kasse", "Kasse", false, false},
          {"Kasse/kopi", "Kasse", true, false},
          {"Kontor", "Kontor", false, false},
          {"Kvittering", "Kvittering", true, true}};
}

}  // namespace

class RawPrinterTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  void rawRule_data() {
    QTest::addColumn<QString>("makeAndModel");
    QTest::addColumn<std::optional<std::string>>("rawOption");
    QTest::addColumn<bool>("raw");
    const std::optional<std::string> none;
    QTest::newRow("no driver") << "Local Raw Printer" << none << true;
    QTest::newRow("no driver, raw option off") << "Local Raw Printer" << std::optional<std::string>("false") << true;
    QTest::newRow("a driver") << "Epson TM-T20III" << none << false;
    QTest::newRow("make and model not reported") << "" << none << false;
    QTest::newRow("only like the raw text") << "local raw printer" << none << false;
    QTest::newRow("a driver, raw option true") << "Epson TM-T20III" << std::optional<std::string>("true") << true;
    QTest::newRow("a driver, bare raw option") << "Epson TM-T20III" << std::optional<std::string>("") << true;
    QTest::newRow("raw option yes") << "Office Laser" << std::optional<std::string>("yes") << true;
    for (const char* off : {"false", "FALSE", "no", "off", "Off"})
      QTest::addRow("raw option %s", off) << "Office Laser" << std::optional<std::string>(off) << false;
  }
  void rawRule() {
    QFETCH(QString, makeAndModel);
    QFETCH(std::optional<std::string>, rawOption);
    QFETCH(bool, raw);
    const std::string mm = makeAndModel.toStdString();
    const std::optional<std::string_view> option =
        rawOption ? std::optional<std::string_view>(*rawOption) : std::optional<std::string_view>();
    QCOMPARE(desk::IsRawQueue(mm, option), raw);
  }

  // The receipt with escapes through the desk's printer system to a raw
  // queue: one job, the document name, the bytes as written by hand.
  void escapeReceiptIsOneRawJob() {
    FakeQueues queues(shopQueues());
    RecordingJobSender sender;
    FakePrinters painted({"Kasse", "Kontor"});
    desk::RawPrinterSystem raw(queues, sender);
    desk::PrinterRouter printers(queues, painted, raw);
    QVERIFY(printers.setCurrentPrinter("Kvittering"));
    for (const std::string& line : desktest::escapeReceiptLines()) QVERIFY(printers.printLine(line));
    QVERIFY(sender.jobs.empty());  // nothing leaves before the document ends
    QVERIFY(printers.endDocument());
    QCOMPARE(sender.jobs.size(), std::size_t{1});
    QCOMPARE(sender.jobs[0].queue, std::string("Kvittering"));
    QCOMPARE(sender.jobs[0].title, std::string("KaveloPAYdesk"));
    QCOMPARE(bytes(sender.jobs[0].data), bytes(desktest::escapeReceiptBytes()));
    QVERIFY(painted.documents.empty() && painted.open.empty());
    // Ending again hands nothing over.
    QVERIFY(printers.endDocument());
    QCOMPARE(sender.jobs.size(), std::size_t{1});
  }

  void routesEachQueueToItsBackend() {
    FakeQueues queues(shopQueues());
    RecordingJobSender sender;
    FakePrinters painted({"Kasse", "Kontor"});
    desk::RawPrinterSystem raw(queues, sender);
    desk::PrinterRouter printers(queues, painted, raw);

    // Listed once, in the system's order, raw and painted alike.
    QCOMPARE(printers.printerNames(),
             (std::vector<std::string>{"Kasse", "Kasse/kopi", "Kontor", "Kvittering"}));
    QCOMPARE(raw.printerNames(), (std::vector<std::string>{"Kasse/kopi", "Kvittering"}));
    // The system's default is current at first.
    QCOMPARE(printers.currentPrinterName(), std::string("Kvittering"));

    QVERIFY(printers.setCurrentPrinter("Kontor"));
    QCOMPARE(printers.currentPrinterName(), std::string("Kontor"));
    QVERIFY(printers.printLine("Kontor \xE6"));
    QVERIFY(printers.endDocument());
    QCOMPARE(painted.documents, (std::vector<std::vector<std::string>>{{"Kontor \xE6"}}));
    QCOMPARE(painted.documentPrinters, (std::vector<std::string>{"Kontor"}));

    // The instance with the raw option goes raw to its queue.
    QVERIFY(printers.setCurrentPrinter("Kasse/kopi"));
    QVERIFY(printers.printLine("kopi"));
    QVERIFY(printers.endDocument());
    QCOMPARE(sender.jobs.size(), std::size_t{1});
    QCOMPARE(sender.jobs[0].queue, std::string("Kasse"));
    QCOMPARE(bytes(sender.jobs[0].data), QByteArray("kopi\r\n"));

    // An unknown name, or one differing only in case, leaves the current
    // printer as it is.
    QVERIFY(!printers.setCurrentPrinter("kontor"));
    QVERIFY(!printers.setCurrentPrinter("Lager"));
    QCOMPARE(printers.currentPrinterName(), std::string("Kasse/kopi"));
    // A painted queue its backend does not know is not taken either.
    painted.setNames({"Kontor"});
    QVERIFY(!printers.setCurrentPrinter("Kasse"));
    QCOMPARE(printers.currentPrinterName(), std::string("Kasse/kopi"));
  }

  void noPrinterNoDocument() {
    FakeQueues queues({{"Kontor", "Kontor", false, false}});
    RecordingJobSender sender;
    FakePrinters painted({"Kontor"});
    desk::RawPrinterSystem raw(queues, sender);
    desk::PrinterRouter printers(queues, painted, raw);
    QCOMPARE(printers.currentPrinterName(), std::string());
    QVERIFY(!printers.printLine("x"));
    QVERIFY(printers.endDocument());
    QVERIFY(painted.documents.empty() && painted.open.empty());
    // The raw backend alone, with no raw queue current.
    QVERIFY(!raw.setCurrentPrinter("Kontor"));
    QVERIFY(!raw.printLine("x"));
    QVERIFY(raw.endDocument());
    QVERIFY(sender.jobs.empty());
  }

  // A queue that does not take the job: the document is reported and
  // dropped, and the next receipt carries only its own lines.
  void failedHandOverLeavesNothingBehind() {
    FakeQueues queues(shopQueues());
    RecordingJobSender sender;
    desk::RawPrinterSystem raw(queues, sender);
    QVERIFY(raw.setCurrentPrinter("Kvittering"));
    sender.failing = true;
    QVERIFY(raw.printLine("first"));
    QVERIFY(!raw.endDocument());
    sender.failing = false;
    QVERIFY(raw.printLine("second"));
    QVERIFY(raw.endDocument());
    QCOMPARE(sender.jobs.size(), std::size_t{2});
    QCOMPARE(bytes(sender.jobs[0].data), QByteArray("first\r\n"));
    QCOMPARE(bytes(sender.jobs[1].data), QByteArray("second\r\n"));
  }

  // A document stays with the queue of its first line.
  void documentKeepsItsQueue() {
    FakeQueues queues(shopQueues());
    RecordingJobSender sender;
    desk::RawPrinterSystem raw(queues, sender);
    QVERIFY(raw.setCurrentPrinter("Kvittering"));
    QVERIFY(raw.printLine("a"));
    QVERIFY(raw.setCurrentPrinter("Kasse/kopi"));
    QVERIFY(raw.printLine("b"));
    QVERIFY(raw.endDocument());
    QCOMPARE(sender.jobs.size(), std::size_t{1});
    QCOMPARE(sender.jobs[0].queue, std::string("Kvittering"));
    QCOMPARE(bytes(sender.jobs[0].data), QByteArray("a\r\nb\r\n"));
  }

  void openDocumentGoesOutAtTheEnd() {
    FakeQueues queues(shopQueues());
    RecordingJobSender sender;
    {
      desk::RawPrinterSystem raw(queues, sender);
      QVERIFY(raw.setCurrentPrinter("Kvittering"));
      QVERIFY(raw.printLine("last"));
    }
    QCOMPARE(sender.jobs.size(), std::size_t{1});
    QCOMPARE(bytes(sender.jobs[0].data), QByteArray("last\r\n"));
  }

  // The painted backend still writes its receipt as a PDF, over more than
  // one page when it is long.
  void paintedBackendWritesPdf() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("receipt.pdf"));
    {
      desk::QtPrinterSystem painted(pdf);
      for (int i = 0; i < 200; ++i) QVERIFY(painted.printLine("Linje " + std::to_string(i) + " \xE6\xF8\xE5"));
      QVERIFY(painted.endDocument());
    }
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    QVERIFY2(data.startsWith("%PDF-"), data.left(16).constData());
    QVERIFY(data.trimmed().endsWith("%%EOF"));
    // The document name as the info title, in UTF-16 with its byte order mark.
    static const char kTitle[] = "/Title (\xFE\xFF\0K\0a\0v\0e\0l\0o\0P\0A\0Y\0d\0e\0s\0k)";
    QVERIFY(data.contains(QByteArray(kTitle, sizeof kTitle - 1)));
    const qsizetype count = data.indexOf("/Count ");
    QVERIFY(count >= 0);
    int pages = 0;
    for (qsizetype i = count + 7; i < data.size() && data[i] >= '0' && data[i] <= '9'; ++i) pages = pages * 10 + (data[i] - '0');
    QVERIFY2(pages >= 2, data.mid(count, 12).constData());
  }

  // A printer that fails loses nothing: the list and the receipt log have
  // every line, and the cashier sees no extra message.
  void failingPrinterKeepsListAndLog() {
    desktest::DeskFixture f({"toScreenPrint=true", "toPrinter=true", "printer=Kvittering", "toFilePrint=true"});
    f.printers.setNames({"Kvittering"});
    f.printers.failing = true;
    f.start();
    f.control.finish(' ', ' ', 3, "KVITTERING\nBl\xC3\xA5" "b\xC3\xA6r\nTOTAL 12,50");
    f.control.deliver();
    const auto* list = f.child<QListWidget>(QStringLiteral("lstPrint"));
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
    QCOMPARE(shown, (QStringList{"KVITTERING", QString::fromUtf8("Blåbær"), "TOTAL 12,50"}));
    const QByteArray log = desktest::DeskFixture::readFile(f.path(QStringLiteral("KaveloPAY printer.log")));
    QVERIFY2(log.contains("\r\nKVITTERING\r\nBl\xE5" "b\xE6" "r\r\nTOTAL 12,50\r\n"), log.constData());
    QVERIFY(f.prompts.shown.empty());
  }
};

QTEST_MAIN(RawPrinterTest)
#include "raw_printer_test.moc"
