// The dialogs as the main window's menu runs them: receipt texts that the
// next receipt prints (list, printer and receipt log bytes), functions that
// the window shows at once and again after a restart, in both settings
// backends, and a window that is usable after each dialog.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "DeskFixture.h"
#include "DeskTestApp.h"
#include "app/DeskText.h"
#include "core/DeskCodes.h"
#include "core/clsRegistry.h"
#include "platform/Registry.h"

using desktest::DeskFixture;

namespace {

// The longest wait for a dialog; the timer below looks every 10 ms.
constexpr int kModalWaitMs = 5000;

// Runs act on the modal dialog named name once the window has opened it; a
// dialog that never comes, or is still open at the deadline, is rejected so
// that the test fails instead of hanging.
void whenModal(const QString& name, std::function<void(QWidget*)> act) {
  // Call this before opening the dialog: opening blocks the caller in the dialog's own event loop,
  // where the timer goes on firing. It has no parent and deletes itself, and the lambda copies
  // what it uses because this function has long returned by then.
  auto* timer = new QTimer;
  auto elapsed = std::make_shared<QElapsedTimer>();
  elapsed->start();
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->objectName() == name) {
      // Stopped before act runs, since simulated input may process events and would otherwise
      // start act a second time.
      timer->stop();
      timer->deleteLater();
      act(modal);
      // Closes a dialog that act left open. The call is queued so that it runs from the dialog's
      // loop after this callback, and goes by name because modal is only known as a QWidget.
      if (modal->isVisible()) QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
      return;
    }
    // At the deadline any modal dialog is closed, also one of another name, since that one would
    // block the test just the same.
    if (elapsed->elapsed() > kModalWaitMs) {
      timer->stop();
      timer->deleteLater();
      if (modal != nullptr) QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    }
  });
  timer->start(10);
}

// Ends the run with the missing name, so that callers can use the pointer directly.
template <typename T>
T* in(QWidget* dialog, const char* name) {
  T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
  if (widget == nullptr) qFatal("no %s", name);
  return widget;
}

// Returns only when the dialog is closed, so the lines after it see the result of the choice.
void trigger(DeskFixture& f, const char* item) { f.child<QAction>(QString::fromLatin1(item))->trigger(); }

// Top and bottom texts of two lines each, typed with Ctrl+Enter.
void typeTexts(DeskFixture& f) {
  whenModal(QStringLiteral("dlgBanner"), [](QWidget* dialog) {
    auto* top = in<QPlainTextEdit>(dialog, "Text1");
    auto* bottom = in<QPlainTextEdit>(dialog, "Text2");
    // The dialog opens with the stored texts, which typing would otherwise add to.
    top->clear();
    bottom->clear();
    QTest::keyClicks(top, QStringLiteral("Butikken AS"));
    QTest::keyClick(top, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(top, QStringLiteral("Storgata 1"));
    QTest::keyClicks(bottom, QString::fromUtf8("Takk for handelen"));
    QTest::keyClick(bottom, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(bottom, QString::fromUtf8("Velkommen igjen, blåbær"));
    in<QPushButton>(dialog, "OKButton")->click();
  });
  trigger(f, "kvitteringstekster");
}

// Annullering off, cash fields on.
void chooseFunctions(DeskFixture& f) {
  // Only these two boxes are touched; the rest keep the state they were opened with, which
  // expectChosenFunctions relies on.
  whenModal(QStringLiteral("dlgFunc"), [](QWidget* dialog) {
    in<QCheckBox>(dialog, "Check1_1")->setChecked(false);
    in<QCheckBox>(dialog, "chkCash")->setChecked(true);
    in<QPushButton>(dialog, "OKButton")->click();
  });
  trigger(f, "funkDialog");
}

QStringList listed(DeskFixture& f) {
  QStringList lines;
  auto* list = f.child<QListWidget>("lstPrint");
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

// A dialog leaves its parent blocked while it is open, so this checks that the block is gone and
// that a sale or another dialog can be started. A failed check leaves only this helper; the test
// is marked as failed and continues.
void expectIdle(DeskFixture& f) {
  QVERIFY(QApplication::activeModalWidget() == nullptr);
  QVERIFY(f.window().isEnabled());
  QVERIFY(f.child<QPushButton>("cmdExecute")->isEnabled());
  QVERIFY(f.child<QLineEdit>("txtAmTotal")->isEnabled());
  QVERIFY(f.child<QAction>("funkDialog")->isEnabled());
}

// The window's state for mask 31 - MASK_REVERSAL + MASK_CASH.
void expectChosenFunctions(DeskFixture& f) {
  // The bits are listed one by one, so a function lost or added by mistake changes the comparison.
  constexpr std::int32_t kChosen = desk::MASK_PURCHASE | desk::MASK_RETURN | desk::MASK_BALANCE |
                                   desk::MASK_DEPOSIT | desk::MASK_CASH;
  QCOMPARE(f.settings().chkMask(), kChosen);
  QWidget* frame = f.child<QWidget>("Frame1");
  // isVisibleTo asks whether the widget would show if its ancestor did, so the answer does not
  // depend on the window being on screen.
  QVERIFY(f.child<QRadioButton>("optFunction0")->isVisibleTo(frame));
  QVERIFY(!f.child<QRadioButton>("optFunction1")->isVisibleTo(frame));
  QVERIFY(f.child<QRadioButton>("optFunction2")->isVisibleTo(frame));
  // Turning a function off must reach the menu as well as the radio button.
  QVERIFY(!f.child<QAction>("Annullering")->isEnabled());
  QVERIFY(f.child<QLineEdit>("txtAmPurchase")->isVisibleTo(&f.window()));
  QVERIFY(f.child<QLineEdit>("txtAmCash")->isVisibleTo(&f.window()));
}

// The texts as the settings hold them: CR LF between lines and Windows-1252 letters, while the
// list widget is compared in Unicode.
const std::string kTop = "Butikken AS\r\nStorgata 1";
const std::string kBottom = "Takk for handelen\r\nVelkommen igjen, bl\xE5" "b\xE6r";

}  // namespace

class DialogsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  // Starts with other texts in the settings, so the new ones can only come from the dialog, and
  // without a restart.
  void theNextReceiptPrintsTheNewTexts() {
    DeskFixture f({"toScreenPrint=true", "toPrinter=true", "printer=Kasse", "toFilePrint=true",
                   "terminalHeader=false", "toppTekst=Gammel topp", "bunnTekst=Gammel bunn"});
    f.printers.setNames({"Kasse"});
    f.start();
    typeTexts(f);
    QCOMPARE(f.settings().toppTekst(), kTop);
    QCOMPARE(f.settings().bunnTekst(), kBottom);
    expectIdle(f);

    // Start-up has printed and logged too; clearing both leaves just this sale, so the whole log
    // can be compared.
    f.printers.documents.clear();
    QFile::remove(f.path("KaveloPAY printer.log"));  // the start-up test's entry
    f.child<QLineEdit>("txtAmTotal")->setText("130");
    f.child<QPushButton>("cmdExecute")->click();
    // Prepares the outcome with one receipt line; the window learns of it when deliver() hands the
    // events over.
    f.control.finish(' ', ' ', 1, "BAX: 1");
    f.control.deliver();

    const QStringList lines{"Butikken AS", "Storgata 1", "BAX: 1", "Takk for handelen",
                            QString::fromUtf8("Velkommen igjen, blåbær")};
    QCOMPARE(listed(f), lines);
    QCOMPARE(f.printers.documents.size(), std::size_t{1});
    // Five lines: two on top, one from the terminal and two at the bottom.
    QCOMPARE(f.printers.documents[0].size(), std::size_t{5});
    QCOMPARE(f.printers.documents[0][4], std::string("Velkommen igjen, bl\xE5" "b\xE6r"));
    const QByteArray log = DeskFixture::readFile(f.path("KaveloPAY printer.log"));
    // In the log the transaction data stand between the receipt and the bottom text, so the bottom
    // text ends the entry; the printed document has no such lines.
    QCOMPARE(log, QByteArray("====================\r\n\r\nButikken AS\r\nStorgata 1\r\nBAX: 1\r\nTrans.type: 48\r\n"
                             "LM: 2020 1\r\nLM data: \r\nTakk for handelen\r\nVelkommen igjen, bl\xE5"
                             "b\xE6r\r\n"));
  }

  void cancelKeepsTheTexts() {
    DeskFixture f({"toScreenPrint=true", "terminalHeader=false", "toppTekst=Topp", "bunnTekst=Bunn"});
    f.start();
    // The text is really changed in the editor before Cancel, so unchanged settings show that the
    // edit was dropped.
    whenModal(QStringLiteral("dlgBanner"), [](QWidget* dialog) {
      QTest::keyClicks(in<QPlainTextEdit>(dialog, "Text2"), QStringLiteral(" endret"));
      in<QPushButton>(dialog, "CancelButton")->click();
    });
    trigger(f, "kvitteringstekster");
    QCOMPARE(f.settings().toppTekst(), std::string("Topp"));
    QCOMPARE(f.settings().bunnTekst(), std::string("Bunn"));
    expectIdle(f);
  }

  void dialogsSurviveARestart_data() {
    QTest::addColumn<bool>("withIni");
    QTest::newRow("INI file") << true;
    QTest::newRow("registry") << false;
  }

  // Both dialogs are checked twice in each backend: right after OK, where the window must follow
  // at once, and after a restart, where only stored values can give the same result.
  void dialogsSurviveARestart() {
    QFETCH(bool, withIni);
    QTemporaryDir registry;
    QVERIFY(registry.isValid());
    if (!withIni) {
      // Screen output stored already, so that the printer dialog stays away.
      qputenv("KAVELO_REGISTRY_DIR", registry.path().toLocal8Bit());
      using namespace kp::platform;
      HKEY key = nullptr;
      QCOMPARE(RegCreateKeyEx(HKEY_LOCAL_MACHINE, desk::kDeskRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
               ERROR_SUCCESS);
      // An array rather than a pointer, so that sizeof counts the closing zero that a REG_SZ value
      // includes: 5 bytes for "true".
      const char value[] = "true";
      QCOMPARE(RegSetValueEx(key, "toScreenPrint", 0, REG_SZ, reinterpret_cast<const unsigned char*>(value),
                             sizeof value),
               ERROR_SUCCESS);
      RegCloseKey(key);
    }
    DeskFixture f({"toScreenPrint=true", "terminalHeader=false"}, withIni, registry.path());
    f.start();
    // Checked here and again after the restart, so a row cannot pass on the other backend.
    QCOMPARE(f.settings().usesIniFile(), withIni);
    typeTexts(f);
    chooseFunctions(f);
    expectChosenFunctions(f);
    expectIdle(f);

    // Widgets are looked up by name on each use, so the checks below reach the new window and not
    // the old one.
    f.restart();
    QCOMPARE(f.settings().usesIniFile(), withIni);
    QCOMPARE(f.settings().toppTekst(), kTop);
    QCOMPARE(f.settings().bunnTekst(), kBottom);
    expectChosenFunctions(f);
    expectIdle(f);
    // The dialog shows what was chosen.
    whenModal(QStringLiteral("dlgFunc"), [](QWidget* dialog) {
      // The untouched Check1_2 is read as well, to tell one function turned off from all of them
      // turned off.
      QVERIFY(!in<QCheckBox>(dialog, "Check1_1")->isChecked());
      QVERIFY(in<QCheckBox>(dialog, "Check1_2")->isChecked());
      QVERIFY(in<QCheckBox>(dialog, "chkCash")->isChecked());
      in<QPushButton>(dialog, "CancelButton")->click();
    });
    // Cancelling must leave the chosen functions as they were, so the same checks follow again.
    trigger(f, "funkDialog");
    expectChosenFunctions(f);
    expectIdle(f);
  }

  void theAboutBoxOpensAndCloses() {
    DeskFixture f;
    f.start();
    // Without this flag the test would pass if no dialog opened, because the checks inside the
    // lambda would not run.
    bool seen = false;
    whenModal(QStringLiteral("frmAbout"), [&](QWidget* dialog) {
      seen = true;
      QCOMPARE(dialog->windowTitle(), QStringLiteral("About KaveloPAYdesk"));
      in<QPushButton>(dialog, "cmdOK")->click();
    });
    trigger(f, "AboutKaveloPAYdesk");
    QVERIFY(seen);
    expectIdle(f);
  }
};

QTEST_MAIN(DialogsWindowTest)
#include "dialogs_window_test.moc"
