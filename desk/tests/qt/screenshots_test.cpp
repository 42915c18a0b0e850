// A picture of every desk form in each of its states, for a person to look
// at: screenshots/<platform>/desk-<state>.png in the build folder. What the
// pictures show is judged by eye; this only makes sure each one is made.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QWidget>
#include <QtTest>

#include "DeskTestApp.h"
#include "FormTour.h"

class ScreenshotsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    desktest::prepareApplication();
    folder_ = QStringLiteral(KP_SCREENSHOT_DIR "/") + QGuiApplication::platformName();
    QVERIFY(QDir().mkpath(folder_));
  }

  void everyFormInEachState_data() {
    QTest::addColumn<QString>("state");
    for (const QString& state : desktest::FormStates()) QTest::newRow(qPrintable(state)) << state;
  }

  void everyFormInEachState() {
    QFETCH(QString, state);
    const QString file = folder_ + QStringLiteral("/desk-") + state + QStringLiteral(".png");
    QFile::remove(file);
    bool saved = false;
    QVERIFY(desktest::VisitForm(state, [&](QWidget& form) {
      if (!QTest::qWaitForWindowExposed(&form)) return;
      saved = form.grab().save(file);
    }));
    QVERIFY2(saved, qPrintable(file));
  }

 private:
  QString folder_;
};

QTEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
