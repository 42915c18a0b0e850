// The real main window with the real KaveloPAY library, created by its
// ProgID from a private registry where KaveloPAYregsvr registered it, via
// ethernet against the terminal simulator on loopback, whose operator a
// script plays: the start-up communication test, a purchase approved with
// PIN with its receipt on the list and in the receipt log, a refused
// purchase, a cancel through "Avbryt". The simulator runs on this thread's
// event loop; the control hands its events to it as well. Message boxes and
// printers are the fakes (nothing here may wait for a person).
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "DeskTestApp.h"
#include "FakeSeams.h"
#include "FreePort.h"
#include "app/ControlStart.h"
#include "app/DeskText.h"
#include "app/SimServer.h"
#include "app/frmMain.h"
#include "core/clsIniFile.h"
#include "core/clsRegistry.h"

namespace {

// One step of the dialogue: the simulator's pauses stay well below this.
constexpr int kStepMs = 15000;

// For literals with letters such as Ø, which the widgets hold as Unicode.
QString u8(const char* text) { return QString::fromUtf8(text); }

// A file that cannot be opened reads as empty, so a missing log shows up as a failed comparison.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class DeskEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  // The order matters. The environment is set before the registration tool runs, as a child
  // process inherits it, and both INI files are complete before the control and the window are
  // made.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    const QString registry = dir_->filePath("registry");
    const QString home = dir_->filePath("home");
    const QString run = dir_->filePath("run");
    for (const QString& d : {registry, home, run}) QVERIFY(QDir().mkpath(d));
    ::setenv("KAVELO_REGISTRY_DIR", registry.toLocal8Bit().constData(), 1);
    ::setenv("KaveloPayocx", home.toLocal8Bit().constData(), 1);

    // Registered as an installer would, for this registry only.
    QCOMPARE(QProcess::execute(QStringLiteral(KP_REGSVR_FILE), {"/s", QStringLiteral(KP_LIBRARY_FILE)}), 0);

    server_ = simtest::startOnFreePort(dir_->path().toStdString(), port_);
    QVERIFY(server_ != nullptr);
    QFile ini(home + "/KaveloPAY.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[CONFIG]\r\nIpProt=1\r\nComPort=127.0.0.1:%1\r\nLoglevel=1\r\nBAX=123456\r\n"
                             "TermId=11111111\r\n")
                  .arg(port_)
                  .toLatin1());
    // Closing flushes the text, so that a later reader finds the whole file.
    ini.close();

    // The current directory belongs to the whole process, so the old one is kept for cleanup. The
    // relative filePrintPath below is expected to end up under run, where receiptLog_ looks.
    oldCwd_ = QDir::currentPath();
    QDir::setCurrent(run);
    QFile deskIni(run + "/KaveloPAYdesk.ini");
    QVERIFY(deskIni.open(QIODevice::WriteOnly));
    deskIni.write("[CONFIG]\r\ntoScreenPrint=true\r\ntoPrinter=true\r\nprinter=Kasse\r\ntoFilePrint=true\r\n"
                  "filePrintPath=receipts\r\nterminalHeader=false\r\ntoppTekst=Butikken AS\r\n"
                  "bunnTekst=Takk for handelen\r\n");
    deskIni.close();
    receiptLog_ = run + "/receipts/KaveloPAY printer.log";

    // On failure client is null and failure holds the text for the cashier, which is printed here.
    desk::ControlStart start = desk::CreateKaveloPayControl();
    QVERIFY2(start.client != nullptr, qPrintable(start.failure));
    client_ = std::move(start.client);
    // The settings are built on the INI object, so it must outlive them; cleanup resets them in
    // the opposite order.
    ini_ = std::make_unique<desk::clsIniFile>();
    settings_ = std::make_unique<desk::clsRegistry>(*ini_);
    // Must match printer=Kasse in the INI file, and is set before Form_Load runs.
    printers_.setNames({"Kasse"});
    window_ = std::make_unique<desk::frmMain>(
        desk::DeskServices{*client_, *settings_, prompts_, printers_, help_, [](int) {}});
    QVERIFY(window_->Form_Load());
    // The start-up communication test, answered by the simulator itself.
    QTRY_VERIFY_WITH_TIMEOUT(idle() && !window_->firstResult(), kStepMs);
    // Being idle is not enough: the simulator must have seen the terminal identified and dropped
    // the connection, or the first purchase would meet a leftover one.
    QVERIFY(sim().identSeen());
    expectDropped();
  }

  // Takes things down from the user inwards: window, control, settings, simulator, and the
  // directory that holds their files. The null checks skip what init did not get to make.
  void cleanup() {
    // Printed only for a failed test, and first, while the server and its log file still exist.
    if (QTest::currentTestFailed() && server_)
      qWarning().noquote() << "simulator log:\n"
                           << QString::fromLatin1(readFile(QString::fromStdString(server_->logFile().path())));
    if (window_) {
      window_->close();
      window_.reset();
    }
    // Released after the window is gone, so no event reaches a destroyed window.
    if (client_) {
      client_->release();
      client_.reset();
    }
    // Lets events that are still posted run while the settings and the simulator exist.
    QCoreApplication::processEvents();
    settings_.reset();
    ini_.reset();
    server_.reset();
    // Leaves the temporary directory before it is deleted.
    if (!oldCwd_.isEmpty()) QDir::setCurrent(oldCwd_);
    ::unsetenv("KaveloPayocx");
    ::unsetenv("KAVELO_REGISTRY_DIR");
    dir_.reset();
  }

  // What a cashier is told when the control cannot be made: not
  // registered, or registered but its file gone or cut short.
  void aControlThatCannotBeCreatedIsExplained() {
    const QString registerHint = QStringLiteral("KaveloPAYregsvr path/to/libKaveloPAY.so");
    const QString copy = dir_->filePath("libKaveloPAY-copy.so");
    QVERIFY(QFile::copy(QStringLiteral(KP_LIBRARY_FILE), copy));
    QCOMPARE(QProcess::execute(QStringLiteral(KP_REGSVR_FILE), {"/s", copy}), 0);
    QVERIFY(QFile::remove(copy));
    desk::ControlStart gone = desk::CreateKaveloPayControl();
    QVERIFY(!gone.client);
    QVERIFY2(gone.failure.contains("Biblioteket kunne ikke lastes: ") && gone.failure.contains("libKaveloPAY-copy.so"),
             qPrintable(gone.failure));
    QVERIFY(gone.failure.contains(registerHint));

    // A half-finished update: the file cut short is refused, not loaded.
    QFile library(QStringLiteral(KP_LIBRARY_FILE));
    QVERIFY(library.open(QIODevice::ReadOnly));
    QFile cut(copy);
    QVERIFY(cut.open(QIODevice::WriteOnly));
    QCOMPARE(cut.write(library.read(8192)), qint64{8192});
    cut.close();
    desk::ControlStart damaged = desk::CreateKaveloPayControl();
    QVERIFY(!damaged.client);
    QVERIFY2(damaged.failure.startsWith("Betalingskontrollen KaveloPay.KaveloPayApi kunne ikke opprettes (feil 0x800700c1).\r\n"
                                        "Biblioteket kunne ikke lastes: ") &&
                 damaged.failure.contains("libKaveloPAY-copy.so: cut short: 8192 bytes"),
             qPrintable(damaged.failure));
    QVERIFY(damaged.failure.contains(registerHint));

    QCOMPARE(QProcess::execute(QStringLiteral(KP_REGSVR_FILE), {"/u", "/s", QStringLiteral(KP_LIBRARY_FILE)}), 0);
    desk::ControlStart missing = desk::CreateKaveloPayControl();
    QVERIFY(!missing.client);
    QVERIFY2(missing.failure.startsWith("Betalingskontrollen KaveloPay.KaveloPayApi kunne ikke opprettes (feil 0x800401f3).\r\n"
                                        "KaveloPay.KaveloPayApi er ikke registrert."),
             qPrintable(missing.failure));
    QVERIFY(missing.failure.contains(registerHint));
  }

  void theStartUpCommunicationTestIsSilent() {
    auto* status = child<QLineEdit>("txtDisplayText");
    QCOMPARE(status->text(), QString());
    // This colour stands for neither outcome: an approved purchase turns the field green and a
    // refused or cancelled one red.
    QCOMPARE(status->palette().color(QPalette::Base), QColor(244, 190, 56));
    QVERIFY(prompts_.shown.empty());
    // Its empty receipt is one empty line, in the log too, with no texts.
    QCOMPARE(listed(), QStringList{""});
    // The log is new for each test, so this entry is at its very start. It has no Trans.type line,
    // unlike the purchases below.
    const QByteArray log = readFile(receiptLog_);
    QVERIFY2(log.startsWith("====================\r\n\r\n\r\n\r\nLM: 2030 0\r\nLM data:  0\r\n"), log.constData());
  }

  // The window is driven up to the operator's choice, the simulator answers with PIN, and an idle
  // window marks the end of the transaction.
  void aPurchaseApprovedWithPin() {
    startPurchase("125");
    answer([](sim::Simulator& s) { s.optPinOk_Click(); });
    QTRY_VERIFY_WITH_TIMEOUT(idle(), kStepMs);
    const QStringList lines = listed();
    // The shop's own texts frame the list only on an approved receipt; the refused purchase checks
    // that they are absent.
    QCOMPARE(lines.front(), QStringLiteral("Butikken AS"));
    QCOMPARE(lines.back(), QStringLiteral("Takk for handelen"));
    QVERIFY2(lines.contains(u8("BELØP=        125,00")), qPrintable(lines.join('|')));
    QVERIFY(lines.contains("bankaxept"));
    QCOMPARE(child<QLineEdit>("txtDisplayText")->palette().color(QPalette::Base), QColor(0, 192, 0));
    // Start-up has printed a document as well, so the newest one is taken; it must have as many
    // lines as the list.
    QCOMPARE(printers_.documents.back().size(), static_cast<std::size_t>(lines.size()));
    const QByteArray log = readFile(receiptLog_);
    // The start-up entry comes first in the log, so the search runs from the end to find this
    // purchase's heading.
    const qsizetype entry = log.lastIndexOf("====================");
    const QByteArray last = log.mid(entry);
    QVERIFY2(last.startsWith("====================\r\n\r\nButikken AS\r\nBAX: "), last.constData());
    // The log is in Windows-1252, so Ø is the one byte D8 here although the list above holds it as
    // Unicode.
    QVERIFY2(last.contains("BEL\xD8P=        125,00\r\nTrans.type: 48\r\nLM: 2020 1\r\nLM data: "), last.constData());
    QVERIFY2(last.endsWith("\r\nTakk for handelen\r\n"), last.constData());
    expectDropped();
  }

  void aRefusedPurchase() {
    startPurchase("50");
    answer([](sim::Simulator& s) { s.optDenied_Click(); });
    QTRY_VERIFY_WITH_TIMEOUT(idle(), kStepMs);
    const QStringList lines = listed();
    QVERIFY2(lines.contains("UGYLDIG TJENESTE"), qPrintable(lines.join('|')));
    QVERIFY(!lines.contains("Butikken AS"));
    QCOMPARE(child<QLineEdit>("txtDisplayText")->palette().color(QPalette::Base), QColor(255, 0, 0));
    const QByteArray log = readFile(receiptLog_);
    // Only the newest entry is searched, so that an earlier one cannot satisfy the check.
    QVERIFY2(log.mid(log.lastIndexOf("====================")).contains("Trans.type: 48\r\nLM: 2130 0\r\nLM data: !0\r\n"),
             log.constData());
    expectDropped();
  }

  // No operator answer is given: the purchase is left waiting and the button alone has to end it.
  void aCancelThroughAvbryt() {
    startPurchase("50");
    auto* cancel = child<QPushButton>("cmdCancel");
    QVERIFY(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The button goes at once on the click, before the result has come back, so it cannot be
    // pressed twice.
    QVERIFY(!cancel->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(idle(), kStepMs);
    const QStringList lines = listed();
    QVERIFY2(lines.contains("AVBRUTT AV") && lines.contains(u8("OPERATØR")), qPrintable(lines.join('|')));
    QCOMPARE(child<QLineEdit>("txtDisplayText")->palette().color(QPalette::Base), QColor(255, 0, 0));
    expectDropped();
  }

 private:
  // Const, for reading only; the tests change the simulator through answer.
  const sim::Simulator& sim() const { return server_->session(); }

  // Looks widgets up by object name on each use. A missing one ends the run, because QVERIFY
  // cannot leave a function that returns a value.
  template <typename T>
  T* child(const char* name) const {
    T* widget = window_->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no child %s", name);
    return widget;
  }

  // Both the button and the amount field must be enabled, so a half-restored window does not count
  // as finished.
  bool idle() const {
    return child<QPushButton>("cmdExecute")->isEnabled() && child<QLineEdit>("txtAmTotal")->isEnabled();
  }

  QStringList listed() const {
    QStringList lines;
    auto* list = child<QListWidget>("lstPrint");
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
  }

  // The simulator ends the connection after the result's acknowledgement
  // and listens again.
  void expectDropped() {
    QTRY_VERIFY_WITH_TIMEOUT(sim().socketState() == sim::SocketState::Listening && sim().scriptState() == 0,
                             kStepMs);
  }

  // Typed and started as a cashier does; the simulator then waits for its
  // operator with the card answers offered.
  void startPurchase(const char* total) {
    // total is typed in whole kroner and reaches the simulator in øre: "125" must arrive as 12500.
    QVERIFY(idle());
    auto* box = child<QLineEdit>("txtAmTotal");
    // The keys are sent to the window, which passes them to the focused widget.
    box->setFocus();
    desktest::typeKeys(window_->windowHandle(), QString::fromLatin1(total));
    QTest::keyClick(window_->windowHandle(), Qt::Key_Return);
    QVERIFY(!idle());
    // scriptState() is 0 at rest too, so it proves nothing alone; the request kind and the enabled
    // PIN answer show that this purchase has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(sim().scriptState() == 0 && sim().requestKind() == 2 && sim().panel().cmdSendMsgEnabled &&
                                 sim().panel().enabled(sim::Option::PinOk),
                             kStepMs);
    QCOMPARE(sim().amount(), QString::fromLatin1(total).toInt() * 100);
  }

  // Selecting an option sends nothing; the send button does, and both happen in one run on the
  // server.
  void answer(const std::function<void(sim::Simulator&)>& choose) {
    server_->run([&choose](sim::Simulator& s) {
      choose(s);
      s.cmdSendMsg_Click();
    });
  }

  std::unique_ptr<QTemporaryDir> dir_;
  QString oldCwd_;
  QString receiptLog_;
  quint16 port_ = 0;
  std::unique_ptr<sim::SimServer> server_;
  std::unique_ptr<desk::KaveloPayClient> client_;
  std::unique_ptr<desk::clsIniFile> ini_;
  std::unique_ptr<desk::clsRegistry> settings_;
  // The fakes live through all the tests and keep what they have collected, which is why a test
  // reads documents.back().
  desktest::FakePrompts prompts_;
  desktest::FakePrinters printers_;
  desktest::FakeHelp help_;
  // Declared last, so that it is destroyed before the objects it was given even when cleanup has
  // not run.
  std::unique_ptr<desk::frmMain> window_;
};

QTEST_MAIN(DeskEndToEndTest)
#include "desk_e2e_test.moc"
