// After each message box and dialog of the desk closes, the main window is
// active again and the keyboard's keys reach the box where the window puts
// the focus. On an X server without a window manager (as under xvfb-run)
// nothing hands the keyboard back by itself: the keys here go where the
// server's input focus is, as a keyboard's do.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "DeskFixture.h"
#include "DeskTestApp.h"
#include "KeyboardFocus.h"
#include "app/QtPrompts.h"

using desktest::DeskFixture;

Q_DECLARE_METATYPE(std::function<void(DeskFixture&)>)

namespace {

using Act = std::function<void(DeskFixture&)>;

constexpr int kWaitMs = 3000;

// Closes every modal window that opens, as a cashier would: a message box
// with Enter, a dialog with its Cancel (the about box with its OK).
class ModalCloser : public QObject {
 public:
  ModalCloser() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible()) return;
      ++closed;
      names << modal->objectName();
      if (qobject_cast<QMessageBox*>(modal) != nullptr) {
        QTest::keyClick(modal->windowHandle(), Qt::Key_Return);
        return;
      }
      const char* button = modal->objectName() == QStringLiteral("frmAbout") ? "cmdOK" : "CancelButton";
      if (auto* b = modal->findChild<QPushButton*>(QString::fromLatin1(button))) b->click();
    });
    timer_.start(10);
  }
  int closed = 0;
  QStringList names;

 private:
  QTimer timer_;
};

void click(const char* name, DeskFixture& f) { f.child<QPushButton>(QString::fromLatin1(name))->click(); }
void trigger(const char* name, DeskFixture& f) { f.child<QAction>(QString::fromLatin1(name))->trigger(); }

}  // namespace

class FocusAfterBoxesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  void keysReachTheFocusedBoxAfterEachBox_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<Act>("act");        // opens the box
    QTest::addColumn<QString>("modal");  // the box's name
    QTest::addColumn<QString>("focus");  // the box that gets the keys after it
    QTest::addColumn<QString>("text");   // its text after "7" is typed

    const QStringList plain{"toScreenPrint=true"};
    const QStringList cash{"toScreenPrint=true", "mask=1055"};
    const QStringList fixedData{"toScreenPrint=true", "mask=2079", "dataSize=4"};
    QTest::newRow("refusal A") << plain << Act([](DeskFixture& f) { click("cmdExecute", f); }) << "messageBox"
                               << "txtAmTotal" << "7";
    QTest::newRow("refusal B") << plain << Act([](DeskFixture& f) {
      f.window().selectFunction(1);
      click("cmdExecute", f);
    }) << "messageBox" << "txtAmTotal" << "7";
    QTest::newRow("refusal C") << fixedData << Act([](DeskFixture& f) {
      f.child<QLineEdit>("txtAmTotal")->setText("50");
      f.child<QLineEdit>("txtAddData")->setText("123");
      click("cmdExecute", f);
    }) << "messageBox" << "txtAddData" << "1237";
    QTest::newRow("refusal D") << cash << Act([](DeskFixture& f) {
      f.child<QLineEdit>("txtAmPurchase")->setText("200");
      f.child<QLineEdit>("txtAmTotal")->setText("150");
      click("cmdExecute", f);
    }) << "messageBox" << "txtAmTotal" << "1507";
    QTest::newRow("the cash box's message") << cash << Act([](DeskFixture& f) {
      f.child<QLineEdit>("txtAmPurchase")->setText("200");
      f.child<QLineEdit>("txtAmTotal")->setText("150");
      QTest::keyClick(f.window().windowHandle(), Qt::Key_Tab);
    }) << "messageBox" << "txtAmTotal" << "1507";
    QTest::newRow("the about box") << plain << Act([](DeskFixture& f) { trigger("AboutKaveloPAYdesk", f); })
                                   << "frmAbout" << "txtAmTotal" << "7";
    QTest::newRow("the function setup") << plain << Act([](DeskFixture& f) { trigger("funkDialog", f); })
                                        << "dlgFunc" << "txtAmTotal" << "7";
    QTest::newRow("the receipt texts") << plain << Act([](DeskFixture& f) { trigger("kvitteringstekster", f); })
                                       << "dlgBanner" << "txtAmTotal" << "7";
    QTest::newRow("the printer choice") << plain << Act([](DeskFixture& f) { trigger("Oppsett", f); })
                                        << "dlgPrinter" << "txtAmTotal" << "7";
  }

  void keysReachTheFocusedBoxAfterEachBox() {
    QFETCH(QStringList, settings);
    QFETCH(Act, act);
    QFETCH(QString, modal);
    QFETCH(QString, focus);
    QFETCH(QString, text);
    DeskFixture f(settings);
    f.start();
    desk::QtPrompts real(&f.window());
    f.prompts.forwardTo = &real;
    QTRY_VERIFY_WITH_TIMEOUT(desktest::keyboardWindow() == f.window().windowHandle(), kWaitMs);

    ModalCloser closer;
    act(f);
    QTRY_COMPARE_WITH_TIMEOUT(closer.closed, 1, kWaitMs);
    QCOMPARE(closer.names, QStringList{modal});
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, kWaitMs);

    QTRY_VERIFY2_WITH_TIMEOUT(desktest::keyboardWindow() == f.window().windowHandle(),
                              "the keyboard did not come back to the main window", kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == &f.window(), kWaitMs);
    auto* box = f.child<QLineEdit>(focus);
    QVERIFY(box->hasFocus());
    QVERIFY(desktest::typeAtKeyboardFocus(QStringLiteral("7")));
    QCOMPARE(box->text(), text);
    QCOMPARE(closer.closed, 1);
  }
};

QTEST_MAIN(FocusAfterBoxesTest)
#include "focus_after_boxes_test.moc"
