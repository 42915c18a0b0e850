// The main window's start-up and shut-down on a fake control: the calls the
// control sees in their order for the settings that change them, the
// printer dialog of a first start, a link that does not open, the silent
// first result, the close refused in bank mode, and the release order.
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "DeskFixture.h"
#include "DeskTestApp.h"
#include "app/Geometry.h"
#include "app/QtHelpViewer.h"
#include "app/dlgPrinter.h"
#include "core/DeskColours.h"

using desktest::DeskFixture;

namespace {

// Expected texts hold Norwegian letters as UTF-8 bytes, which fromUtf8 decodes to the QString the
// widgets return. Keep the parenthesis at the calls: u8("x") calls this function, while u8"x"
// would be the language's own literal prefix.
QString u8(const char* text) { return QString::fromUtf8(text); }

// A line edit paints its background with the Base role, not Window, so that is the role to read
// here.
QColor statusBackground(DeskFixture& f) {
  return f.child<QLineEdit>("txtDisplayText")->palette().color(QPalette::Base);
}

}  // namespace

// Tests of start-up itself call load(), which leaves the communication test running and the
// recorded calls in place. Tests of what comes later call start(), which also answers that test
// and clears the calls and prompts.
class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  // Style and font substitutes have to be in place before the first window is built. The geometry,
  // caption width and font checks further down depend on them.
  void initTestCase() { desktest::prepareApplication(); }

  // Each row holds the INI lines, the complete list of calls the control must see, and whether
  // training mode is on. The list is compared whole, so an extra call, even a further
  // isInBankMode, fails the row.
  void startUpCallSequence_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("training");

    // The text is written as describe() writes it: strings in quotes, numbers bare. With no port,
    // baud rate or log level in the settings the window passes an empty string and two zeros; the
    // row with COM2, 9600 and 2 shows the same call filled in.
    const QString open = QStringLiteral("kpOpen(\"kavelo\",\"\",0,0)");
    QTest::newRow("terminal header, printer chosen")
        << QStringList{"toScreenPrint=true", "toPrinter=true", "printer=Kasse", "printWidth=32"}
        << QStringList{"ver", "setOptConfig(1)", "setPrintWidth(32)", open, "isInBankMode", "startTestCom()"}
        << false;
    QTest::newRow("terminal header off: no setOptConfig")
        << QStringList{"toScreenPrint=true", "printer=Kasse", "printWidth=32", "terminalHeader=false"}
        << QStringList{"ver", "setPrintWidth(32)", open, "isInBankMode", "startTestCom()"} << false;
    // The setting says 32 but no printer is chosen, so the control must be told 0. Compare the
    // first row, where the same 32 gets through because printer=Kasse is there too.
    QTest::newRow("no printer: width 0 whatever the setting")
        << QStringList{"toScreenPrint=true", "printWidth=32"}
        << QStringList{"ver", "setOptConfig(1)", "setPrintWidth(0)", open, "isInBankMode", "startTestCom()"}
        << false;
    QTest::newRow("port, baud rate and log level from the settings")
        << QStringList{"toScreenPrint=true", "comPort=COM2", "baudrate=9600", "logLevel=2"}
        << QStringList{"ver", "setOptConfig(1)", "setPrintWidth(0)", "kpOpen(\"kavelo\",\"COM2\",9600,2)",
                       "isInBankMode", "startTestCom()"}
        << false;
    // Training mode must not change what the control is asked: the calls equal those of a plain
    // start without a printer. Only transMode and the window's own look differ.
    QTest::newRow("training mode")
        << QStringList{"toScreenPrint=true", "test=true"}
        << QStringList{"ver", "setOptConfig(1)", "setPrintWidth(0)", open, "isInBankMode", "startTestCom()"}
        << true;
  }

  void startUpCallSequence() {
    QFETCH(QStringList, settings);
    QFETCH(QStringList, calls);
    QFETCH(bool, training);
    DeskFixture f(settings);
    // The fixture has already built the window, but the names are in place before load(), so
    // Form_Load finds the stored printer in the list.
    f.printers.setNames({"Kasse"});
    QVERIFY(f.load());
    QCOMPARE(f.control.callNames(), calls);
    // A normal start asks and reports nothing, in training mode too.
    QVERIFY(f.prompts.shown.empty());
    QCOMPARE(f.window().transMode(), training ? 50 : 48);
    QCOMPARE(f.child<QFrame>("frmTest")->isVisible(), training);
    // The colours are the same in both modes.
    QCOMPARE(f.child<QFrame>("Frame1")->palette().color(QPalette::Window), QColor(236, 124, 24));
    QCOMPARE(f.child<QFrame>("frameLeft")->palette().color(QPalette::Window), QColor(236, 124, 24));
    QCOMPARE(f.child<QWidget>("form")->palette().color(QPalette::Window), QColor(244, 190, 56));
    for (int i = 0; i < 5; ++i) {
      auto* option = f.child<QRadioButton>(QStringLiteral("optFunction%1").arg(i));
      // Without autoFillBackground the palette colour would be set but not painted. The role is
      // asked of the widget, since that is the one the fill uses.
      QVERIFY(option->autoFillBackground());
      QCOMPARE(option->palette().color(option->backgroundRole()), QColor(236, 124, 24));
    }
    // Locked while the communication test runs.
    QCOMPARE(f.child<QPushButton>("cmdExecute")->palette().color(QPalette::Button), QColor(255, 0, 0));
    QVERIFY(!f.child<QPushButton>("cmdExecute")->isEnabled());
    // Ends the communication test begun by Form_Load. finish() only queues the return event; the
    // window handles it, and unlocks the button, while deliver() runs the event loop.
    f.control.finish(' ', '0', 0, "");
    f.control.deliver();
    QCOMPARE(f.child<QPushButton>("cmdExecute")->palette().color(QPalette::Button), QColor(0, 192, 0));
    QVERIFY(f.child<QPushButton>("cmdExecute")->isEnabled());
    // The version numbers come from the build's macros, so a new version needs no change here.
    QCOMPARE(f.window().windowTitle(), QStringLiteral("KaveloPAYdesk  v.%1.%2.%3       KaveloPAY.ocx  1.0.0")
                                           .arg(KP_DESK_VERSION_MAJOR)
                                           .arg(KP_DESK_VERSION_MINOR)
                                           .arg(KP_DESK_VERSION_REVISION));
    if (training) {
      QCOMPARE(f.child<QLabel>("Label1")->text(), u8("OPPLÆRING"));
      QCOMPARE(f.child<QLabel>("Label2")->text(), QStringLiteral("Transaksjoner sendes ikke til bank"));
    }
  }

  void theStoredPrinterBecomesCurrentByExactName() {
    DeskFixture f({"toScreenPrint=true", "toPrinter=true", "printer=kasse"});
    // The names differ in case only and the wrong one comes first, so a search that ignored case
    // would stop at "Kasse" and fail the test.
    f.printers.setNames({"Kasse", "kasse"});
    QVERIFY(f.load());
    QCOMPARE(f.printers.currentPrinterName(), std::string("kasse"));
  }

  void firstStartOpensThePrinterDialogBeforeTheLinkOpens_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("OK on the second printer") << true;
    QTest::newRow("Cancel") << false;
  }

  void firstStartOpensThePrinterDialogBeforeTheLinkOpens() {
    QFETCH(bool, confirm);
    // No settings lines: the INI file exists with an empty [CONFIG] section, which is what brings
    // up the printer dialog.
    DeskFixture f(QStringList{});
    f.printers.setNames({"Kasse 1", "Kasse 2"});
    QStringList callsWhileOpen;
    bool seen = false;
    // Form_Load does not return while the dialog is open, so the answer has to be queued
    // beforehand. The zero timer fires in the event loop that runs inside load(), looks at the
    // dialog and clicks it away.
    QTimer::singleShot(0, &f.window(), [&] {
      auto* dialog = f.window().findChild<desk::dlgPrinter*>("dlgPrinter");
      seen = dialog != nullptr && dialog->isVisible();
      callsWhileOpen = f.control.callNames();
      // With no dialog there is nothing to click. seen stays false and fails the test after load()
      // has returned.
      if (dialog == nullptr) return;
      // The second printer is marked in the Cancel row as well, which proves that Cancel drops a
      // choice already made in the dialog.
      dialog->findChild<QRadioButton*>("optPrinter2")->setChecked(true);
      dialog->findChild<QPushButton*>(confirm ? "OKButton" : "CancelButton")->click();
    });
    QVERIFY(f.load());
    QVERIFY(seen);
    // Only the version has been asked for while the dialog is up. Print width and kpOpen have to
    // wait, because the width depends on the answer.
    QCOMPARE(callsWhileOpen, QStringList{"ver"});
    // mid(1, 3) skips ver and takes the next three calls, ending with kpOpen. OK gives a width of
    // 20 although no printWidth was set; Cancel gives 0.
    QCOMPARE(f.control.callNames().mid(1, 3),
             (QStringList{"setOptConfig(1)", confirm ? "setPrintWidth(20)" : "setPrintWidth(0)",
                          "kpOpen(\"kavelo\",\"\",0,0)"}));
    const QByteArray ini = DeskFixture::readFile(f.path("KaveloPAYdesk.ini"));
    if (confirm) {
      QCOMPARE(f.window().myPrinter(), std::string("Kasse 2"));
      QVERIFY(f.window().toPrinter());
      QVERIFY(f.window().toScreenPrint());
      QVERIFY(!f.window().toFilePrint());
      QCOMPARE(f.printers.currentPrinterName(), std::string("Kasse 2"));
      // The line ending is part of each text, so a longer value such as "Kasse 22" would not pass
      // for "Kasse 2".
      for (const char* line : {"printer=Kasse 2\r\n", "toPrinter=true\r\n", "toScreenPrint=true\r\n"})
        QVERIFY2(ini.contains(line), ini.constData());
    } else {
      QCOMPARE(f.window().myPrinter(), std::string());
      QVERIFY(!f.window().toScreenPrint());
      // The search is case-sensitive: a toPrinter= line would not match, only a stored printer
      // name does.
      QVERIFY2(!ini.contains("printer="), ini.constData());
    }
  }

  // Settings in the registry: the choice made at the first start is there
  // at the next, which then asks nothing.
  void thePrinterDialogOpensAtTheFirstStartOnly() {
    // Declared outside the loop so that it outlives both fixtures. Each fixture has a folder of
    // its own that goes with it, and this one carries the choice from the first start to the
    // second.
    QTemporaryDir registry;
    int dialogs = 0;
    for (int start = 0; start < 2; ++start) {
      DeskFixture f(QStringList{}, false, registry.path());
      f.printers.setNames({"Kasse 1"});
      QTimer::singleShot(0, &f.window(), [&] {
        auto* dialog = f.window().findChild<desk::dlgPrinter*>("dlgPrinter");
        // At the second start the timer finds no visible dialog and leaves the count alone.
        if (dialog == nullptr || !dialog->isVisible()) return;
        ++dialogs;
        dialog->findChild<QRadioButton*>("optPrinter1")->setChecked(true);
        dialog->findChild<QPushButton*>("OKButton")->click();
      });
      QVERIFY(f.load());
      // The first time round the name comes from the click, the second time from the registry
      // folder.
      QCOMPARE(f.window().myPrinter(), std::string("Kasse 1"));
      QVERIFY(!f.settings().usesIniFile());
      f.control.finish(' ', '0', 0, "");
      f.control.deliver();
    }
    QCOMPARE(dialogs, 1);
  }

  void aLinkThatDoesNotOpenEndsTheProgram() {
    DeskFixture f;
    // Must be set before load(), which makes the kpOpen call. The fake then answers 101 instead of
    // its default 0.
    f.control.retVal[kp::DISPID_kpOpen] = 101;
    QVERIFY(!f.load());
    QCOMPARE(f.prompts.texts(), QStringList{u8("Serieport opptatt eller feil: 101\r\nProgrammet kan være startet fra før")});
    // The control is closed even though opening failed, and the communication test is never
    // started.
    QCOMPARE(f.control.count(kp::DISPID_kpClose), 1);
    QCOMPARE(f.control.count(kp::DISPID_startTestCom), 0);
    QVERIFY(!f.window().isVisible());
  }

  void theStartUpTestIsSilentAndTheNextOneIsNot() {
    DeskFixture f;
    QVERIFY(f.load());
    // The flag is what keeps the start-up result off the status line. The first return event
    // clears it, so the same OK answer is shown the next time.
    QVERIFY(f.window().firstResult());
    f.control.finish(' ', '0', 0, "");
    f.control.deliver();
    auto* status = f.child<QLineEdit>("txtDisplayText");
    QCOMPARE(status->text(), QString());
    QCOMPARE(statusBackground(f), desk::bgrColour(desk::kColourIdle));
    QVERIFY(!f.window().firstResult());
    QVERIFY(f.child<QPushButton>("cmdExecute")->isEnabled());

    f.child<QAction>("Kommunikasjonstest")->trigger();
    // Two, because load() leaves the calls in place and the start-up test was the first.
    QCOMPARE(f.control.count(kp::DISPID_startTestCom), 2);
    f.control.finish(' ', '0', 0, "");
    f.control.deliver();
    QCOMPARE(status->text(), QStringLiteral("*** OK ***"));
    QCOMPARE(statusBackground(f), QColor(0, 0, 255));
    QCOMPARE(status->palette().color(QPalette::Text), QColor(255, 255, 255));
  }

  void closingIsRefusedInBankModeAndClosesTheControlOtherwise() {
    DeskFixture f;
    f.start();
    // The window learns of bank mode by asking the control, so changing the fake's answer is
    // enough; no transaction has to be started. The refusal must be silent and must leave the link
    // open.
    f.control.bankMode = 1;
    QVERIFY(!f.window().close());
    QVERIFY(f.window().isVisible());
    QCOMPARE(f.control.count(kp::DISPID_kpClose), 0);
    QVERIFY(f.prompts.shown.empty());

    f.control.bankMode = 0;
    // Leaving through the menu must close the link exactly once, which the count shows because
    // start() cleared the earlier calls.
    f.child<QAction>("avslutt")->trigger();
    QVERIFY(!f.window().isVisible());
    QCOMPARE(f.control.count(kp::DISPID_kpClose), 1);
  }

  void shutDownClosesThenDisconnectsThenReleases() {
    DeskFixture f;
    f.start();
    // Called here rather than left to the destructor, because the order can only be checked while
    // the fake control still exists.
    f.shutDown();
    // kpClose has to come while the sink is still connected, and the last reference goes only
    // after the sink is gone. start() clears the calls but not this list, so Advise from the
    // fixture's constructor is still its first entry.
    QCOMPARE(f.control.lifecycle, (QStringList{"Advise", "kpClose", "Unadvise", "Final release"}));
    QCOMPARE(f.control.references(), 0u);
  }

  void theWindowHasItsControlsMenusAndFonts() {
    DeskFixture f({"toScreenPrint=true", "mask=31"});
    f.start();
    desk::frmMain& w = f.window();
    QCOMPARE(w.objectName(), QStringLiteral("frmMain"));
    QCOMPARE(f.child<QWidget>("form")->size(), QSize(598, 509));
    QCOMPARE(f.child<QLineEdit>("txtAmTotal")->geometry(), QRect(248, 134, 105, 25));
    QCOMPARE(f.child<QListWidget>("lstPrint")->geometry(), QRect(392, 8, 201, 444));
    QCOMPARE(f.child<QFrame>("frameLeft")->geometry(), QRect(0, 0, 233, 509));
    QCOMPARE(f.child<QPushButton>("cmdExecute")->text(), u8("&Utfør"));
    QCOMPARE(f.child<QPushButton>("cmdExecute")->toolTip(), QStringLiteral("Send transaksjon til terminal"));
    QCOMPARE(f.child<QPushButton>("cmdCancel")->toolTip(), QStringLiteral("Avbryt startet transaksjon"));
    QCOMPARE(f.child<QLabel>("lblAmTotal")->text(), u8("Totalbeløp"));
    const QStringList captions{u8("Varekjøp (ctrl+V)"), QStringLiteral("Annullering (ctrl+A)"),
                               QStringLiteral("Retur av vare (ctrl+R)"), u8("Saldoforespørsel (ctrl+S)"),
                               QStringLiteral("Innskudd (ctrl+I)")};
    // Tops are given in twips, 440 apart. At 96 dpi a pixel is 15 twips and 680 / 15 is not whole,
    // so the expected y goes through desk::twips, which keeps its rounding out of the test.
    const int tops[] = {240, 680, 1120, 1560, 2000};
    for (int i = 0; i < 5; ++i) {
      auto* option = f.child<QRadioButton>(QStringLiteral("optFunction%1").arg(i));
      QCOMPARE(option->text(), captions[i]);
      QCOMPARE(option->y(), desk::twips(tops[i]));
      QVERIFY(option->isVisible());
      // The caption is not clipped in the font the layout was made for.
      QVERIFY2(option->sizeHint().width() <= option->width(),
               qPrintable(QStringLiteral("%1: %2 > %3").arg(captions[i]).arg(option->sizeHint().width()).arg(option->width())));
    }
    // QFontInfo tells which family was really found, while font().family() would only repeat the
    // name asked for. This is how the substitutes are checked.
    QCOMPARE(QFontInfo(f.child<QRadioButton>("optFunction3")->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(QFontInfo(f.child<QListWidget>("lstPrint")->font()).family(), QStringLiteral("Liberation Mono"));

    QStringList menus;
    for (QAction* a : w.menuBar()->actions()) menus << a->text();
    QCOMPARE(menus, (QStringList{"&Avslutt", "&Konfigurasjon", "Kv&ittering", "&Velg transaksjon",
                                 "&Terminalfunksjoner", "&Hjelp"}));
    QCOMPARE(f.child<QAction>("avslutt")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(f.child<QAction>(u8("Varekjøp"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
    // Object name and caption differ for this action, so look it up by the name and not by what
    // the menu shows.
    QCOMPARE(f.child<QAction>("Disponibelt")->text(), u8("&Saldoforespørsel"));
    for (const char* name : {"kvitteringstekster", "funkDialog", "AboutKaveloPAYdesk"})
      QVERIFY2(f.child<QAction>(name)->isEnabled(), name);
    QCOMPARE(f.child<QAction>("kvitteringstekster")->text(), QStringLiteral("&Topp- og bunntekster"));
    QCOMPARE(f.child<QAction>("funkDialog")->text(), QStringLiteral("&Funksjoner i dialog"));
    QCOMPARE(f.child<QAction>("AboutKaveloPAYdesk")->text(), QStringLiteral("&Om KaveloPAYdesk"));
  }

  void helpShowsTheContentsAndTheFocusedControlsTopic() {
    DeskFixture f;
    f.start();
    f.child<QAction>("Help")->trigger();
    auto* total = f.child<QLineEdit>("txtAmTotal");
    // F1 goes to the window, as from a keyboard, and the topic follows the focus. Without focus on
    // this field the next check would test another control's topic.
    QVERIFY(total->hasFocus());
    QTest::keyClick(f.window().windowHandle(), Qt::Key_F1);
    // The contents page is recorded as 0 and the focused field's topic as 1202, in the order they
    // were asked for.
    QCOMPARE(f.help.shown, (std::vector<int>{0, 1202}));
  }

  void theHelpWindowShowsTheFileOrSaysItIsMissing() {
    desktest::FakePrompts prompts;
    QTemporaryDir dir;
    const QString file = dir.filePath("KaveloPAYdesk.html");
    // The file does not exist yet, so this viewer must report it and open no window.
    desk::QtHelpViewer missing(prompts, file);
    missing.showContents();
    QCOMPARE(prompts.texts(), QStringList{"Finner ikke hjelpefilen " + file});
    QCOMPARE(missing.window(), nullptr);

    QFile html(file);
    QVERIFY(html.open(QIODevice::WriteOnly));
    html.write("<html><body><h1>Innhold</h1><a name=\"topic1202\"></a><p>Totalbel&oslash;p</p></body></html>");
    // Closing writes the buffered bytes out before the second viewer reads the file.
    html.close();
    desk::QtHelpViewer viewer(prompts, file);
    viewer.showTopic(1202);
    QVERIFY(viewer.window() != nullptr);
    QVERIFY(viewer.window()->isVisible());
    // Both viewers share the prompts: still one entry means the second viewer had nothing to
    // report.
    QCOMPARE(prompts.shown.size(), std::size_t{1});
  }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
