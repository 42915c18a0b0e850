// The function setup dialog against a fake main window and a settings store
// over an INI file: OK's mask, length and main-window changes as one table,
// what activation mirrors, numLines out of range, and a main window that is
// usable afterwards in every case.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "FakeFunctionTarget.h"
#include "RunModal.h"
#include "TempDeskSettings.h"
#include "app/dlgFunc.h"
#include "core/DeskCodes.h"

using desktest::FakeFunctionTarget;
using desktest::RunModal;
using desktest::TempDeskSettings;

namespace {

// Bits 0 to 4, one for each function box: the decimal 31 used elsewhere in these tests.
constexpr int kAllFunctions = 0x1F;

}  // namespace

// The fake window stands in for the main window, so the tests can read which buttons, fields and
// lengths the dialog set on it. The store is checked separately, since OK has to update both.
class DlgFuncTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and each data row, so masks, button states and call counts do not carry
  // over. The window is shown because mainWindowUsableAfterwards() later checks that it is still
  // visible and enabled.
  void init() {
    store_ = std::make_unique<TempDeskSettings>();
    QVERIFY(store_->valid());
    window_ = std::make_unique<FakeFunctionTarget>();
    window_->show();
    dialog_ = std::make_unique<desk::dlgFunc>(*window_, store_->settings(), window_.get());
  }

  void cleanup() {
    // Checked here so that it covers every test: the dialog has more boxes than the window has
    // buttons, and a loop running too far would show up as a bad index.
    QVERIFY2(!window_->indexOutOfRange, "asked the main window for a button it does not have");
    QVERIFY(store_->reports().empty());
    // The dialog was built on both the window and the settings, so it is released before either of
    // them.
    dialog_.reset();
    window_.reset();
    store_.reset();
  }

  void captionsAndLayout() {
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Velg funksjoner som skal v\u00E6re synlige p\u00E5 hovedbilde"));
    QCOMPARE(dialog_->size(), QSize(385, 208));
    QCOMPARE(box("chkCash")->text(), QStringLiteral("Kontantuttak"));
    QCOMPARE(box("chkAddData")->text(), QStringLiteral("Tilleggsdata"));
    auto* label = dialog_->findChild<QLabel*>(QStringLiteral("lblAddData"));
    QCOMPARE(label->text(), QStringLiteral("Fast lengde tilleggsdata (maks 40):"));
    const QString tip = QStringLiteral("Angi fast lengde p\u00E5 tilleggsdata (f.eks. KID)");
    QCOMPARE(label->toolTip(), tip);
    QCOMPARE(lengthBox()->toolTip(), tip);
    QCOMPARE(lengthBox()->maxLength(), 2);
    QVERIFY(button("OKButton")->isDefault());
    QCOMPARE(button("CancelButton")->text(), QStringLiteral("Cancel"));
    for (int k = 0; k < desk::dlgFunc::kBoxCount; ++k) {
      // Rows are 16 pixels apart, starting at 8: k = 0 gives 120 / 15 = 8 and k = 1 gives 360 / 15
      // = 24. The division leaves no remainder for any k.
      QCOMPARE(functionBox(k)->geometry().top(), (120 + 240 * k) / 15);
    }
  }

  // The first two columns are the stored state before showing, the next four what the user does,
  // and the last five what OK must leave in the store and on the window.
  void okAppliesAndStores_data() {
    QTest::addColumn<int>("startMask");
    QTest::addColumn<int>("startSize");
    QTest::addColumn<int>("boxes");  // bit k: Check1(k) ticked at OK
    QTest::addColumn<bool>("cash");
    QTest::addColumn<bool>("addData");
    QTest::addColumn<QString>("typed");  // into the length box, when addData
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("cashShown");
    QTest::addColumn<bool>("addDataShown");
    QTest::addColumn<int>("maxLength");

    // Expected in the rows where the additional data field ends up hidden: OK must then leave the
    // field's maximum length alone.
    const int unset = FakeFunctionTarget::kUnset;
    // Mask 0 is a valid result, not a sign that nothing was chosen. The stored length 8 stays,
    // because additional data was not ticked.
    QTest::newRow("all cleared gives mask 0") << 31 << 8 << 0 << false << false << "" << 0 << 8 << false << false
                                              << unset;
    // 0x81F is the five function bits (0x1F) plus 0x800 for additional data. Length 0 is stored as
    // 0, but the window's field gets the maximum of 40, so free length still has an upper limit.
    QTest::newRow("length 0 is free length") << 31 << 5 << kAllFunctions << false << true << "0" << 0x81F << 0
                                             << false << true << 40;
    QTest::newRow("length empty is free length")
        << 31 << 5 << kAllFunctions << false << true << "" << 0x81F << 0 << false << true << 40;
    QTest::newRow("length not a number is free length")
        << 31 << 5 << kAllFunctions << false << true << "ab" << 0x81F << 0 << false << true << 40;
    // The length box takes two characters, so 99 is the largest number that can be typed. It is
    // cut to 40 both in the store and on the window.
    QTest::newRow("length 99 is cut to 40")
        << 31 << 5 << kAllFunctions << false << true << "99" << 0x81F << 40 << false << true << 40;
    // "-7" also fits in two characters, so the sign gets through the box and has to be dealt with
    // at OK.
    QTest::newRow("negative length is stored as 0")
        << 31 << 5 << kAllFunctions << false << true << "-7" << 0x81F << 0 << false << true << 40;
    QTest::newRow("fixed length 12") << 31 << 0 << kAllFunctions << false << true << "12" << 0x81F << 12 << false
                                     << true << 12;
    // Clearing the tick takes 0x800 out of the mask but keeps 8 in the store, so ticking it again
    // later can offer the old length.
    QTest::newRow("additional data cleared keeps the size")
        << (31 | desk::MASK_ADD_DATA) << 8 << kAllFunctions << false << false << "" << 31 << 8 << false << false
        << unset;
    // 3103 is 31 + 1024 + 2048: the five functions, cash and additional data.
    QTest::newRow("everything on") << 31 << 0 << kAllFunctions << true << true << "8" << 3103 << 8 << true << true
                                   << 8;
    // Boxes 0x5 means boxes 0 and 2, which with 0x400 for cash makes 0x405.
    QTest::newRow("purchase and return with cash")
        << 31 << 0 << 0x5 << true << false << "" << 0x405 << 0 << true << false << unset;
  }

  void okAppliesAndStores() {
    QFETCH(int, startMask);
    QFETCH(int, startSize);
    QFETCH(int, boxes);
    QFETCH(bool, cash);
    QFETCH(bool, addData);
    QFETCH(QString, typed);
    QFETCH(int, mask);
    QFETCH(int, size);
    QFETCH(bool, cashShown);
    QFETCH(bool, addDataShown);
    QFETCH(int, maxLength);

    // Stored before the showing, because the dialog reads the mask and the length when it is
    // activated.
    store_->settings().setChkMask(startMask);
    store_->settings().setAddDataSize(static_cast<std::int16_t>(startSize));
    dialog_->numLines = 5;
    QVERIFY(RunModal(*dialog_, [&] {
      // Box k takes bit k, so 0x5 ticks boxes 0 and 2 and clears 1, 3 and 4, whatever activation
      // had put there.
      for (int k = 0; k < desk::kFunctionCount; ++k) functionBox(k)->setChecked((boxes >> k) & 1);
      box("chkCash")->setChecked(cash);
      // A click toggles, so it is made only when the state differs. It is a click rather than
      // setChecked() because setChecked() does not emit clicked(), and a real user's tick does.
      if (box("chkAddData")->isChecked() != addData) box("chkAddData")->click();
      if (addData) {
        // Ticking fills in the stored length. Without clearing, the typed characters would be
        // added to it, or be refused once the two places were full.
        lengthBox()->clear();
        QTest::keyClicks(lengthBox(), typed);
      }
      button("OKButton")->click();
    }));

    QVERIFY(dialog_->okExit);
    QVERIFY(dialog_->isHidden());
    QCOMPARE(store_->settings().chkMask(), mask);
    QCOMPARE(int(store_->settings().addDataSize()), size);
    QCOMPARE(window_->visibleBits(), boxes);
    QCOMPARE(window_->cashVisible, cashShown);
    QCOMPARE(window_->addDataVisible, addDataShown);
    QCOMPARE(window_->addDataMaxLength, maxLength);
    // Written through at once, as decimal text.
    desk::clsIniFile file(store_->iniPath());
    // Read through a second clsIniFile on the same path, so the value has to be in the file and
    // not just in the settings object's memory.
    QCOMPARE(QString::fromStdString(file.text("mask")), QString::number(mask));
    QCOMPARE(QString::fromStdString(file.text("dataSize")), QString::number(size));
  }

  void activationMirrorsButtonsAndStoredMask() {
    // Chosen to disagree with the mask below: the window shows buttons 0, 1 and 4, while the mask
    // holds purchase (bit 0) and return (bit 2). The function boxes must follow the window; cash
    // and additional data follow the mask.
    window_->visible = {true, true, false, false, true};
    window_->captions[2] = QStringLiteral("Retur");
    store_->settings().setChkMask(desk::MASK_PURCHASE | desk::MASK_RETURN | desk::MASK_CASH | desk::MASK_ADD_DATA);
    store_->settings().setAddDataSize(8);
    dialog_->numLines = 5;
    QVERIFY(RunModal(*dialog_, [&] {
      for (int k = 0; k < desk::dlgFunc::kBoxCount; ++k) {
        const bool offered = k < desk::kFunctionCount;
        QCOMPARE(functionBox(k)->isVisible(), offered);
        if (offered) {
          QCOMPARE(functionBox(k)->isChecked(), window_->visible[k]);
          QCOMPARE(functionBox(k)->text(), window_->captions[k]);
        }
      }
      QVERIFY(box("chkCash")->isVisible());
      QVERIFY(box("chkCash")->isChecked());
      QVERIFY(box("chkAddData")->isVisible());
      QVERIFY(box("chkAddData")->isChecked());
      QVERIFY(lengthBox()->isEnabled());
      QCOMPARE(lengthBox()->text(), QStringLiteral("8"));
      QVERIFY(dialog_->findChild<QLabel*>(QStringLiteral("lblAddData"))->isEnabled());
      button("CancelButton")->click();
    }));
    QVERIFY(!dialog_->okExit);
    // Neither showing nor cancelling may change the window; the changes belong to OK.
    QCOMPARE(window_->calls, 0);
    QCOMPARE(store_->settings().chkMask(),
             desk::MASK_PURCHASE | desk::MASK_RETURN | desk::MASK_CASH | desk::MASK_ADD_DATA);
  }

  void activationWithoutAdditionalDataDisablesTheLengthBox() {
    store_->settings().setChkMask(desk::MASK_ADD_DATA | 31);
    store_->settings().setAddDataSize(8);
    dialog_->numLines = 5;
    // This first showing leaves the additional data box ticked and the length filled in. The
    // second one then has to undo that, instead of passing on the state the dialog was built with.
    QVERIFY(RunModal(*dialog_, [&] { button("CancelButton")->click(); }));
    store_->settings().setChkMask(31);
    QVERIFY(RunModal(*dialog_, [&] {
      QVERIFY(!box("chkAddData")->isChecked());
      QVERIFY(!lengthBox()->isEnabled());
      QVERIFY(lengthBox()->text().isEmpty());
      QVERIFY(!dialog_->findChild<QLabel*>(QStringLiteral("lblAddData"))->isEnabled());
      // Ticking it by hand fills in the stored length.
      box("chkAddData")->click();
      QVERIFY(lengthBox()->isEnabled());
      QCOMPARE(lengthBox()->text(), QStringLiteral("8"));
      button("CancelButton")->click();
    }));
  }

  // The cash box follows the stored mask only while the purchase function
  // is in it; otherwise it keeps what it showed last.
  void cashBoxKeepsItsStateWithoutPurchase() {
    dialog_->numLines = 5;
    store_->settings().setChkMask(desk::MASK_PURCHASE | desk::MASK_CASH);
    QVERIFY(RunModal(*dialog_, [&] {
      QVERIFY(box("chkCash")->isChecked());
      button("CancelButton")->click();
    }));
    // The mask now has neither purchase nor cash. The box still shows the tick from the showing
    // before, which is why the three showings share one dialog and their order matters.
    store_->settings().setChkMask(desk::MASK_REVERSAL);
    QVERIFY(RunModal(*dialog_, [&] {
      QVERIFY(box("chkCash")->isChecked());
      button("CancelButton")->click();
    }));
    // With purchase back in the mask the box follows it again, and the missing cash bit clears the
    // tick.
    store_->settings().setChkMask(desk::MASK_PURCHASE);
    QVERIFY(RunModal(*dialog_, [&] {
      QVERIFY(!box("chkCash")->isChecked());
      button("CancelButton")->click();
    }));
  }

  void fewerLinesOfferAndTouchOnlyThose() {
    store_->settings().setChkMask(31);
    dialog_->numLines = 3;
    QVERIFY(RunModal(*dialog_, [&] {
      for (int k = 0; k < desk::dlgFunc::kBoxCount; ++k) QCOMPARE(functionBox(k)->isVisible(), k < 3);
      functionBox(0)->setChecked(false);
      functionBox(1)->setChecked(true);
      functionBox(2)->setChecked(false);
      button("OKButton")->click();
    }));
    // The mask is built from the offered boxes alone: it started as 31, but bits 3 and 4 are gone
    // along with 0 and 2, leaving reversal, bit 1.
    QCOMPARE(store_->settings().chkMask(), desk::MASK_REVERSAL);
    // Buttons 3 and 4 (0x8 and 0x10) were not offered and stay visible as they were. Of the first
    // three, only button 1 (0x2) is left.
    QCOMPARE(window_->visibleBits(), 0x2 | 0x8 | 0x10);
  }

  // More lines than the main window has buttons: only its buttons are offered.
  void linesBeyondTheButtonsOfferTheButtons() {
    dialog_->numLines = 12;
    QVERIFY(RunModal(*dialog_, [&] {
      for (int k = 0; k < desk::dlgFunc::kBoxCount; ++k) {
        QCOMPARE(functionBox(k)->isVisible(), k < desk::kFunctionCount);
      }
      button("OKButton")->click();
    }));
    // No box was touched, so 31 comes from the five buttons the fake window starts out showing.
    // The lines beyond them add no bits.
    QCOMPARE(store_->settings().chkMask(), 31);
  }

  void numLines13ReturnsAtOnce() {
    store_->settings().setChkMask(31);
    dialog_->numLines = 13;
    bool shown = false;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(RunModal(*dialog_, [&] {
      shown = true;
      // Closes the dialog if it does open, so that a failure here does not leave it waiting for
      // input.
      dialog_->reject();
    }));
    // A time below the guard's limit means the call came back by itself rather than by running
    // into the guard.
    QVERIFY(clock.elapsed() < desktest::kModalGuardMs);
    QVERIFY(!shown);
    QVERIFY(!dialog_->okExit);
    QVERIFY(dialog_->isHidden());
    QCOMPARE(window_->calls, 0);
    QCOMPARE(store_->settings().chkMask(), 31);
    // The next showing with a valid count works as usual.
    dialog_->numLines = 5;
    QVERIFY(RunModal(*dialog_, [&] {
      shown = true;
      button("OKButton")->click();
    }));
    QVERIFY(shown);
    QVERIFY(dialog_->okExit);
  }

  void enterPressesOk() {
    // The additional data bit is needed here: without it activation disables the length box, and a
    // disabled box takes no typing.
    store_->settings().setChkMask(31 | desk::MASK_ADD_DATA);
    dialog_->numLines = 5;
    QVERIFY(RunModal(*dialog_, [&] {
      lengthBox()->setFocus();
      lengthBox()->clear();
      QTest::keyClicks(lengthBox(), QStringLiteral("6"));
      // A line edit does not use Return up, so the key goes on to the dialog and presses its
      // default button, OK.
      QTest::keyClick(lengthBox(), Qt::Key_Return);
    }));
    QVERIFY(dialog_->okExit);
    QCOMPARE(int(store_->settings().addDataSize()), 6);
  }

  // The purchase bit clear or set, OK, Cancel or no showing at all: the
  // main window takes input again once the dialog is gone.
  void mainWindowUsableAfterwards_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("numLines");
    QTest::addColumn<QString>("close");
    QTest::newRow("purchase clear, OK") << int(desk::MASK_REVERSAL) << 5 << "OKButton";
    QTest::newRow("purchase clear, Cancel") << int(desk::MASK_REVERSAL) << 5 << "CancelButton";
    QTest::newRow("purchase set, OK") << 31 << 5 << "OKButton";
    QTest::newRow("all cleared, OK") << 0x400 << 5 << "OKButton";
    // The dialog does not open with 13 lines, so there is no button to name. An empty name makes
    // the lambda reject the dialog should it appear after all.
    QTest::newRow("numLines 13") << int(desk::MASK_REVERSAL) << 13 << "";
  }

  void mainWindowUsableAfterwards() {
    QFETCH(int, mask);
    QFETCH(int, numLines);
    QFETCH(QString, close);
    store_->settings().setChkMask(mask);
    dialog_->numLines = static_cast<std::int16_t>(numLines);
    QVERIFY(RunModal(*dialog_, [&] {
      if (close.isEmpty()) {
        dialog_->reject();
      } else {
        button(close.toLatin1().constData())->click();
      }
    }));
    // A window left disabled, hidden or behind a modal widget would not take input, so the three
    // checks go together.
    QVERIFY(window_->isEnabled());
    QVERIFY(window_->isVisible());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

 private:
  QCheckBox* box(const char* name) const { return dialog_->findChild<QCheckBox*>(QString::fromLatin1(name)); }
  // Object names run from Check1_0 to the one for kBoxCount - 1, with k matching the bit in the
  // mask and the index of the window's button.
  QCheckBox* functionBox(int k) const { return dialog_->findChild<QCheckBox*>(QStringLiteral("Check1_%1").arg(k)); }
  QLineEdit* lengthBox() const { return dialog_->findChild<QLineEdit*>(QStringLiteral("txtAddData")); }
  QPushButton* button(const char* name) const {
    return dialog_->findChild<QPushButton*>(QString::fromLatin1(name));
  }

  // Members are destroyed in reverse order, so the dialog still goes before the window and the
  // store when a failed check ends cleanup() early.
  std::unique_ptr<TempDeskSettings> store_;
  std::unique_ptr<FakeFunctionTarget> window_;
  std::unique_ptr<desk::dlgFunc> dialog_;
};

QTEST_MAIN(DlgFuncTest)
#include "dlgfunc_test.moc"
