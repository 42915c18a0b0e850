// Card data in the library's logs on the simulator's own dialogues: every
// script of its panel (PIN, signature, offline, denied, display test, print
// test, large print test) runs against the KaveloPAY control over loopback,
// through a proxy that records every byte both ways. Each line of the main
// log and the transaction log is then laid over the clear text it was made
// from, and every character the masking changed is counted as card data or
// not. No card number may be readable, and at most one changed character in
// ten may be other than card data.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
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
#include "app/SimServer.h"

namespace {

constexpr int kStepMs = 15000;
constexpr std::int32_t kAccepted = 0;
constexpr std::int16_t kReconciliation = 0x3130;  // "10": the panel offers the tests
// The host's additional data of every purchase: zero-padded amounts.
constexpr char kTransData[] = "AMT 00000012550 00000000000";

// What the scripts carry as card data: the whole number of the offline
// approval and the numbers the terminal masked itself (their digits are the
// card number's last ones).
const QList<QByteArray> kCardData = {"5007450540900001249", "******00078-1", "***********01736",
                                     "************0001249"};
const QByteArray kWholeCard = "5007450540900001249";

// Forwards one connection at a time between the control and the simulator
// and keeps every byte of each direction.
class RecordingProxy : public QObject {
 public:
  explicit RecordingProxy(quint16 target) : target_(target) {
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
  }
  bool listen() { return server_.listen(QHostAddress(QHostAddress::LocalHost)); }
  quint16 port() const { return server_.serverPort(); }

  QByteArray toTerminal;    // the control's frames
  QByteArray fromTerminal;  // the simulator's frames

 private:
  void accept() {
    while (QTcpSocket* client = server_.nextPendingConnection()) {
      auto* upstream = new QTcpSocket(client);
      connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
        const QByteArray bytes = client->readAll();
        toTerminal += bytes;
        pending_ += bytes;
        if (upstream->state() == QAbstractSocket::ConnectedState) {
          upstream->write(pending_);
          pending_.clear();
        }
      });
      connect(upstream, &QTcpSocket::connected, this, [this, upstream] {
        upstream->write(pending_);
        pending_.clear();
      });
      connect(upstream, &QTcpSocket::readyRead, this, [this, client, upstream] {
        const QByteArray bytes = upstream->readAll();
        fromTerminal += bytes;
        client->write(bytes);
      });
      connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
      connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
        upstream->disconnectFromHost();
        client->deleteLater();
      });
      pending_.clear();
      upstream->connectToHost(QHostAddress(QHostAddress::LocalHost), target_);
    }
  }

  quint16 target_;
  QTcpServer server_;
  QByteArray pending_;
};

// The frames of one direction's bytes: two length bytes N, then N bytes.
QList<QByteArray> framesOf(const QByteArray& stream) {
  QList<QByteArray> frames;
  qsizetype at = 0;
  while (at + 2 <= stream.size()) {
    const qsizetype n = static_cast<unsigned char>(stream[at]) * 256 + static_cast<unsigned char>(stream[at + 1]);
    if (at + 2 + n > stream.size()) {
      break;
    }
    frames << stream.mid(at, n + 2);
    at += n + 2;
  }
  return frames;
}

// A message dump in the clear: printable bytes as they are, others as
// "<XX>", stopping once 996 characters are out.
QByteArray rendered(const QByteArray& bytes) {
  QByteArray out;
  for (const char c : bytes) {
    if (out.size() >= 996) {
      break;
    }
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7E) {
      out += c;
    } else {
      out += QByteArray("<") + QByteArray::number(b, 16).toUpper().rightJustified(2, '0') + ">";
    }
  }
  return out;
}

bool isMaskChar(char c) { return c == '*' || c == '#'; }

// True when `masked` can have been made from `clear` at `at` by masking:
// every character the same or a mask character.
bool laysOver(const QByteArray& masked, qsizetype at, const QByteArray& clear) {
  if (at < 0 || at + clear.size() > masked.size()) {
    return false;
  }
  for (qsizetype i = 0; i < clear.size(); ++i) {
    if (masked[at + i] != clear[i] && !isMaskChar(masked[at + i])) {
      return false;
    }
  }
  return true;
}

struct Count {
  int card = 0;
  int other = 0;
  QStringList otherSeen;  // the lines where something else was changed
};

// Counts what masking changed in `masked` against `clear` laid over it at
// `at`; a change inside one of the card data's places is card data.
void countChanges(const QByteArray& masked, qsizetype at, const QByteArray& clear, Count& count) {
  std::vector<bool> card(static_cast<std::size_t>(clear.size()), false);
  for (const QByteArray& data : kCardData) {
    for (qsizetype p = clear.indexOf(data); p >= 0; p = clear.indexOf(data, p + 1)) {
      for (qsizetype k = p; k < p + data.size(); ++k) {
        card[static_cast<std::size_t>(k)] = true;
      }
    }
  }
  bool other = false;
  for (qsizetype i = 0; i < clear.size(); ++i) {
    if (masked[at + i] == clear[i]) {
      continue;
    }
    if (card[static_cast<std::size_t>(i)]) {
      ++count.card;
    } else {
      ++count.other;
      other = true;
    }
  }
  if (other) {
    count.otherSeen << QString::fromLatin1(masked.mid(at, clear.size()));
  }
}

// Lays each clear text over `line` wherever it fits and counts the changes
// there; a mask character anywhere else is not card data (the engine's own
// texts carry none).
void countOver(const QByteArray& line, const QList<QByteArray>& clearTexts, Count& count) {
  std::vector<bool> covered(static_cast<std::size_t>(line.size()), false);
  for (const QByteArray& clear : clearTexts) {
    for (qsizetype at = 0; at + clear.size() <= line.size(); ++at) {
      if (!covered[static_cast<std::size_t>(at)] && laysOver(line, at, clear)) {
        countChanges(line, at, clear, count);
        for (qsizetype k = at; k < at + clear.size(); ++k) {
          covered[static_cast<std::size_t>(k)] = true;
        }
      }
    }
  }
  bool other = false;
  for (qsizetype k = 0; k < line.size(); ++k) {
    if (!covered[static_cast<std::size_t>(k)] && isMaskChar(line[k])) {
      ++count.other;
      other = true;
    }
  }
  if (other) {
    count.otherSeen << QString::fromLatin1(line);
  }
}

// The lines of a log file, without CR LF.
QList<QByteArray> linesOf(const QString& path) {
  QFile file(path);
  QList<QByteArray> lines;
  if (!file.open(QIODevice::ReadOnly)) {
    return lines;
  }
  for (QByteArray line : file.readAll().split('\n')) {
    line.replace('\r', "");
    if (!line.isEmpty()) {
      lines << line;
    }
  }
  return lines;
}

}  // namespace

class EngineLogMaskingTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(simtest::prepareControlHome(*dir_));
    const QString home = dir_->filePath("home");

    quint16 simPort = 0;
    server_ = simtest::startOnFreePort(dir_->path().toStdString(), simPort);
    QVERIFY(server_ != nullptr);
    proxy_ = std::make_unique<RecordingProxy>(simPort);
    QVERIFY(proxy_->listen());

    // Loglevel 1: every message is dumped in the main log.
    QFile ini(home + "/KaveloPAY.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QString("[CONFIG]\r\nIpProt=1\r\nComPort=127.0.0.1:%1\r\nLoglevel=1\r\nBAX=123456\r\n"
                      "TermId=11111111\r\n")
                  .arg(proxy_->port())
                  .toLatin1());
    ini.close();
    mainLog_ = home + "/KaveloPAY.log";
    transLog_ = home + "/KaveloPAYtrans.log";

    void* object = nullptr;
    QCOMPARE(DllGetClassObject(kp::CLSID_KaveloPayApi, kp::IID_IKpClassFactory, &object), kp::S_OK);
    auto* factory = static_cast<kp::IKpClassFactory*>(object);
    object = nullptr;
    const kp::HRESULT created = factory->CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object);
    factory->Release();
    QCOMPARE(created, kp::S_OK);
    api_ = static_cast<kp::IKaveloPayApi*>(object);
    std::int32_t r = -1;
    QCOMPARE(api_->kpOpen("tester", "", 0, 0, &r), kp::S_OK);
    QCOMPARE(r, kAccepted);
    QTRY_VERIFY_WITH_TIMEOUT(flag(&kp::IKaveloPayApi::get_isOpen) == 1, kStepMs);
  }

  void cleanupTestCase() {
    if (api_ != nullptr) {
      QCoreApplication::processEvents();
      std::int32_t r = -1;
      api_->kpClose(&r);
      api_->Release();
      api_ = nullptr;
    }
    QCoreApplication::processEvents();
    server_.reset();
    proxy_.reset();
    ::unsetenv("KaveloPayocx");
    ::unsetenv("KAVELO_REGISTRY_DIR");
    dir_.reset();
  }

  void everyScriptOfThePanel() {
    std::int32_t r = -1;
    QCOMPARE(api_->startTestCom(&r), kp::S_OK);
    QCOMPARE(r, kAccepted);
    waitForTheEnd();
    const std::vector<std::function<void()>> dialogues = {
        [this] {
          purchase([](sim::Simulator& s) {
            s.optPinOk_Click();
            s.setTipsText("500");
          });
        },
        [this] { purchase([](sim::Simulator& s) { s.optSignOk_Click(); }); },
        [this] { purchase([](sim::Simulator& s) { s.optOfflOk_Click(); }); },
        [this] { purchase([](sim::Simulator& s) { s.optDenied_Click(); }); },
        [this] { administration([](sim::Simulator& s) { s.optDisplayTest_Click(); }); },
        [this] {
          administration([](sim::Simulator& s) {
            s.optPrint_Click();
            s.setPrintTicked(false);
          });
        },
        [this] {
          administration([](sim::Simulator& s) {
            s.optPrint_Click();
            s.setPrintTicked(true);
          });
        },
    };
    for (const auto& dialogue : dialogues) {
      if (QTest::currentTestFailed()) {
        return;
      }
      dialogue();
    }
    if (QTest::currentTestFailed()) {
      return;
    }
    QCOMPARE(api_->kpClose(&r), kp::S_OK);
    QCOMPARE(r, kAccepted);

    const QList<QByteArray> toTerminal = framesOf(proxy_->toTerminal);
    const QList<QByteArray> fromTerminal = framesOf(proxy_->fromTerminal);
    QVERIFY(fromTerminal.size() > 60);
    // A dump of a received message shows 'r', the frame whole; one of a sent
    // message the message inside its frame.
    QList<QByteArray> clearDumps;
    for (const QByteArray& frame : fromTerminal) {
      clearDumps << rendered("r" + frame);
    }
    for (const QByteArray& frame : toTerminal) {
      clearDumps << rendered(frame.mid(5, frame.size() - 6));
    }

    Count count;
    int dumps = 0;
    for (const QByteArray& line : linesOf(mainLog_)) {
      QVERIFY2(!line.contains(kWholeCard.left(8)), line.constData());
      const qsizetype body = line.indexOf("Msg: ");
      if (body < 0) {
        // Other lines quote the additional data at most.
        if (!line.contains("***Started") && !line.contains("***Stopped")) {
          countOver(line, {kTransData}, count);
        }
        continue;
      }
      const QByteArray dump = line.mid(body + 5);
      // The clear text with the fewest changes that the dump lays over.
      const QByteArray* best = nullptr;
      int fewest = 0;
      for (const QByteArray& clear : clearDumps) {
        if (clear.size() != dump.size() || !laysOver(dump, 0, clear)) {
          continue;
        }
        int changes = 0;
        for (qsizetype i = 0; i < clear.size(); ++i) {
          changes += dump[i] != clear[i] ? 1 : 0;
        }
        if (best == nullptr || changes < fewest) {
          best = &clear;
          fewest = changes;
        }
      }
      QVERIFY2(best != nullptr, ("no message on the link gives this dump: " + dump).constData());
      countChanges(dump, 0, *best, count);
      ++dumps;
    }
    QVERIFY(dumps > 100);

    // The transaction log: each result's details and the additional data,
    // laid over where they stand in their record.
    // The additional data goes in behind its first two characters ("TD;T ;...").
    QList<QByteArray> clearFields{QByteArray(kTransData).mid(4)};
    for (const QByteArray& frame : fromTerminal) {
      if (frame.mid(5, 1) == "D" && frame.size() > 11) {
        clearFields << frame.mid(10, frame.size() - 11);
      }
    }
    int records = 0;
    for (const QByteArray& line : linesOf(transLog_)) {
      QVERIFY2(!line.contains(kWholeCard.left(8)), line.constData());
      if (line.contains(";*;***START") || line.contains(";*;***STOP")) {
        continue;
      }
      ++records;
      countOver(line, clearFields, count);
    }
    QVERIFY(records >= 7);

    const int changed = count.card + count.other;
    qInfo("%d dumps, %d records: %d characters masked, %d of them card data", dumps, records, changed, count.card);
    for (const QString& seen : count.otherSeen) {
      qInfo().noquote() << "not card data masked in:" << seen;
    }
    QVERIFY2(count.card > 0, "no card data was masked");
    QVERIFY2(count.other * 10 <= changed,
             qPrintable(QString("%1 of %2 masked characters are not card data:\n").arg(count.other).arg(changed) +
                        count.otherSeen.join("\n")));
  }

 private:
  const sim::Simulator& sim() const { return server_->session(); }

  int flag(kp::HRESULT (kp::IKaveloPayApi::*get)(std::int16_t*)) {
    std::int16_t value = -1;
    return (api_->*get)(&value) == kp::S_OK ? value : -2;
  }

  // The simulator offers the operator its answers for the request's kind.
  bool waitingForOperator(int requestKind) const {
    const sim::Simulator& s = sim();
    return s.scriptState() == 0 && s.requestKind() == requestKind && s.panel().cmdSendMsgEnabled;
  }

  // The result is in, acknowledged, and the simulator listens again.
  void waitForTheEnd() {
    QTRY_VERIFY_WITH_TIMEOUT(flag(&kp::IKaveloPayApi::get_isInBankMode) == 0, kStepMs);
    QTRY_VERIFY_WITH_TIMEOUT(sim().socketState() == sim::SocketState::Listening && sim().scriptState() == 0,
                             kStepMs);
  }

  void answer(int requestKind, const std::function<void(sim::Simulator&)>& choose) {
    QTRY_VERIFY_WITH_TIMEOUT(waitingForOperator(requestKind), kStepMs);
    server_->run([&choose](sim::Simulator& s) {
      choose(s);
      s.cmdSendMsg_Click();
    });
    waitForTheEnd();
  }

  void purchase(const std::function<void(sim::Simulator&)>& choose) {
    QCOMPARE(api_->setTransData(kTransData), kp::S_OK);
    std::int32_t r = -1;
    QCOMPARE(api_->startTransaction('0', 12550, 0, '0', nullptr, &r), kp::S_OK);
    QCOMPARE(r, kAccepted);
    answer(2, choose);
  }

  void administration(const std::function<void(sim::Simulator&)>& choose) {
    std::int32_t r = -1;
    QCOMPARE(api_->startAdmin(kReconciliation, &r), kp::S_OK);
    QCOMPARE(r, kAccepted);
    answer(1, choose);
  }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<sim::SimServer> server_;
  std::unique_ptr<RecordingProxy> proxy_;
  QString mainLog_;
  QString transLog_;
  kp::IKaveloPayApi* api_ = nullptr;
};

QTEST_GUILESS_MAIN(EngineLogMaskingTest)
#include "engine_log_masking_test.moc"
