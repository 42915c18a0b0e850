// The receipt-text dialog: texts in and out as Windows-1252 with CR LF,
// Ctrl+Enter against Enter, the hidden top text under the terminal's
// header, Cancel, and a receipt composed with the texts it gave back.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include "RunModal.h"
#include "TempDeskSettings.h"
#include "app/dlgBanner.h"
#include "core/PrintEscape.h"
#include "core/ReceiptComposer.h"
#include "core/ReceiptLog.h"
#include "platform/Cp1252.h"

using desktest::RunModal;
using desktest::TempDeskSettings;

namespace {

// Copies the literal up to its first NUL and converts nothing, so escapes such as \xE5 reach the
// dialog as single Windows-1252 bytes. It also gives both sides of a QCOMPARE the type
// std::string.
std::string bytes(const char* text) { return std::string(text); }

}  // namespace

// QtTest runs the private slots as tests. A slot named like another plus _data fills that one's
// table, and the test then runs once per row, with init() and cleanup() around each run.
class DlgBannerTest : public QObject {
  Q_OBJECT

 private slots:
  // The dialog is not made here: the terminal header setting has to be in the store before the
  // dialog is constructed, so the tests call open() with the value they need.
  void init() {
    store_ = std::make_unique<TempDeskSettings>();
    QVERIFY(store_->valid());
  }

  void cleanup() {
    // The dialog was built on the store's settings, so it goes first. The reports are checked
    // between the two steps, which also catches one made while the dialog was being destroyed.
    dialog_.reset();
    QVERIFY(store_->reports().empty());
    store_.reset();
  }

  void captionsAndLayout() {
    open(false);
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Sett topp og bunntekst for kvittering"));
    QCOMPARE(dialog_->size(), QSize(266, 266));
    QCOMPARE(label("Label1")->text(), QStringLiteral("Skriv inn topp og bunntekster."));
    QCOMPARE(label("Label4")->text(), QStringLiteral("Ny linje med ctrl+Enter"));
    QCOMPARE(label("Label3")->text(), QStringLiteral("Bunntekst :"));
    QCOMPARE(button("OKButton")->text(), QStringLiteral("OK"));
    QCOMPARE(button("CancelButton")->text(), QStringLiteral("Cancel"));
    const QColor background(0xFF, 0xE0, 0xC0);
    QCOMPARE(dialog_->palette().color(QPalette::Window), background);
    for (const char* name : {"Label1", "Label2", "Label3", "Label4"}) {
      QCOMPARE(label(name)->palette().color(QPalette::Window), background);
    }
  }

  void topTextMode_data() {
    QTest::addColumn<bool>("terminalHeader");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("topShown");
    QTest::newRow("terminal header") << true << "Topptekst sendes fra terminalen" << false;
    QTest::newRow("own header") << false << "Topptekst:" << true;
  }

  // Under the terminal's header only the bottom box is offered, and the top
  // text comes back exactly as it went in.
  void topTextMode() {
    QFETCH(bool, terminalHeader);
    QFETCH(QString, caption);
    QFETCH(bool, topShown);
    // The caption is compared before the dialog is shown, so it has to be right from construction
    // on. The two texts are set afterwards and have to be picked up at showing.
    open(terminalHeader);
    QCOMPARE(label("Label2")->text(), caption);
    dialog_->toppTekst = bytes("Butikk AS\r\nStorgata 1");
    dialog_->bunnTekst = bytes("Takk");
    // The lambda runs while the dialog is up. A QVERIFY or QCOMPARE failing in it returns from the
    // lambda alone; the test function goes on to the checks below.
    QVERIFY(RunModal(*dialog_, [&] {
      QCOMPARE(box("Text1")->isVisible(), topShown);
      QVERIFY(box("Text2")->isVisible());
      // Keys are typed at the cursor. Moving it to the end puts the "!" after "Takk", whatever
      // position the box started with.
      box("Text2")->moveCursor(QTextCursor::End);
      QTest::keyClicks(box("Text2"), QStringLiteral("!"));
      button("OKButton")->click();
    }));
    QVERIFY(dialog_->okExit);
    // The top text must match in both rows: hidden in one, shown but untouched in the other. Its
    // CR LF must not have become a bare LF on the way through the box.
    QCOMPARE(dialog_->toppTekst, bytes("Butikk AS\r\nStorgata 1"));
    QCOMPARE(dialog_->bunnTekst, bytes("Takk!"));
  }

  // Hidden or not, a box the cashier did not change gives back the caller's
  // bytes, line breaks of any kind and all.
  void untouchedTextsComeBackUnchanged_data() {
    QTest::addColumn<bool>("terminalHeader");
    QTest::newRow("terminal header") << true;
    QTest::newRow("own header") << false;
  }

  void untouchedTextsComeBackUnchanged() {
    QFETCH(bool, terminalHeader);
    open(terminalHeader);
    // These bytes would not survive a trip through a text box: a bare LF, a bare CR and a CR LF
    // become the same line break there, 0x81 has no character in Windows-1252, and QPlainTextEdit
    // gives a no-break space (0xA0) back as a plain space. The last four characters are a typed
    // backslash, x, 1 and B, not an escape byte.
    const std::string top = bytes("Linje\nen\rto\r\n\x81\xA0\xE6\xF8\xE5\\x1B");
    // Mixed line breaks at the very end, where trimming or normalising would show.
    const std::string bottom = bytes("Bunn\n\r\n\r\n");
    dialog_->toppTekst = top;
    dialog_->bunnTekst = bottom;
    QVERIFY(RunModal(*dialog_, [&] { button("OKButton")->click(); }));
    QVERIFY(dialog_->okExit);
    QCOMPARE(dialog_->toppTekst, top);
    QCOMPARE(dialog_->bunnTekst, bottom);
  }

  void multiLineBottomComesBackWithCrLf() {
    open(false);
    dialog_->toppTekst = bytes("Kaf\xE9 Bl\xE5");
    dialog_->bunnTekst = bytes("Takk for handelen\r\n\r\nVelkommen igjen");
    QVERIFY(RunModal(*dialog_, [&] {
      QCOMPARE(box("Text1")->toPlainText(), QStringLiteral("Kaf\u00E9 Bl\u00E5"));
      // Two CR LF pairs make three blocks, the middle one empty. A CR counted as a break of its
      // own would give more.
      QCOMPARE(box("Text2")->blockCount(), 3);
      QCOMPARE(box("Text2")->toPlainText(), QStringLiteral("Takk for handelen\n\nVelkommen igjen"));
      box("Text2")->moveCursor(QTextCursor::End);
      // The new line is added by key, while the older breaks came from the caller. After the edit
      // they must come back alike, as CR LF.
      QTest::keyClick(box("Text2"), Qt::Key_Return, Qt::ControlModifier);
      QTest::keyClicks(box("Text2"), QStringLiteral("\u00C5pent 9"));
      // Pasted: the dash has no key of its own.
      box("Text2")->insertPlainText(QStringLiteral("\u201321"));
      // Changed and changed back: the same bytes.
      box("Text1")->moveCursor(QTextCursor::End);
      QTest::keyClick(box("Text1"), Qt::Key_Backspace);
      QTest::keyClicks(box("Text1"), QStringLiteral("\u00E5"));
      button("OKButton")->click();
    }));
    QVERIFY(dialog_->okExit);
    // The dash U+2013 is byte 0x96 in Windows-1252. The literal is split after it because a hex
    // escape takes in following hex digits, and "21" would be read as part of the same escape.
    QCOMPARE(dialog_->bunnTekst, bytes("Takk for handelen\r\n\r\nVelkommen igjen\r\n\xC5pent 9\x96"
                                       "21"));
    QCOMPARE(dialog_->toppTekst, bytes("Kaf\xE9 Bl\xE5"));
  }

  void ctrlEnterStartsALineEnterPressesOk_data() {
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<int>("key");
    // Qt reports the main Return key and the keypad Enter as different key codes, so handling one
    // does not cover the other. Both boxes are tried with both keys.
    QTest::newRow("top box, Return") << "Text1" << int(Qt::Key_Return);
    QTest::newRow("top box, keypad Enter") << "Text1" << int(Qt::Key_Enter);
    QTest::newRow("bottom box, Return") << "Text2" << int(Qt::Key_Return);
    QTest::newRow("bottom box, keypad Enter") << "Text2" << int(Qt::Key_Enter);
  }

  void ctrlEnterStartsALineEnterPressesOk() {
    QFETCH(QString, boxName);
    QFETCH(int, key);
    open(false);
    // Kept outside the lambda and checked after it. A failing check inside would leave the lambda
    // before the closing key was sent, with the dialog still open.
    bool openAfterCtrlEnter = false;
    QVERIFY(RunModal(*dialog_, [&] {
      QPlainTextEdit* edit = box(boxName.toLatin1().constData());
      edit->setFocus();
      QTest::keyClicks(edit, QStringLiteral("a"));
      QTest::keyClick(edit, Qt::Key(key), Qt::ControlModifier);
      QTest::keyClicks(edit, QStringLiteral("b"));
      openAfterCtrlEnter = dialog_->isVisible();
      // No button is clicked in this test, so okExit can become true only through this plain key.
      QTest::keyClick(edit, Qt::Key(key));
    }));
    QVERIFY(openAfterCtrlEnter);
    QVERIFY(dialog_->okExit);
    const std::string typed = bytes("a\r\nb");
    // The box that was typed in gives "a", CR LF, "b", with no extra break from the closing key.
    // The other one must stay empty.
    QCOMPARE(boxName == QStringLiteral("Text1") ? dialog_->toppTekst : dialog_->bunnTekst, typed);
    QCOMPARE(boxName == QStringLiteral("Text1") ? dialog_->bunnTekst : dialog_->toppTekst, std::string());
  }

  void cancelKeepsTheCallersValues_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel") << false;
    QTest::newRow("Esc") << true;
  }

  void cancelKeepsTheCallersValues() {
    QFETCH(bool, escape);
    open(false);
    dialog_->toppTekst = bytes("Topp");
    dialog_->bunnTekst = bytes("Bunn\r\nlinje 2");
    QVERIFY(RunModal(*dialog_, [&] {
      QTest::keyClicks(box("Text1"), QStringLiteral("xx"));
      QTest::keyClicks(box("Text2"), QStringLiteral("yy"));
      if (escape) {
        // Sent to the edit box rather than to the dialog, so the key has to get past the box that
        // has just been typed in.
        QTest::keyClick(box("Text2"), Qt::Key_Escape);
      } else {
        button("CancelButton")->click();
      }
    }));
    QVERIFY(!dialog_->okExit);
    QVERIFY(dialog_->isHidden());
    QCOMPARE(dialog_->toppTekst, bytes("Topp"));
    QCOMPARE(dialog_->bunnTekst, bytes("Bunn\r\nlinje 2"));
    // The next showing starts again from the fields, and OK is not left over.
    QVERIFY(RunModal(*dialog_, [&] {
      QCOMPARE(box("Text1")->toPlainText(), QStringLiteral("Topp"));
      QCOMPARE(box("Text2")->toPlainText(), QStringLiteral("Bunn\nlinje 2"));
      QVERIFY(!dialog_->okExit);
      button("CancelButton")->click();
    }));
  }

  // The caller's steps with the settings store, then the receipt composed
  // from the stored texts: each CR LF piece is its own receipt line on the
  // list and in the receipt log.
  void receiptCarriesTheNewTexts() {
    store_->settings().setTerminalHeader(false);
    open(false);
    desk::clsRegistry& settings = store_->settings();
    // Texts pass through the dialog's two public fields: the test copies them in from the settings
    // before showing and stores them itself after OK.
    dialog_->toppTekst = settings.toppTekst();
    dialog_->bunnTekst = settings.bunnTekst();
    QVERIFY(RunModal(*dialog_, [&] {
      QTest::keyClicks(box("Text1"), QStringLiteral("Bl\u00E5b\u00E6r AS"));
      QTest::keyClick(box("Text1"), Qt::Key_Return, Qt::ControlModifier);
      // Typed as plain characters, backslashes included. InsHex() turns the two codes into "AB"
      // for the list, while NoHex() drops them for the log, which leaves "Org " with its trailing
      // space.
      QTest::keyClicks(box("Text1"), QStringLiteral("Org \\x41\\x42"));
      QTest::keyClicks(box("Text2"), QStringLiteral("Takk"));
      QTest::keyClick(box("Text2"), Qt::Key_Return, Qt::ControlModifier);
      // The second break in a row makes an empty line, expected below as an empty list entry and
      // as a lone CR LF in the log.
      QTest::keyClick(box("Text2"), Qt::Key_Return, Qt::ControlModifier);
      QTest::keyClicks(box("Text2"), QStringLiteral("Velkommen"));
      button("OKButton")->click();
    }));
    QVERIFY(dialog_->okExit);
    settings.setToppTekst(dialog_->toppTekst);
    settings.setBunnTekst(dialog_->bunnTekst);

    desk::ReceiptInput input;
    input.text = bytes("KJ\xD8P\nKR 100,00");
    input.banners = true;
    input.terminalHeader = settings.terminalHeader();
    input.toppTekst = settings.toppTekst();
    input.bunnTekst = settings.bunnTekst();
    QTemporaryDir logDir;
    QVERIFY(logDir.isValid());
    // The log takes its directory with a closing slash, which QTemporaryDir::path() does not give.
    desk::ReceiptLog log(QFile::encodeName(logDir.path()).toStdString() + "/");
    QVERIFY(log.beginEntry());
    QStringList list;
    for (const desk::ReceiptStep& step : desk::ComposeReceipt(input)) {
      // Steps of other kinds are passed over, so the list and the log hold the same printed lines
      // in the same order, differing just in how hex codes are treated.
      if (step.kind == desk::ReceiptStep::Kind::PrintLine) {
        list << QString::fromStdString(kp::platform::Cp1252ToUtf8(desk::InsHex(step.text)));
        QVERIFY(log.writeLine(desk::NoHex(step.text)));
      }
    }
    // Closed before the file is read back, so that the whole entry is there to compare.
    log.close();

    const QStringList expected{QStringLiteral("Bl\u00E5b\u00E6r AS"), QStringLiteral("Org AB"),
                               QStringLiteral("KJ\u00D8P"),           QStringLiteral("KR 100,00"),
                               QStringLiteral("Takk"),                QString(),
                               QStringLiteral("Velkommen")};
    QCOMPARE(list, expected);
    QFile file(QString::fromStdString(log.logPath()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The row of equals signs and the blank line come from the log, not from the loop above.
    // "Bl\xE5" is cut off before "b" because b is a hex digit and would be taken into the escape.
    QCOMPARE(file.readAll(), QByteArray("====================\r\n"
                                        "\r\n"
                                        "Bl\xE5"
                                        "b\xE6r AS\r\n"
                                        "Org \r\n"
                                        "KJ\xD8P\r\n"
                                        "KR 100,00\r\n"
                                        "Takk\r\n"
                                        "\r\n"
                                        "Velkommen\r\n"));
  }

 private:
  // Sets the header mode first and then builds a new dialog, replacing an earlier one. Call it
  // before label(), box() or button(), which look inside dialog_.
  void open(bool terminalHeader) {
    store_->settings().setTerminalHeader(terminalHeader);
    dialog_ = std::make_unique<desk::dlgBanner>(store_->settings());
  }
  // findChild() matches both type and object name and gives null if either differs. The callers
  // use the result directly, so a widget renamed in the dialog must be renamed here too.
  QLabel* label(const char* name) const { return dialog_->findChild<QLabel*>(QString::fromLatin1(name)); }
  QPlainTextEdit* box(const char* name) const {
    return dialog_->findChild<QPlainTextEdit*>(QString::fromLatin1(name));
  }
  QPushButton* button(const char* name) const {
    return dialog_->findChild<QPushButton*>(QString::fromLatin1(name));
  }

  // Declared before dialog_ so that it is destroyed after it, even when a failed check ends
  // cleanup() early.
  std::unique_ptr<TempDeskSettings> store_;
  std::unique_ptr<desk::dlgBanner> dialog_;
};

// Provides main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class lives in a .cpp file.
QTEST_MAIN(DlgBannerTest)
#include "dlgbanner_test.moc"
