// The simulator's shell on a real loopback socket: frames in pieces and
// together, one client at a time, listening again, the status texts.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "FreePort.h"
#include "RawClient.h"
#include "app/QtText.h"
#include "app/SimServer.h"

using simtest::golden;
using simtest::RawClient;

namespace {

// Runs a real SimServer and a client socket on one thread, so both sides advance only while the
// event loop turns; the waiting QTRY macros turn it. A frame is a two-byte length followed by its
// text, and replies come back as whole frames in the order sent. Each test gets a fresh server
// from init(), drives it through the socket or through run(), and checks the replies, the session
// state, the status text or the log. The constant below is the longest wait in milliseconds for a
// single condition.
constexpr int kWaitMs = 5000;
// The length counts the text after it, not itself: ECR[00]; is 8 characters, so the
// acknowledgement takes 10 bytes on the wire.
const std::string kAck = golden("\x00\x08", "ECR[00];");
const std::string kIdentRequest = golden("\x00\x05", "ECR`;");

}  // namespace

class LoopbackTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function, and a failed check here makes Qt Test skip that function.
  // startOnFreePort also fills in port_, which the clients and the expected texts then use.
  void init() {
    QVERIFY(logDir_.isValid());
    server_ = simtest::startOnFreePort(logDir_.path().toStdString(), port_);
    QVERIFY(server_ != nullptr);
  }

  void cleanup() { server_.reset(); }

  // The port in the second text is the client's own local port, known only once it has connected,
  // so that text is built after the wait.
  void statusTextsFollowTheConnection() {
    QCOMPARE(status(), QString("Ingen forbindelse, lytter p\u00E5 port %1").arg(port_));
    RawClient client;
    client.connectTo(port_);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), kWaitMs);
    const QString connected = QString("Forbindelse ok, 127.0.0.1:%1").arg(client.socket().localPort());
    QTRY_COMPARE_WITH_TIMEOUT(status(), connected, kWaitMs);
  }

  // The first piece is just the two length bytes, so the simulator knows how much to expect but
  // has no text yet. Exactly one acknowledgement and one identification request must follow.
  void frameInPiecesIsParsedOnce() {
    RawClient client;
    client.connectTo(port_);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), kWaitMs);
    const std::string f = simtest::frame(simtest::transaction12500());
    client.write(f.substr(0, 2));
    // Waits until Qt has handed the first piece to the system; otherwise both writes could leave
    // the client's buffer together and the split would be lost.
    QTRY_COMPARE_WITH_TIMEOUT(client.socket().bytesToWrite(), qint64{0}, kWaitMs);
    client.write(f.substr(2));
    QTRY_COMPARE_WITH_TIMEOUT(client.frameCount(), std::size_t{2}, kWaitMs);
    QCOMPARE(client.takeFrame(), kAck);
    QCOMPARE(client.takeFrame(), kIdentRequest);
  }

  // The acknowledgement is on the wire once the simulator has handled the
  // request, not only when its thread next runs the event loop: a host on
  // the same thread that then holds it (the control's cancel waits up to a
  // second for the terminal) still gets it.
  void theAcknowledgementIsOnTheWireWhenTheRequestIsHandled() {
    // With the 10 ms timer below, 500 rounds bound the wait to roughly five seconds.
    constexpr int kRounds = 500;
    // A plain blocking socket, because a QTcpSocket would need the event loop to deliver the
    // reply, and the point is that no loop runs. connect() can finish before the simulator
    // accepts, since the system completes the handshake for a listening port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const std::string f = simtest::frame(simtest::transaction12500());
    QCOMPARE(::send(fd, f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
    // One round of events at a time, until the request is in; a timer
    // keeps each round short.
    QTimer tick;
    // WaitForMoreEvents blocks while nothing is pending; the tick guarantees an event, so the loop
    // gets back to its round count even if the request does not arrive.
    tick.start(10);
    for (int i = 0; i < kRounds && server_->session().requestKind() != 2; ++i)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCOMPARE(server_->session().requestKind(), 2);
    // No event runs from here on.
    pollfd in{fd, POLLIN, 0};
    // poll() waits in the system and runs no Qt events, so bytes still queued inside the
    // simulator's socket would not get out and this would time out with 0.
    QCOMPARE(::poll(&in, 1, kWaitMs), 1);
    char bytes[64];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    // At least, not exactly, because later frames may already share the read; only the first 10
    // bytes are compared.
    QVERIFY(got >= static_cast<ssize_t>(kAck.size()));
    QCOMPARE(std::string(bytes, kAck.size()), kAck);
  }

  // Two requests give three replies, not four: each is acknowledged, but the identification is
  // asked for once, after both acknowledgements.
  void twoFramesInOneReadAreBothHandled() {
    RawClient client;
    client.connectTo(port_);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), kWaitMs);
    const std::string f = simtest::frame(simtest::transaction12500());
    client.write(f + f);
    QTRY_COMPARE_WITH_TIMEOUT(client.frameCount(), std::size_t{3}, kWaitMs);
    QCOMPARE(client.takeFrame(), kAck);
    QCOMPARE(client.takeFrame(), kAck);
    QCOMPARE(client.takeFrame(), kIdentRequest);
  }

  // Accepting a client stops the listening, so the system itself turns the second one away. The
  // spy is attached before connectTo() so that an early error is not missed.
  void secondClientIsRefusedThenListeningResumesAfterTheDrop() {
    RawClient first;
    first.connectTo(port_);
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Forbindelse ok"), kWaitMs);

    RawClient second;
    QSignalSpy refused(&second.socket(), &QAbstractSocket::errorOccurred);
    second.connectTo(port_);
    QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), kWaitMs);
    QCOMPARE(second.socket().error(), QAbstractSocket::ConnectionRefusedError);

    first.socket().disconnectFromHost();
    const QString listening = QString("Ingen forbindelse, lytter p\u00E5 port %1").arg(port_);
    QTRY_COMPARE_WITH_TIMEOUT(status(), listening, kWaitMs);
    // The text comes at the drop; the watchdog listens within 500 ms.
    QTRY_VERIFY_WITH_TIMEOUT(server_->session().socketState() == sim::SocketState::Listening, kWaitMs);

    RawClient third;
    third.connectTo(port_);
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Forbindelse ok"), kWaitMs);
    QVERIFY(third.connected());
  }

  // The identification gets two replies at once; acknowledging the second lets the simulator close
  // the connection, which the spy records. The log is read after that, in binary so that the line
  // ends stay \r\n. Length bytes appear in it as hexadecimal in angle brackets.
  void communicationTestRunsToTheEndAndIsLogged() {
    RawClient client;
    QSignalSpy closed(&client.socket(), &QAbstractSocket::disconnected);
    client.connectTo(port_);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), kWaitMs);
    client.write(simtest::frame(simtest::ident()));
    QTRY_COMPARE_WITH_TIMEOUT(client.frameCount(), std::size_t{2}, kWaitMs);
    QCOMPARE(client.takeFrame(), golden("\x00\x17", "ECRb  1234567812345600;"));
    QCOMPARE(client.takeFrame(), golden("\x00\x07", "ECRD 0;"));
    client.write(kAck);
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), kWaitMs);

    std::ifstream in(server_->logFile().path(), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QVERIFY(log.find(" INFO    Sendt: <0><7>ECRD 0;\r\n") != std::string::npos);
    QVERIFY(log.find(" INFO    Mottatt: <0><8>ECR[00];\r\n") != std::string::npos);
  }

  // How a scripted operator drives the simulator in-process: choices and
  // Send through SimServer::run, while the control talks over the socket.
  void scriptedOperatorAnswersAPurchaseWithSignature() {
    RawClient client;
    QSignalSpy closed(&client.socket(), &QAbstractSocket::disconnected);
    client.connectTo(port_);
    QTRY_VERIFY_WITH_TIMEOUT(client.connected(), kWaitMs);
    client.write(simtest::frame(simtest::transaction12500()));
    QTRY_COMPARE_WITH_TIMEOUT(client.frameCount(), std::size_t{2}, kWaitMs);
    // Discards the acknowledgement and the identification request, so the frames collected later
    // are only those that Send starts.
    client.takeFrame();
    client.takeFrame();
    client.write(simtest::frame(simtest::ident()));
    QTRY_VERIFY_WITH_TIMEOUT(server_->session().panel().cmdSendMsgEnabled, kWaitMs);

    // The option must be clicked before the tip is set, because the option handlers empty the tip
    // box.
    server_->run([](sim::Simulator& s) {
      s.optSignOk_Click();
      s.setTipsText("500");
      s.cmdSendMsg_Click();
    });
    std::vector<std::string> frames;
    // The simulator goes on only when a frame is acknowledged, so each one is answered until it
    // closes the connection. The limit of 20 ends the loop if it does not.
    for (int i = 0; i < 20 && closed.isEmpty(); ++i) {
      QTRY_VERIFY_WITH_TIMEOUT(client.hasFrame() || !closed.isEmpty(), kWaitMs);
      if (client.hasFrame()) {
        frames.push_back(client.takeFrame());
        client.write(kAck);
      }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), kWaitMs);
    QCOMPARE(frames.size(), std::size_t{7});
    // The last frame carries the result: 03 is the issuer that the signature option selects, and
    // 13000 is the amount of 12500 plus the tip of 500. Its text is 76 characters, 0x4C.
    QCOMPARE(frames.back(),
             golden("\x00\x4C", "ECRD  03***********01736;20060308091700;1;001;123456ABCDEF;0000;00000013000;"));
  }

  void portInUseReportsTheStartupFailure() {
    sim::ServerOptions options;
    options.port = port_;  // the server of init() listens there
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.logFolder = logDir_.path().toStdString();
    sim::SimServer second(options);
    // The failure is emitted inside start(), so the spy must exist before the call and the count
    // can be checked right after it without waiting.
    QSignalSpy failed(&second, &sim::SimServer::startupFailedRequested);
    second.start();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toString(), QString("Feil ved oppstart"));
    QCOMPARE(failed[0][1].toString(),
             QString("Feil under initialisering av port %1. Sjekk om denne porten er i bruk.").arg(port_));
  }

 private:
  QString status() const { return sim::fromCp1252(server_->session().panel().statusBar); }

  // Made once for the whole test object, so the folder outlives each server and is shared by the
  // tests.
  QTemporaryDir logDir_;
  quint16 port_ = 0;
  std::unique_ptr<sim::SimServer> server_;
};

// Sockets and timers need an event loop but no display, so a QCoreApplication is enough. The moc
// output is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(LoopbackTest)
#include "loopback_test.moc"
