// Texts and functions set through the dialogs are there again when the
// settings store is made anew over the same backend, as at the next start:
// the INI file and the registry.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "FakeFunctionTarget.h"
#include "RunModal.h"
#include "TempDeskSettings.h"
#include "app/dlgBanner.h"
#include "app/dlgFunc.h"
#include "core/DeskCodes.h"

using desktest::FakeFunctionTarget;
using desktest::RunModal;
using desktest::TempDeskSettings;

// Needed to carry the enum through the table columns filled in backends().
Q_DECLARE_METATYPE(TempDeskSettings::Backend)

class DialogsRestartTest : public QObject {
  Q_OBJECT

 private slots:
  void textsSurviveARestart_data() { backends(); }

  // The dialog works on its own copies of the texts: the caller fills them in beforehand and
  // stores them after OK, as is done here by hand.
  void textsSurviveARestart() {
    QFETCH(TempDeskSettings::Backend, backend);
    TempDeskSettings store(backend);
    QVERIFY(store.valid());
    // Makes sure that the row tests the backend it names; otherwise both rows could pass on the
    // same one.
    QCOMPARE(store.settings().usesIniFile(), backend == TempDeskSettings::Backend::Ini);
    store.settings().setTerminalHeader(false);
    {
      desk::dlgBanner dialog(store.settings());
      dialog.toppTekst = store.settings().toppTekst();
      dialog.bunnTekst = store.settings().bunnTekst();
      QVERIFY(RunModal(dialog, [&] {
        auto* top = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Text1"));
        auto* bottom = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Text2"));
        QTest::keyClicks(top, QStringLiteral("Bl\u00E5b\u00E6r AS"));
        // Ctrl+Enter puts a line break in the text, which is stored as CR LF.
        QTest::keyClick(top, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClicks(top, QStringLiteral("Storgata 1"));
        QTest::keyClicks(bottom, QStringLiteral("Takk"));
        // Two breaks in a row leave an empty line, stored as "Takk\r\n\r\nVelkommen igjen"; it
        // must not be collapsed or trimmed.
        QTest::keyClick(bottom, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(bottom, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClicks(bottom, QStringLiteral("Velkommen igjen"));
        dialog.findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
      }));
      QVERIFY(dialog.okExit);
      store.settings().setToppTekst(dialog.toppTekst);
      store.settings().setBunnTekst(dialog.bunnTekst);
    }

    // The first dialog has gone out of scope by now, so nothing still uses the old settings
    // object; from here settings() is asked again for each value.
    store.restart();
    // The literal is split because the b after \xE5 is a hex digit and would be read as part of
    // the escape.
    QCOMPARE(store.settings().toppTekst(), std::string("Bl\xE5" "b\xE6r AS\r\nStorgata 1"));
    QCOMPARE(store.settings().bunnTekst(), std::string("Takk\r\n\r\nVelkommen igjen"));
    desk::dlgBanner dialog(store.settings());
    dialog.toppTekst = store.settings().toppTekst();
    dialog.bunnTekst = store.settings().bunnTekst();
    QVERIFY(RunModal(dialog, [&] {
      // The editor counts a line break as a single \n, so the stored CR LF must become one break,
      // not two.
      QCOMPARE(dialog.findChild<QPlainTextEdit*>(QStringLiteral("Text1"))->toPlainText(),
               QStringLiteral("Bl\u00E5b\u00E6r AS\nStorgata 1"));
      QCOMPARE(dialog.findChild<QPlainTextEdit*>(QStringLiteral("Text2"))->toPlainText(),
               QStringLiteral("Takk\n\nVelkommen igjen"));
      dialog.findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    }));
    // The store must not have reported anything on the way, even where the values came out right.
    QVERIFY(store.reports().empty());
  }

  void functionsSurviveARestart_data() { backends(); }

  // Unlike the banner dialog, this one stores its choices itself on OK: the test writes nothing
  // back before the restart.
  void functionsSurviveARestart() {
    QFETCH(TempDeskSettings::Backend, backend);
    TempDeskSettings store(backend);
    QVERIFY(store.valid());
    FakeFunctionTarget window;
    {
      // The fake window is both the target that the dialog acts on and its parent.
      desk::dlgFunc dialog(window, store.settings(), &window);
      dialog.numLines = 5;
      QVERIFY(RunModal(dialog, [&] {
        // Unticking these two takes out the bits missing from the mask below; the two boxes ticked
        // after them add MASK_CASH and MASK_ADD_DATA.
        dialog.findChild<QCheckBox*>(QStringLiteral("Check1_1"))->setChecked(false);
        dialog.findChild<QCheckBox*>(QStringLiteral("Check1_3"))->setChecked(false);
        dialog.findChild<QCheckBox*>(QStringLiteral("chkCash"))->setChecked(true);
        // click() also emits clicked(), which setChecked() does not, so the box behaves as under a
        // user's mouse before its size is typed.
        dialog.findChild<QCheckBox*>(QStringLiteral("chkAddData"))->click();
        QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("txtAddData")), QStringLiteral("8"));
        dialog.findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
      }));
      QVERIFY(dialog.okExit);
    }
    const int mask = desk::MASK_PURCHASE | desk::MASK_RETURN | desk::MASK_DEPOSIT | desk::MASK_CASH |
                     desk::MASK_ADD_DATA;

    store.restart();
    QCOMPARE(store.settings().chkMask(), mask);
    // The cast gives both sides the same type, which QCOMPARE requires.
    QCOMPARE(int(store.settings().addDataSize()), 8);
    desk::dlgFunc dialog(window, store.settings(), &window);
    dialog.numLines = 5;
    // The second dialog is only read and then cancelled: boxes and size must come from the stored
    // values.
    QVERIFY(RunModal(dialog, [&] {
      QVERIFY(dialog.findChild<QCheckBox*>(QStringLiteral("chkCash"))->isChecked());
      QVERIFY(dialog.findChild<QCheckBox*>(QStringLiteral("chkAddData"))->isChecked());
      QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("txtAddData"))->text(), QStringLiteral("8"));
      dialog.findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    }));
    QVERIFY(store.reports().empty());
  }

 private:
  // One table for both tests, so a new backend is added here once.
  static void backends() {
    QTest::addColumn<TempDeskSettings::Backend>("backend");
    QTest::newRow("INI file") << TempDeskSettings::Backend::Ini;
    QTest::newRow("registry") << TempDeskSettings::Backend::Registry;
  }
};

QTEST_MAIN(DialogsRestartTest)
#include "dialogs_restart_test.moc"
