// The control client on a fake control: each member goes out late-bound by
// its id with its arguments in order and Windows-1252 turned into UTF-8
// (and back), failures of the call itself, the events as signals on this
// thread (after any call still inside the control), and the release order.
#include <QSignalSpy>
#include <QtTest>
#include <functional>

#include "FakeControl.h"
#include "app/KaveloPayClient.h"

using desk::KaveloPayClient;
using desktest::FakeControl;

namespace {

// Hands back a connected client or ends the run through qFatal with the refusal's text, so callers
// use the result without a null check. The control has to outlive the client: each test declares
// it first, which makes it the last to be destroyed.
std::unique_ptr<KaveloPayClient> attach(FakeControl& control) {
  QString failure;
  auto client = KaveloPayClient::Attach(static_cast<kp::IKpDispatch*>(&control), &failure);
  if (!client) qFatal("attach: %s", qPrintable(failure));
  return client;
}

using Member = std::function<void(KaveloPayClient&)>;

}  // namespace

// Lets a std::function be a column of the test table, since addColumn and QFETCH need a metatype.
// It stands outside the unnamed namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(Member)

class ClientTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row pairs a call with the text that the fake records for it; the text shows argument
  // order and conversion at once.
  void membersGoOutByIdWithTheirArguments_data() {
    QTest::addColumn<Member>("member");
    QTest::addColumn<QString>("call");
    QTest::newRow("kpOpen") << Member([](KaveloPayClient& c) { c.kpOpen("kavelo", "COM2", 9600, 2); })
                            << "kpOpen(\"kavelo\",\"COM2\",9600,2)";
    QTest::newRow("kpClose") << Member([](KaveloPayClient& c) { c.kpClose(); }) << "kpClose()";
    QTest::newRow("cancelRequest") << Member([](KaveloPayClient& c) { c.cancelRequest(); }) << "cancelRequest()";
    // The record is decimal: 0x3135 is 12288 + 256 + 48 + 5 = 12597.
    QTest::newRow("startAdmin") << Member([](KaveloPayClient& c) { c.startAdmin(0x3135); }) << "startAdmin(12597)";
    QTest::newRow("startTestCom") << Member([](KaveloPayClient& c) { c.startTestCom(); }) << "startTestCom()";
    // Character arguments travel as numbers, so '3' is recorded as 51 and '2' as 50, with the
    // amounts between them unchanged.
    QTest::newRow("startTransaction, no operator id")
        << Member([](KaveloPayClient& c) { c.startTransaction('3', 15000, 10000, '2'); })
        << "startTransaction(51,15000,10000,50)";
    QTest::newRow("setOptConfig") << Member([](KaveloPayClient& c) { c.setOptConfig(1); }) << "setOptConfig(1)";
    QTest::newRow("setPrintWidth") << Member([](KaveloPayClient& c) { c.setPrintWidth(20); }) << "setPrintWidth(20)";
    // Three single bytes go in, and the record must hold the same letters as two-byte UTF-8
    // sequences.
    QTest::newRow("setTransData in UTF-8")
        << Member([](KaveloPayClient& c) { c.setTransData("KID \xE6\xF8\xE5"); })
        << QString::fromUtf8("setTransData(\"KID æøå\")");
    // A property read is recorded by its bare name, without the parentheses of a method call.
    QTest::newRow("a property") << Member([](KaveloPayClient& c) { c.isInBankMode(); }) << "isInBankMode";
  }

  // The control is new for each row and the whole list is compared, so an extra call, one made
  // while attaching included, would fail the row.
  void membersGoOutByIdWithTheirArguments() {
    QFETCH(Member, member);
    QFETCH(QString, call);
    FakeControl control;
    auto client = attach(control);
    member(*client);
    QCOMPARE(control.callNames(), QStringList{call});
    QCOMPARE(client->takeFailure(), kp::S_OK);
  }

  void answersComeBackInWindows1252() {
    FakeControl control;
    auto client = attach(control);
    // Answers are stored under the member's id; 114 has to come back unchanged as the return
    // value.
    control.retVal[kp::DISPID_startTransaction] = 114;
    QCOMPARE(client->startTransaction('0', 100, 0, '0'), 114);
    // The two UTF-8 bytes C3 98 must come back as the single byte D8.
    control.display = "BEL\xC3\x98P";
    QCOMPARE(client->display(), std::string("BEL\xD8P"));
    QCOMPARE(client->display(), std::string());  // the control emptied it
    // These three are read as 16-bit numbers: the space is 32, the quote 34, and -3 must keep its
    // sign.
    control.result = ' ';
    control.accumulator = '"';
    control.issuer = -3;
    QCOMPARE(client->result(), std::int16_t{' '});
    QCOMPARE(client->accumulator(), std::int16_t{'"'});
    QCOMPARE(client->issuer(), std::int16_t{-3});
    control.version = "1.0.0";
    QCOMPARE(client->ver(), std::string("1.0.0"));
  }

  void aCallThatCannotBeMadeIsNotASuccess() {
    FakeControl control;
    auto client = attach(control);
    // From here on invocations fail in the control. A numeric member then answers non-zero and a
    // text member answers empty, so the empty text alone does not tell a failure from an empty
    // display.
    control.invokeFailure = kp::E_UNEXPECTED;
    QVERIFY(client->startTestCom() != 0);
    QCOMPARE(client->display(), std::string());
    // takeFailure hands the failure over and clears it: two failed calls leave one code to take,
    // and the next reading is S_OK.
    QCOMPARE(client->takeFailure(), kp::E_UNEXPECTED);
    QCOMPARE(client->takeFailure(), kp::S_OK);
  }

  void eventsArriveAsSignalsOnThisThread() {
    FakeControl control;
    auto client = attach(control);
    QSignalSpy status(client.get(), &KaveloPayClient::OnKaveloStatus);
    QSignalSpy result(client.get(), &KaveloPayClient::OnKaveloReturn);
    control.fireStatus("Vent");
    control.fireReturn();
    QCOMPARE(status.count(), 0);  // queued, as the control hands them over
    control.deliver();
    QCOMPARE(status.count(), 1);
    QCOMPARE(result.count(), 1);
  }

  // fireNow raises the event while startTestCom is still on the stack, which is the case where a
  // direct signal would re-enter the caller.
  void anEventDuringACallWaitsUntilTheCallIsDone() {
    FakeControl control;
    auto client = attach(control);
    QSignalSpy result(client.get(), &KaveloPayClient::OnKaveloReturn);
    // Starts at -1 so that the later 0 proves both that the hook ran and that no signal had
    // arrived by then.
    int seenInsideTheCall = -1;
    control.duringCall = [&] {
      control.fireNow(kp::DISPID_OnKaveloReturn);
      seenInsideTheCall = static_cast<int>(result.count());
    };
    QCOMPARE(client->startTestCom(), 0);
    QCOMPARE(seenInsideTheCall, 0);
    // The signal needs a turn of the event loop, so the count is polled; no deliver() is called
    // here.
    QTRY_COMPARE_WITH_TIMEOUT(result.count(), 1, 2000);
  }

  void releaseDisconnectsThenLetsGoOfTheControl() {
    FakeControl control;
    auto client = attach(control);
    QVERIFY(control.advised());
    QSignalSpy status(client.get(), &KaveloPayClient::OnKaveloStatus);
    // Queued before the release and delivered after it, so the count of 0 below shows that a
    // pending event does not get through a closed connection.
    control.fireStatus("late");
    client->release();
    // The connection has to end before the last reference goes, and the exact list also rules out
    // a second Unadvise or release.
    QCOMPARE(control.lifecycle, (QStringList{"Advise", "Unadvise", "Final release"}));
    QCOMPARE(control.references(), 0u);
    control.deliver();
    QCOMPARE(status.count(), 0);
    // A call after release answers non-zero, like any other call that cannot be made.
    QVERIFY(client->kpClose() != 0);
  }

  void aControlWithoutEventsIsRefused() {
    FakeControl control;
    control.offerEvents = false;
    QString failure;
    // Calls Attach directly because the helper above would end the run on the refusal expected
    // here. The refusal must also give back the references it took, hence the count of 0.
    auto client = KaveloPayClient::Attach(static_cast<kp::IKpDispatch*>(&control), &failure);
    QVERIFY(!client);
    QCOMPARE(failure, QStringLiteral("betalingskontrollen har ingen hendelser"));
    QCOMPARE(control.references(), 0u);
  }
};

QTEST_GUILESS_MAIN(ClientTest)
#include "client_test.moc"
