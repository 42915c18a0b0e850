// The till started as a user starts it, from this build: scripts/start-till.sh
// (what scripts/run.sh runs after its build) with a registry, a run folder
// and a loopback port of the test's own. Without a display the scripts say
// so in one line. On an X server both windows come up, the desk's start-up
// communication test reaches the simulator and ends with the idle window,
// closing the desk stops the simulator, and a second run reuses what the
// first made. The desk's state is read from what the programs write: the
// simulator's log, the library's log and the desk's receipt log, whose
// entry for the start-up test is written by the result handler that then
// leaves the window idle (a plain OK of that test keeps the status line
// empty).
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <unistd.h>

#include "FreePort.h"
#include "XWindows.h"

namespace {

// Start-up of both programs and the communication test; closing.
constexpr int kStartMs = 30000;
constexpr int kEndMs = 15000;
constexpr const char* kSimulatorTitle = "KaveloPAY terminal simulator";
// The desk's title goes on with the version numbers.
constexpr const char* kDeskTitle = "KaveloPAYdesk  v.";
constexpr const char* kHelpTitle = "KaveloPAYdesk - Hjelp";
constexpr xcb_keysym_t kKeyF1 = 0xffbe;
constexpr xcb_keysym_t kKeyQ = 0x0071;
constexpr const char* kNeedsDisplay = "KaveloPAY: the simulator's and the desk's windows need a display (";
// What to run instead (with "./scripts/install-deps.sh && " in front while
// xvfb-run is not installed).
constexpr const char* kHowWithout = "; to run them on a virtual one: ";
constexpr const char* kVirtualRun = "xvfb-run -a ./scripts/run.sh\n";

// Right of the desk's window on the test's screen.
constexpr int kSimulatorLeft = 640;

// The start-up communication test in the simulator's log: the request, the
// result, and the control's acknowledgement of it.
const QByteArray kTestRequest = "Mottatt: <0>7ECRaKaveloPAY";
const QByteArray kTestResult = "Sendt: <0><7>ECRD 0;\r\n";
const QByteArray kResultAck = "Mottatt: <0><8>ECR[00];\r\n";
// Its entry in the receipt log: an empty receipt and a plain OK.
const QByteArray kTestEntry = "====================\r\n\r\n\r\n\r\nLM: 2030 0\r\nLM data:  0\r\n";

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString script(const char* name) { return QStringLiteral(KP_SOURCE_DIR "/scripts/") + QString::fromLatin1(name); }

// A display number no X server on this machine has.
QString unusedDisplay() {
  for (int n = 4000 + static_cast<int>(::getpid() % 1000); n < 6000; ++n)
    if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) return QStringLiteral(":%1").arg(n);
  return {};
}

}  // namespace

class TillStartTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    registry_ = dir_->filePath("registry");
    run_ = dir_->filePath("run");
    QVERIFY(QDir().mkpath(registry_));
    port_ = simtest::freeLoopbackPort();
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("KAVELO_REGISTRY_DIR", registry_);
    env_.insert("XDG_CONFIG_HOME", dir_->filePath("config"));
    env_.insert("KAVELOPAY_RUN_DIR", run_);
    env_.insert("KAVELOPAY_SIM_PORT", QString::number(port_));
    env_.remove("KaveloPayocx");
  }

  void cleanup() {
    stop();
    dir_.reset();
  }

  void withoutADisplayItSaysSoInOneLine_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("display");  // empty: none set
    QTest::addColumn<QString>("why");
    QTest::newRow("run.sh, no display set") << "run.sh" << QString() << "DISPLAY and WAYLAND_DISPLAY are empty";
    QTest::newRow("start-till.sh, no display set")
        << "start-till.sh" << QString() << "DISPLAY and WAYLAND_DISPLAY are empty";
    const QString unused = unusedDisplay();
    QTest::newRow("start-till.sh, a display that cannot be opened")
        << "start-till.sh" << unused << unused + " cannot be opened";
  }

  void withoutADisplayItSaysSoInOneLine() {
    QFETCH(QString, program);
    QFETCH(QString, display);
    QFETCH(QString, why);
    env_.remove("DISPLAY");
    env_.remove("WAYLAND_DISPLAY");
    env_.remove("QT_QPA_PLATFORM");
    if (!display.isEmpty()) env_.insert("DISPLAY", display);
    QProcess process;
    process.setProcessEnvironment(env_);
    process.start("bash", {script(program.toLatin1().constData()), QStringLiteral(KP_BUILD_DIR)});
    QVERIFY(process.waitForFinished(kEndMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    const QString said = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(said.startsWith(QString::fromLatin1(kNeedsDisplay) + why + ")" + kHowWithout), qPrintable(said));
    QVERIFY2(said.endsWith(QString::fromLatin1(kVirtualRun)) && said.count('\n') == 1, qPrintable(said));
    // Nothing was registered or prepared.
    QVERIFY(!QFileInfo::exists(run_));
    QCOMPARE(QDir(registry_).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
  }

  void theTillRunsAndASecondRunReusesWhatTheFirstMade() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) QSKIP("needs an X server (scripts/test.sh runs it on Xvfb)");
    startTill();
    expectStartUpTest(1);
    const QString library = QString::fromLatin1(readFile(run_ + "/KaveloPAY.log"));
    QVERIFY2(library.contains("Using KaveloPAY protocol via ethernet") && library.contains("Connected to terminal"),
             qPrintable(library));
    // Both windows on the screen, side by side as a window manager would
    // put them, in one picture once the simulator has drawn itself there.
    desktest::xMove(desktest::xViewable(kSimulatorTitle), kSimulatorLeft, 0);
    QImage screen;
    QTRY_VERIFY_WITH_TIMEOUT(
        (screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage()).pixelColor(kSimulatorLeft + 4, 4) !=
            QColor(Qt::black),
        kEndMs);
    const QString pictures = QStringLiteral(KP_SCREENSHOT_DIR "/xcb");
    QVERIFY(QDir().mkpath(pictures));
    QVERIFY(screen.save(pictures + "/till-start.png"));
    closeDesk();

    // What a user changes in the run folder stays.
    const QString deskIni = run_ + "/KaveloPAYdesk.ini";
    const QString controlIni = run_ + "/KaveloPAY.ini";
    for (const QString& name : {deskIni, controlIni}) {
      QFile file(name);
      QVERIFY(file.open(QIODevice::Append));
      file.write("; kept\r\n");
    }
    const QByteArray deskSettings = readFile(deskIni);
    QVERIFY(readFile(controlIni).contains(QStringLiteral("ComPort=127.0.0.1:%1\r\n").arg(port_).toLatin1()));
    const QStringList registered = QDir(registry_).entryList(QDir::Files);
    QVERIFY(!registered.isEmpty());

    startTill();
    expectStartUpTest(2);
    closeDesk();
    QCOMPARE(readFile(deskIni), deskSettings);
    QVERIFY(readFile(controlIni).endsWith("; kept\r\n"));
    QCOMPARE(QDir(registry_).entryList(QDir::Files), registered);
  }

  // The help window open does not keep the program running: Ctrl+Q in the
  // main window ends the desk, and the script takes the simulator along.
  void ctrlQWithTheHelpWindowOpenEndsTheTill() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) QSKIP("needs an X server (scripts/test.sh runs it on Xvfb)");
    startTill();
    expectStartUpTest(1);
    const xcb_window_t desk = desktest::xViewable(kDeskTitle);
    QVERIFY(desktest::xKeyClick(desk, kKeyF1));
    QTRY_VERIFY_WITH_TIMEOUT(desktest::xViewable(kHelpTitle) != 0, kEndMs);
    // Back in the main window, as a click on it does.
    desktest::xFocus(desk);
    QVERIFY(desktest::xKeyClick(desk, kKeyQ, XCB_MOD_MASK_CONTROL));
    QVERIFY2(process_->waitForFinished(kEndMs), "the desk did not end with its help window open");
    QCOMPARE(process_->exitStatus(), QProcess::NormalExit);
    QVERIFY2(process_->exitCode() == 0, process_->readAll().constData());
    QTRY_VERIFY_WITH_TIMEOUT(desktest::xViewable(kSimulatorTitle) == 0 && desktest::xViewable(kHelpTitle) == 0,
                             kEndMs);
  }

 private:
  void startTill() {
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env_);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own, so that a test that fails can end the script and
    // both programs together.
    process_->setChildProcessModifier([] { ::setpgid(0, 0); });
    process_->start("bash", {script("start-till.sh"), QStringLiteral(KP_BUILD_DIR)});
    QVERIFY(process_->waitForStarted(kEndMs));
  }

  // The n-th start: both windows in view, the communication test answered
  // by the simulator and handled by the desk.
  void expectStartUpTest(int n) {
    const QString simLog = run_ + "/TerminalSimulator.log";
    const QString receipts = run_ + "/receipts/KaveloPAY printer.log";
    QTRY_VERIFY2_WITH_TIMEOUT(process_->state() == QProcess::Running &&
                                  readFile(receipts).count(kTestEntry) == n && readFile(simLog).count(kResultAck) == n,
                              qPrintable(QString::fromUtf8(process_->readAll() + "\n" + readFile(simLog))), kStartMs);
    const QByteArray log = readFile(simLog);
    QCOMPARE(log.count(kTestRequest), n);
    QCOMPARE(log.count(kTestResult), n);
    QCOMPARE(readFile(receipts).count("===================="), n);
    QTRY_VERIFY_WITH_TIMEOUT(desktest::xViewable(kSimulatorTitle) != 0 && desktest::xViewable(kDeskTitle) != 0,
                             kStartMs);
  }

  // As the close button does; the script ends with the desk's status and
  // takes the simulator with it.
  void closeDesk() {
    desktest::xClose(desktest::xViewable(kDeskTitle));
    QVERIFY2(process_->waitForFinished(kEndMs), "the desk did not close");
    QCOMPARE(process_->exitStatus(), QProcess::NormalExit);
    QVERIFY2(process_->exitCode() == 0, process_->readAll().constData());
    QTRY_VERIFY_WITH_TIMEOUT(desktest::xViewable(kSimulatorTitle) == 0, kEndMs);
    // Nobody listens on the port any more: a new listener gets it.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), port_));
  }

  void stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
      ::kill(-static_cast<pid_t>(process_->processId()), SIGTERM);
      if (!process_->waitForFinished(kEndMs)) ::kill(-static_cast<pid_t>(process_->processId()), SIGKILL);
      process_->waitForFinished(kEndMs);
    }
    process_.reset();
  }

  std::unique_ptr<QTemporaryDir> dir_;
  QString registry_;
  QString run_;
  quint16 port_ = 0;
  QProcessEnvironment env_;
  std::unique_ptr<QProcess> process_;
};

QTEST_MAIN(TillStartTest)
#include "till_start_e2e_test.moc"
