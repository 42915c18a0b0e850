// Receipt printing without a scheduler: which queues are raw, the raw
// backend's bytes and its one job per document through a recording
// stand-in for the hand-over, and the routing of each queue to its backend.
#include <QElapsedTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <optional>

#include "DeskTestApp.h"
#include "FakeSeams.h"
#include "RawPrintFakes.h"
#include "app/CupsJobSender.h"
#include "app/PrinterRouter.h"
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

  // A scheduler that takes the connection and then never answers: the
  // whole hand-over gives up at its limit, its steps do not add up waits.
  void aSilentSchedulerCostsNoMoreThanTheLimit() {
    // Listening without ever accepting: the kernel completes the connection.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(silent >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(silent, reinterpret_cast<sockaddr*>(&address), length) == 0);
    QVERIFY(::listen(silent, 4) == 0);
    QVERIFY(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    const QByteArray server = "127.0.0.1:" + QByteArray::number(ntohs(address.sin_port));
    cupsSetServer(server.constData());
    constexpr std::chrono::milliseconds kLimit{1500};
    desk::CupsJobSender sender(kLimit);
    QElapsedTimer timer;
    timer.start();
    const bool sent = sender.send("Kvittering", "KaveloPAYdesk", "lost\r\n");
    const qint64 took = timer.elapsed();
    cupsSetServer(nullptr);
    ::close(silent);
    QVERIFY(!sent);
    QVERIFY2(took >= kLimit.count() - 100, qPrintable(QString::number(took)));
    // The connection's own wait comes before the limit starts.
    QVERIFY2(took < desk::kCupsConnectMs + kLimit.count() + 1000, qPrintable(QString::number(took)));
  }
};

QTEST_MAIN(RawPrinterTest)
#include "raw_printer_test.moc"
