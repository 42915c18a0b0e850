// The test banner: hidden at loading with a one-second first interval, then
// shown and hidden over ten ticks (500 ms shown, 250 ms hidden) and stopped
// hidden; the timer itself drives the ticks.
#include <QLabel>
#include <QTimer>
#include <QtTest>
#include <array>

#include "app/frmTest.h"

// Checks a red banner that blinks by itself: its child timer already runs while the form is still
// hidden, and each tick switches the visibility and sets the time to the next. tenTicks calls
// tick() directly and runs no event loop, so the timer adds no ticks of its own, while
// timerDrivesTheTicks waits for real timeouts.
class FrmTestTest : public QObject {
  Q_OBJECT

 private slots:
  void loadingWaitsHidden() {
    desk::frmTest form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form.size(), QSize(312, 100));
    QCOMPARE(form.palette().color(QPalette::Window), QColor(255, 0, 0));
    auto* label = form.findChild<QLabel*>(QStringLiteral("Label1"));
    QCOMPARE(label->text(), QStringLiteral("TEST MODE !!!!!"));
    QVERIFY(label->font().bold());
    QCOMPARE(label->font().pointSize(), 24);
    QVERIFY(form.isHidden());
    QVERIFY(timer(form)->isActive());
    QCOMPARE(timer(form)->interval(), 1000);
  }

  void tenTicks() {
    desk::frmTest form;
    // After tick 1 .. 10.
    constexpr std::array<bool, 10> shown{true, false, true, false, true, false, true, false, true, false};
    // The interval left by a tick is how long its state lasts: 500 ms after showing, 250 ms after
    // hiding. The tenth leaves 0 and a stopped timer.
    constexpr std::array<int, 10> interval{500, 250, 500, 250, 500, 250, 500, 250, 500, 0};
    for (std::size_t i = 0; i < shown.size(); ++i) {
      form.tick();
      QVERIFY2(form.isVisible() == shown[i], qPrintable(QStringLiteral("tick %1").arg(i + 1)));
      QVERIFY2(timer(form)->interval() == interval[i], qPrintable(QStringLiteral("tick %1").arg(i + 1)));
    }
    QVERIFY(!timer(form)->isActive());
  }

  void timerDrivesTheTicks() {
    desk::frmTest form;
    QTRY_VERIFY_WITH_TIMEOUT(form.isVisible(), 5000);
    QCOMPARE(timer(form)->interval(), 500);
    QTRY_VERIFY_WITH_TIMEOUT(form.isHidden(), 5000);
    QCOMPARE(timer(form)->interval(), 250);
  }

 private:
  static QTimer* timer(const desk::frmTest& form) { return form.findChild<QTimer*>(QStringLiteral("Timer1")); }
};

QTEST_MAIN(FrmTestTest)
#include "frmtest_test.moc"
