// A picture of the simulator's window in each of its states, for a person
// to look at: screenshots/<platform>/simulator-<state>.png in the build
// folder. What the pictures show is judged by eye; this only makes sure
// each one is made.

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QtTest>

#include "WindowTour.h"

class ScreenshotsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    folder_ = QStringLiteral(KP_SCREENSHOT_DIR "/") + QGuiApplication::platformName();
    QVERIFY(QDir().mkpath(folder_));
  }

  void theWindowInEachState_data() {
    QTest::addColumn<QString>("state");
    for (const QString& state : simtest::WindowStates()) QTest::newRow(qPrintable(state)) << state;
  }

  void theWindowInEachState() {
    QFETCH(QString, state);
    const QString file = folder_ + QStringLiteral("/simulator-") + state + QStringLiteral(".png");
    QFile::remove(file);
    bool saved = false;
    QVERIFY(simtest::VisitWindow(state, [&](QWidget& window) {
      if (!QTest::qWaitForWindowExposed(&window)) return;
      saved = window.grab().save(file);
    }));
    QVERIFY2(saved, qPrintable(file));
  }

 private:
  QString folder_;
};

QTEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
