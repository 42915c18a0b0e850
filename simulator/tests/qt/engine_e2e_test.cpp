// The KaveloPAY control, driven as a host program drives it, against the
// terminal simulator over loopback: the communication test, purchases that a
// scripted operator answers (PIN with tip, signature, denied, offline) and a
// cancel.
// The control reads its INI file from a private home directory and delivers
// its events to this thread; the handlers read the properties there, as the
// desk program does. The simulator runs on the same Qt event loop.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KaveloPAY/KaveloPayApi.h"
#include "ControlHome.h"
#include "FreePort.h"
#include "RawClient.h"
#include "app/SimServer.h"

namespace {

constexpr std::int32_t kAccepted = 0;
// One step of a dialogue: the identification exchange plus the simulator's
// pauses (four of 500 ms in a purchase) stay well below this.
constexpr int kStepMs = 10000;
// The simulator ends the connection when the result's "[00]" arrives; it
// would end it on its own only after 15 s.
constexpr int kDropMs = 8000;

// What a handler of OnKaveloReturn reads.
struct Outcome {
  int result = -1;
  int accumulator = -1;
  int issuer = -1;
  int inBankMode = -1;
  std::string printNormal;
  std::string printSignature;
  std::string issuerName;
  std::string localModeData;
};

// The host's event sink. Runs on the host thread (the control posts there)
// and reads what each event announces.
class HostSink final : public kp::_IKaveloPayApiEvents {
 public:
  HostSink() = default;
  virtual ~HostSink() = default;
  HostSink(const HostSink&) = delete;
  HostSink& operator=(const HostSink&) = delete;

  kp::HRESULT QueryInterface(const kp::Guid& iid, void** object) override {
    if (object == nullptr) {
      return kp::E_POINTER;
    }
    if (iid == kp::IID_IKpUnknown || iid == kp::IID_IKpDispatch || iid == kp::IID_IKaveloPayApiEvents) {
      *object = static_cast<kp::_IKaveloPayApiEvents*>(this);
      return kp::S_OK;
    }
    *object = nullptr;
    return kp::E_NOINTERFACE;
  }
  // The test owns the sink.
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  kp::HRESULT GetIDsOfNames(const char*, std::int32_t*) override { return kp::DISP_E_UNKNOWNNAME; }

  kp::HRESULT Invoke(std::int32_t dispid, const std::vector<kp::Variant>&, kp::Variant*) override {
    if (QThread::currentThread() != hostThread) {
      ++offHostThread;
    }
    if (api == nullptr) {
      return kp::S_OK;
    }
    if (dispid == kp::DISPID_OnKaveloStatus) {
      ++statusEvents;
      displays.push_back(text(&kp::IKaveloPayApi::get_display));
    } else if (dispid == kp::DISPID_OnKaveloReturn) {
      ++resultEvents;
      last.result = small(&kp::IKaveloPayApi::get_result);
      last.accumulator = small(&kp::IKaveloPayApi::get_accumulator);
      last.issuer = small(&kp::IKaveloPayApi::get_issuer);
      last.inBankMode = small(&kp::IKaveloPayApi::get_isInBankMode);
      last.printNormal = text(&kp::IKaveloPayApi::get_printNormal);
      last.printSignature = text(&kp::IKaveloPayApi::get_printSignature);
      last.issuerName = text(&kp::IKaveloPayApi::get_issuerName);
      last.localModeData = text(&kp::IKaveloPayApi::get_localModeData);
    }
    return kp::S_OK;
  }

  void reset(kp::IKaveloPayApi* control) {
    api = control;
    hostThread = QThread::currentThread();
    statusEvents = 0;
    resultEvents = 0;
    offHostThread = 0;
    displays.clear();
    last = Outcome{};
  }

  kp::IKaveloPayApi* api = nullptr;
  QThread* hostThread = nullptr;
  int statusEvents = 0;
  int resultEvents = 0;
  int offHostThread = 0;
  std::vector<std::string> displays;
  Outcome last;

 private:
  std::string text(kp::HRESULT (kp::IKaveloPayApi::*get)(std::string*)) {
    std::string value;
    return (api->*get)(&value) == kp::S_OK ? value : std::string("<failed>");
  }
  int small(kp::HRESULT (kp::IKaveloPayApi::*get)(std::int16_t*)) {
    std::int16_t value = -1;
    return (api->*get)(&value) == kp::S_OK ? value : -2;
  }
};

// The receipts of the simulator's scripts as the host reads them: rows
// joined by LF, the terminal's Windows-1252 given as UTF-8.
const QByteArray kPinReceipt =
    "BAX: 111010-18500510\n08/03/2006 09:17\nbankaxept\n******00078-1\nREF:735 000017020012\n"
    "BEL\xC3\x98P=        130,00";
const QByteArray kSignatureReceipt =
    "BAX: 111010-18500510\n08/03/2006 09:17\nVISA\n***********01736\nGYLDIG TIL 02/2019\nSTED:998877\n"
    "REF:735 000010004170\nBEL\xC3\x98P=        125,00\n\n\n.....RIV HER....";
// After the separator: the LF that joins the two print messages, then the
// signature receipt with its own closing LF.
const QByteArray kSignatureSlip =
    "\nBAX: 111010-18500510\n08/03/2006 09:17\nVISA\n***********01736\nGYLDIG TIL 02/2019\nSTED:998877\n"
    "REF:735 000010004170\nBEL\xC3\x98P=        125,00\n\nSIGNATUR\n\n................\n";
const QByteArray kDeniedReceipt =
    "BAX: 111010-18500510\n08/03/2006 09:17\nbankaxept\n************0001249\nREF:143 000019\nRESP: 58\n\n"
    "UGYLDIG TJENESTE\nFOR DETTE KORT";
const QByteArray kCancelReceipt =
    "BAX: 111010-18500510\n08/03/2006 09:17\nFEIL: 0015-01\n\nAVBRUTT AV\nOPERAT\xC3\x98R\n";

enum class Answer { PinOk, SignOk, Denied };

// The card number that the simulator's offline approval carries whole.
const QByteArray kOfflineCard = "5007450540900001249";

// True when `wanted` appears in `seen` in this order (other texts between).
bool inOrder(const std::vector<std::string>& seen, const QStringList& wanted) {
  qsizetype next = 0;
  for (const std::string& s : seen) {
    if (next < wanted.size() && QString::fromStdString(s) == wanted[next]) {
      ++next;
    }
  }
  return next == wanted.size();
}

QString joined(const std::vector<std::string>& texts) {
  QStringList list;
  for (const std::string& s : texts) {
    list << QString::fromStdString(s);
  }
  return list.join(" | ");
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The request records of a transaction log (Windows-1252), each without its
// date and time fields; the start and stop markers are left out.
QList<QByteArray> transRecords(const QString& path) {
  QList<QByteArray> records;
  for (QByteArray line : readFile(path).split('\n')) {
    line.replace('\r', "");
    const qsizetype time = line.indexOf(';');
    const qsizetype rest = time < 0 ? -1 : line.indexOf(';', time + 1);
    if (rest > 0 && !line.mid(rest + 1).startsWith("*;")) {
      records << line.mid(rest + 1);
    }
  }
  return records;
}

// The first text of a purchase record: the name padded to 16, the total and
// the purchase amount, no operator id.
QByteArray purchaseRecord(const char* total) {
  return QByteArray("T;VAREKJ\xD8P        ;") + total + ";00000000000;    ;";
}

}  // namespace

class EngineEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(simtest::prepareControlHome(*dir_));
    const QString home = dir_->filePath("home");

    server_ = simtest::startOnFreePort(dir_->path().toStdString(), port_);
    QVERIFY(listening());

    iniPath_ = home + "/KaveloPAY.ini";
    QFile ini(iniPath_);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QString("[CONFIG]\r\nIpProt=1\r\nComPort=127.0.0.1:%1\r\nLoglevel=1\r\nBAX=123456\r\n"
                      "TermId=11111111\r\n")
                  .arg(port_)
                  .toLatin1());
    ini.close();
    engineLog_ = home + "/KaveloPAY.log";
    transLog_ = home + "/KaveloPAYtrans.log";

    createControl();
    QVERIFY(api_ != nullptr);
    std::int32_t r = -1;
    QCOMPARE(api_->kpOpen("tester", "", 0, 0, &r), kp::S_OK);
    QCOMPARE(r, kAccepted);
    QTRY_VERIFY_WITH_TIMEOUT(flag(&kp::IKaveloPayApi::get_isOpen) == 1, kStepMs);
  }

  void cleanup() {
    if (QTest::currentTestFailed()) {
      // What both sides saw: the simulator logs every frame in and out.
      qWarning().noquote() << "simulator log:\n" << QString::fromLatin1(readFile(simLogPath()).replace('\r', ""));
      qWarning().noquote() << "engine log (tail):\n"
                           << QString::fromLatin1(readFile(engineLog_).right(6000).replace('\r', ""));
    }
    if (api_ != nullptr) {
      QCoreApplication::processEvents();
      std::int32_t r = -1;
      api_->kpClose(&r);
      if (point_ != nullptr) {
        point_->Unadvise(cookie_);
        point_->Release();
        point_ = nullptr;
      }
      api_->Release();
      api_ = nullptr;
    }
    sink_.api = nullptr;
    // Deliveries that were still queued find the control gone.
    QCoreApplication::processEvents();
    server_.reset();
    ::unsetenv("KaveloPayocx");
    ::unsetenv("KAVELO_REGISTRY_DIR");
    dir_.reset();
  }

  void purchaseAnsweredByTheOperator_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QStringList>("displays");
    QTest::addColumn<QByteArray>("printNormal");
    QTest::addColumn<QByteArray>("printSignature");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("accumulator");
    QTest::addColumn<int>("issuer");
    QTest::addColumn<QByteArray>("issuerName");
    QTest::addColumn<QByteArray>("localModeData");
    QTest::addColumn<QByteArray>("transResult");

    const QStringList approved{"Kobler opp", "Sender", "Venter", "Godkjent"};
    QTest::newRow("PIN with tip") << static_cast<int>(Answer::PinOk) << "500" << approved << kPinReceipt
                                  << QByteArray() << int{' '} << int{' '} << 1 << QByteArray("bankaxept")
                                  << QByteArray("  01******00078-1;20060308091700;0;001;123456ABCDEF;0000;00000013000")
                                  // The log masks the card field by position: all but its last four digits.
                                  << QByteArray("   OK   ;LM;01;********078-1;20060308091700;0;001;123456ABCDEF;0000;"
                                                "00000013000;");
    QTest::newRow("signature") << static_cast<int>(Answer::SignOk) << "" << approved << kSignatureReceipt
                               << kSignatureSlip << int{' '} << int{' '} << 3 << QByteArray("VISA")
                               << QByteArray(
                                      "  03***********01736;20060308091700;1;001;123456ABCDEF;0000;00000012500")
                               << QByteArray("   OK   ;LM;03;************1736;20060308091700;1;001;123456ABCDEF;0000;"
                                             "00000012500;");
    QTest::newRow("denied") << static_cast<int>(Answer::Denied) << ""
                            << QStringList{"Kobler opp", "Sender", "Venter", "Avvist"} << kDeniedReceipt
                            << QByteArray() << int{'!'} << int{'0'} << 0 << QByteArray("UTSTEDER xx")
                            << QByteArray("!0") << QByteArray("FEILET  ;");
  }

  // The first request after the simulator's start also runs its
  // identification exchange ('`' answered by 'a') before the operator sees it.
  void purchaseAnsweredByTheOperator() {
    QFETCH(int, answer);
    QFETCH(QString, tip);
    QFETCH(QStringList, displays);
    QFETCH(QByteArray, printNormal);
    QFETCH(QByteArray, printSignature);
    QFETCH(int, result);
    QFETCH(int, accumulator);
    QFETCH(int, issuer);
    QFETCH(QByteArray, issuerName);
    QFETCH(QByteArray, localModeData);
    QFETCH(QByteArray, transResult);

    QCOMPARE(purchase(12500), kAccepted);
    QVERIFY(flag(&kp::IKaveloPayApi::get_isInBankMode) == 1);
    QTRY_VERIFY_WITH_TIMEOUT(waitingForOperator(), kStepMs);
    QVERIFY(sim().identSeen());
    QCOMPARE(sim().amount(), 12500);
    QCOMPARE(QByteArray::fromStdString(sim().panel().lblMesCode), QByteArray("30"));

    const std::string tipText = tip.toStdString();
    server_->run([answer, tipText](sim::Simulator& s) {
      switch (static_cast<Answer>(answer)) {
        case Answer::PinOk:
          s.optPinOk_Click();
          break;
        case Answer::SignOk:
          s.optSignOk_Click();
          break;
        case Answer::Denied:
          s.optDenied_Click();
          break;
      }
      s.setTipsText(tipText);
      s.cmdSendMsg_Click();
    });
    QVERIFY2(sim().scriptState() != 0, "the simulator did not take the operator's answer");

    QTRY_COMPARE_WITH_TIMEOUT(sink_.resultEvents, 1, kStepMs);
    const Outcome got = sink_.last;
    QCOMPARE(got.inBankMode, 0);
    QCOMPARE(got.result, result);
    QCOMPARE(got.accumulator, accumulator);
    QCOMPARE(got.issuer, issuer);
    QCOMPARE(QByteArray::fromStdString(got.issuerName), issuerName);
    QCOMPARE(QByteArray::fromStdString(got.printNormal), printNormal);
    QCOMPARE(QByteArray::fromStdString(got.printSignature), printSignature);
    QCOMPARE(QByteArray::fromStdString(got.localModeData), localModeData);
    QVERIFY2(inOrder(sink_.displays, displays), qPrintable("displays seen: " + joined(sink_.displays)));
    // Consuming reads: the handler took the texts.
    QCOMPARE(text(&kp::IKaveloPayApi::get_printNormal), std::string());
    QCOMPARE(text(&kp::IKaveloPayApi::get_issuerName), std::string());
    QCOMPARE(text(&kp::IKaveloPayApi::get_localModeData), got.localModeData);

    expectResultAcknowledgedAndDropped();
    QCOMPARE(transRecords(transLog_), QList<QByteArray>{purchaseRecord("00000012500") + transResult});
    QCOMPARE(sink_.resultEvents, 1);
    QCOMPARE(sink_.offHostThread, 0);
    QCOMPARE(close(), kAccepted);
  }

  // The offline approval carries the whole card number in its receipt and
  // glued to the issuer digits in its result: the host gets it as sent, no
  // log holds it in the clear (the main log dumps every message here).
  void offlineApprovalKeepsTheCardNumberOutOfTheLogs() {
    QCOMPARE(purchase(12500), kAccepted);
    QTRY_VERIFY_WITH_TIMEOUT(waitingForOperator(), kStepMs);
    server_->run([](sim::Simulator& s) {
      s.optOfflOk_Click();
      s.cmdSendMsg_Click();
    });
    QTRY_COMPARE_WITH_TIMEOUT(sink_.resultEvents, 1, kStepMs);
    QCOMPARE(sink_.last.accumulator, int{'"'});
    QCOMPARE(QByteArray::fromStdString(sink_.last.localModeData),
             " \"01" + kOfflineCard + ";20060308091700;1;001;123456ABCDEF;0000;00000012500");
    QVERIFY(QByteArray::fromStdString(sink_.last.printNormal + sink_.last.printSignature).contains(kOfflineCard));
    expectResultAcknowledgedAndDropped();
    QCOMPARE(transRecords(transLog_),
             QList<QByteArray>{purchaseRecord("00000012500") +
                               "   OK   ;LM;01;***************1249;20060308091700;1;001;123456ABCDEF;0000;00000012500;"});
    const QByteArray main = readFile(engineLog_);
    QVERIFY(main.contains("Msg: r<00>"));
    QVERIFY2(!main.contains(kOfflineCard.left(15)), main.constData());
    QVERIFY(!readFile(transLog_).contains(kOfflineCard.left(15)));
    QCOMPARE(close(), kAccepted);
  }

  // The simulator answers the control's identification with its terminal id
  // and the result " 0"; the id is adopted at the next approved result. The
  // second request needs a new connection after the simulator's drop, and
  // finds the identification done.
  void communicationTestThenPurchaseAdoptsTheTerminalId() {
    std::int32_t r = -1;
    QCOMPARE(api_->startTestCom(&r), kp::S_OK);
    QCOMPARE(r, kAccepted);
    QTRY_COMPARE_WITH_TIMEOUT(sink_.resultEvents, 1, kStepMs);
    QCOMPARE(sink_.last.inBankMode, 0);
    QCOMPARE(sink_.last.result, int{' '});
    QCOMPARE(sink_.last.accumulator, int{'0'});
    QCOMPARE(sink_.last.issuer, 0);
    QCOMPARE(sink_.last.issuerName, std::string("UTSTEDER xx"));
    QCOMPARE(sink_.last.printNormal, std::string());
    QCOMPARE(sink_.last.localModeData, std::string(" 0"));
    QVERIFY(sim().identSeen());
    expectResultAcknowledgedAndDropped();
    QVERIFY2(readFile(iniPath_).contains("TermId=11111111"), "adopted at a result that was not approved");

    QCOMPARE(purchase(4200), kAccepted);
    QTRY_VERIFY_WITH_TIMEOUT(waitingForOperator(), kStepMs);
    QCOMPARE(sim().amount(), 4200);
    server_->run([](sim::Simulator& s) {
      s.optPinOk_Click();
      s.cmdSendMsg_Click();
    });
    QTRY_COMPARE_WITH_TIMEOUT(sink_.resultEvents, 2, kStepMs);
    QCOMPARE(sink_.last.result, int{' '});
    QCOMPARE(sink_.last.accumulator, int{' '});
    QCOMPARE(sink_.last.issuer, 1);
    QCOMPARE(QByteArray::fromStdString(sink_.last.printNormal),
             QByteArray("BAX: 111010-18500510\n08/03/2006 09:17\nbankaxept\n******00078-1\nREF:735 000017020012\n"
                        "BEL\xC3\x98P=         42,00"));
    QCOMPARE(sink_.last.localModeData,
             std::string("  01******00078-1;20060308091700;0;001;123456ABCDEF;0000;00000004200"));
    expectResultAcknowledgedAndDropped();
    const QByteArray ini = readFile(iniPath_);
    QVERIFY2(ini.contains("TermId=12345678"), ini.constData());
    QVERIFY2(!ini.contains("TermId=11111111"), ini.constData());
    // The communication test writes no record.
    QCOMPARE(transRecords(transLog_),
             QList<QByteArray>{purchaseRecord("00000004200") +
                               "   OK   ;LM;01;********078-1;20060308091700;0;001;123456ABCDEF;0000;00000004200;"});
    QCOMPARE(sink_.resultEvents, 2);
    QCOMPARE(close(), kAccepted);
  }

  // A cancel while the operator decides goes out as administration "12";
  // the simulator plays its cancel script and ends with the result "!0".
  void cancelWhileTheOperatorDecides() {
    QCOMPARE(purchase(5000), kAccepted);
    QTRY_VERIFY_WITH_TIMEOUT(waitingForOperator(), kStepMs);
    std::int32_t r = -1;
    QCOMPARE(api_->cancelRequest(&r), kp::S_OK);
    QCOMPARE(r, kAccepted);

    QTRY_COMPARE_WITH_TIMEOUT(sink_.resultEvents, 1, kStepMs);
    QCOMPARE(QByteArray::fromStdString(sim().panel().lblMesType), QByteArray("Administrativ"));
    QCOMPARE(QByteArray::fromStdString(sim().panel().lblMesCode), QByteArray("3132"));
    const Outcome got = sink_.last;
    QCOMPARE(got.inBankMode, 0);
    QCOMPARE(got.result, int{'!'});
    QCOMPARE(got.accumulator, int{'0'});
    QCOMPARE(got.issuer, 0);
    QCOMPARE(QByteArray::fromStdString(got.printNormal), kCancelReceipt);
    QCOMPARE(got.printSignature, std::string());
    QCOMPARE(got.localModeData, std::string("!0"));
    QVERIFY2(inOrder(sink_.displays, {"AVBRUTT AV OPERAT\u00D8R"}), qPrintable("displays seen: " + joined(sink_.displays)));

    expectResultAcknowledgedAndDropped();
    QCOMPARE(sink_.resultEvents, 1);
    // The cancel is over: the next request runs to its own result.
    QCOMPARE(purchase(100), kAccepted);
    QTRY_VERIFY_WITH_TIMEOUT(waitingForOperator(), kStepMs);
    QCOMPARE(sim().amount(), 100);
    server_->run([](sim::Simulator& s) {
      s.optDenied_Click();
      s.cmdSendMsg_Click();
    });
    QTRY_COMPARE_WITH_TIMEOUT(sink_.resultEvents, 2, kStepMs);
    QCOMPARE(sink_.last.result, int{'!'});
    QCOMPARE(QByteArray::fromStdString(sink_.last.printNormal), kDeniedReceipt);
    expectResultAcknowledgedAndDropped();
    // The cancel opens a record of its own, which takes the cancel's result.
    const QList<QByteArray> records{purchaseRecord("00000005000"),
                                    "A;AVBRYT          ;           ;           ;    ;FEILET  ;",
                                    purchaseRecord("00000000100") + "FEILET  ;"};
    QCOMPARE(transRecords(transLog_), records);
    QCOMPARE(close(), kAccepted);
  }

 private:
  const sim::Simulator& sim() const { return server_->session(); }
  bool listening() const { return server_ && sim().socketState() == sim::SocketState::Listening; }
  QString simLogPath() const {
    return server_ ? QString::fromStdString(server_->logFile().path()) : QString();
  }

  void createControl() {
    void* object = nullptr;
    if (DllGetClassObject(kp::CLSID_KaveloPayApi, kp::IID_IKpClassFactory, &object) != kp::S_OK) {
      return;
    }
    auto* factory = static_cast<kp::IKpClassFactory*>(object);
    object = nullptr;
    const kp::HRESULT created = factory->CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object);
    factory->Release();
    if (created != kp::S_OK) {
      return;
    }
    api_ = static_cast<kp::IKaveloPayApi*>(object);
    sink_.reset(api_);

    object = nullptr;
    if (api_->QueryInterface(kp::IID_IKpConnectionPointContainer, &object) != kp::S_OK) {
      return;
    }
    auto* container = static_cast<kp::IKpConnectionPointContainer*>(object);
    container->FindConnectionPoint(kp::IID_IKaveloPayApiEvents, &point_);
    container->Release();
    if (point_ == nullptr) {
      return;
    }
    // Events run on this thread, queued behind whatever it is doing, as a
    // GUI host's would; the host context lives as long as the test object.
    QObject* context = &hostContext_;
    const kp::RunOnHostThread runner = [context](std::function<void()> call) {
      QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    };
    if (point_->Advise(static_cast<kp::_IKaveloPayApiEvents*>(&sink_), runner, &cookie_) != kp::S_OK) {
      point_->Release();
      point_ = nullptr;
    }
  }

  std::int32_t purchase(std::int32_t total) {
    std::int32_t r = -1;
    if (api_->startTransaction('0', total, 0, '0', nullptr, &r) != kp::S_OK) {
      return -2;
    }
    return r;
  }
  std::int32_t close() {
    std::int32_t r = -1;
    return api_->kpClose(&r) == kp::S_OK ? r : -2;
  }
  int flag(kp::HRESULT (kp::IKaveloPayApi::*get)(std::int16_t*)) {
    std::int16_t value = -1;
    return (api_->*get)(&value) == kp::S_OK ? value : -2;
  }
  std::string text(kp::HRESULT (kp::IKaveloPayApi::*get)(std::string*)) {
    std::string value;
    return (api_->*get)(&value) == kp::S_OK ? value : std::string("<failed>");
  }

  // A transaction request waits for the operator, who is offered the card
  // answers (the simulator's state 0 with the panel enabled).
  bool waitingForOperator() const {
    const sim::Simulator& s = sim();
    return s.scriptState() == 0 && s.requestKind() == 2 && s.panel().cmdSendMsgEnabled &&
           s.panel().enabled(sim::Option::PinOk);
  }

  // The engine acknowledged the result (the simulator logged the "[00]"
  // after its result frame and dropped the connection at once), and the
  // simulator listens again, ready for the next case.
  void expectResultAcknowledgedAndDropped() {
    QTRY_VERIFY_WITH_TIMEOUT(sim().socketState() == sim::SocketState::Listening && sim().scriptState() == 0,
                             kDropMs);
    const QByteArray log = readFile(simLogPath());
    // Only the simulator sends 'D'.
    const qsizetype resultFrame = log.lastIndexOf("ECRD");
    QVERIFY2(resultFrame >= 0, "no result frame in the simulator's log");
    QVERIFY2(log.indexOf("Mottatt: <0><8>ECR[00];", resultFrame) > resultFrame,
             "the result was not acknowledged");
    QCOMPARE(flag(&kp::IKaveloPayApi::get_isInBankMode), 0);
  }

  std::unique_ptr<QTemporaryDir> dir_;
  quint16 port_ = 0;
  QString iniPath_;
  QString engineLog_;
  QString transLog_;
  std::unique_ptr<sim::SimServer> server_;
  QObject hostContext_;
  HostSink sink_;
  kp::IKaveloPayApi* api_ = nullptr;
  kp::IKpConnectionPoint* point_ = nullptr;
  std::uint32_t cookie_ = 0;
};

QTEST_GUILESS_MAIN(EngineEndToEndTest)
#include "engine_e2e_test.moc"
