// Receipt printing through a real CUPS scheduler of the test's own: the
// queues as the desk lists them with their raw marks, a receipt with print
// escapes arriving on a raw queue's device byte for byte as one raw job
// named for the desk, the raw option on a queue with a driver, a queue that
// refuses jobs, a stopped queue, and no scheduler at all. Where no
// scheduler can be started here the tests are skipped; the same receipt
// check runs through a stand-in for the hand-over in raw_printer_test.
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <cups/cups.h>
#include <memory>

#include "DeskTestApp.h"
#include "PrivateScheduler.h"
#include "RawPrintFakes.h"
#include "app/CupsConnection.h"
#include "app/CupsJobSender.h"
#include "app/CupsQueues.h"
#include "app/PrinterRouter.h"
#include "app/QtPrinterSystem.h"
#include "app/RawPrinterSystem.h"

using desktest::PrivateScheduler;

namespace {

constexpr int kArrivalMs = 20000;
// Far below the client's own waits: a missing scheduler is found at once.
constexpr qint64 kNoSchedulerMs = 5000;

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

QByteArray readFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct JobSeen {
  std::string title;
  std::string format;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
};

// The queue's newest job as the scheduler reports it.
std::optional<JobSeen> newestJob(const char* queue) {
  desk::CupsConnection connection;
  if (!connection) return std::nullopt;
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(connection.get(), &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
  std::optional<JobSeen> newest;
  int newestId = 0;
  for (int i = 0; i < count; ++i) {
    if (jobs[i].id > newestId) {
      newestId = jobs[i].id;
      newest = JobSeen{jobs[i].title ? jobs[i].title : "", jobs[i].format ? jobs[i].format : "", jobs[i].state};
    }
  }
  cupsFreeJobs(count, jobs);
  return newest;
}

// The desk's printer system as main builds it.
struct DeskPrinters {
  desk::CupsQueues queues;
  desk::CupsJobSender jobs;
  desk::QtPrinterSystem painted;
  desk::RawPrinterSystem raw{queues, jobs};
  desk::PrinterRouter printers{queues, painted, raw};

  bool print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (!printers.printLine(line)) return false;
    }
    return printers.endDocument();
  }
};

}  // namespace

class CupsQueueTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    desktest::prepareApplication();
    scheduler_ = std::make_unique<PrivateScheduler>();
    notRunning_ = scheduler_->start();
    if (!notRunning_.isEmpty()) return;
    for (const QString& failure :
         {scheduler_->addRawQueue("Kvittering"), scheduler_->addDriverQueue("Kontor"),
          scheduler_->addDriverQueue("Etikett"),
          scheduler_->tool("lpoptions", {"-p", "Etikett", "-o", "raw"}),
          scheduler_->tool("lpadmin", {"-d", "Kvittering"})}) {
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
  }
  void init() {
    if (!notRunning_.isEmpty()) QSKIP(qPrintable("no private CUPS scheduler here: " + notRunning_));
  }
  void cleanupTestCase() { scheduler_.reset(); }

  void listsQueuesWithTheirMarks() {
    const std::vector<desk::PrinterQueue> queues = desk::CupsQueues().queues();
    QStringList seen;
    for (const desk::PrinterQueue& q : queues)
      seen << QStringLiteral("%1 %2 %3%4")
                  .arg(QString::fromStdString(q.name), QString::fromStdString(q.queue), q.raw ? "raw" : "painted",
                       q.isDefault ? " default" : "");
    QCOMPARE(seen, (QStringList{"Etikett Etikett raw", "Kontor Kontor painted", "Kvittering Kvittering raw default"}));

    // The painted backend knows the painted queue by the same name.
    DeskPrinters desk;
    QCOMPARE(desk.printers.printerNames(), (std::vector<std::string>{"Etikett", "Kontor", "Kvittering"}));
    QCOMPARE(desk.printers.currentPrinterName(), std::string("Kvittering"));
    QVERIFY(desk.printers.setCurrentPrinter("Kontor"));
    QCOMPARE(desk.printers.currentPrinterName(), std::string("Kontor"));
  }

  void escapeReceiptArrivesByteForByte() {
    const QString device = scheduler_->deviceFile("Kvittering");
    QFile::remove(device);
    DeskPrinters desk;  // the default queue, Kvittering, is current
    QVERIFY(desk.print(desktest::escapeReceiptLines()));
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(device), scheduler_->logTail().constData(), kArrivalMs);
    QCOMPARE(readFile(device), bytes(desktest::escapeReceiptBytes()));
    const std::optional<JobSeen> job = newestJob("Kvittering");
    QVERIFY(job);
    QCOMPARE(job->title, std::string("KaveloPAYdesk"));
    QCOMPARE(job->format, std::string(CUPS_FORMAT_RAW));
  }

  // A queue with a driver that lpoptions marks raw gets the bytes
  // unfiltered.
  void rawOptionSendsADriverQueueRaw() {
    const QString device = scheduler_->deviceFile("Etikett");
    QFile::remove(device);
    DeskPrinters desk;
    QVERIFY(desk.printers.setCurrentPrinter("Etikett"));
    QVERIFY(desk.print(desktest::escapeReceiptLines()));
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(device), scheduler_->logTail().constData(), kArrivalMs);
    QCOMPARE(readFile(device), bytes(desktest::escapeReceiptBytes()));
  }

  // A queue that refuses jobs fails the document; the next one, once the
  // queue accepts again, arrives with only its own lines.
  void refusingQueueFailsOnlyThatDocument() {
    const QString device = scheduler_->deviceFile("Kvittering");
    QFile::remove(device);
    DeskPrinters desk;
    QVERIFY(desk.printers.setCurrentPrinter("Kvittering"));
    QCOMPARE(scheduler_->tool("cupsreject", {"Kvittering"}), QString());
    QVERIFY(!desk.print({"refused"}));
    QCOMPARE(scheduler_->tool("cupsaccept", {"Kvittering"}), QString());
    QVERIFY(desk.print({"accepted \xE6"}));
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(device), scheduler_->logTail().constData(), kArrivalMs);
    QCOMPARE(readFile(device), QByteArray("accepted \xE6\r\n"));
  }

  // A stopped queue keeps the job and prints it when it is started again.
  void stoppedQueueKeepsTheJob() {
    const QString device = scheduler_->deviceFile("Kvittering");
    QFile::remove(device);
    DeskPrinters desk;
    QVERIFY(desk.printers.setCurrentPrinter("Kvittering"));
    QCOMPARE(scheduler_->tool("cupsdisable", {"Kvittering"}), QString());
    QVERIFY(desk.print(desktest::escapeReceiptLines()));
    const std::optional<JobSeen> held = newestJob("Kvittering");
    QVERIFY(held);
    QCOMPARE(held->state, IPP_JSTATE_PENDING);
    QVERIFY(!QFile::exists(device));
    QCOMPARE(scheduler_->tool("cupsenable", {"Kvittering"}), QString());
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(device), scheduler_->logTail().constData(), kArrivalMs);
    QCOMPARE(readFile(device), bytes(desktest::escapeReceiptBytes()));
  }

  // Last: without a scheduler nothing is listed and a document fails at
  // once instead of hanging the till.
  void noSchedulerFailsAtOnce() {
    DeskPrinters desk;
    QVERIFY(desk.printers.setCurrentPrinter("Kvittering"));
    QVERIFY(desk.printers.printLine("lost?"));
    scheduler_->stop();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!desk.printers.endDocument());
    QVERIFY(desk.printers.printerNames().empty());
    QVERIFY(!desk.printers.setCurrentPrinter("Kontor"));
    QVERIFY2(timer.elapsed() < kNoSchedulerMs, qPrintable(QString::number(timer.elapsed())));
  }

 private:
  std::unique_ptr<PrivateScheduler> scheduler_;
  QString notRunning_;
};

QTEST_MAIN(CupsQueueTest)
#include "cups_queue_test.moc"
