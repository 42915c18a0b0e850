// Every caption of the simulator's window fits its widget at the font in
// use, measured with the metrics of each widget's own font, in each state
// of the window. The window is laid out by its layouts, so a hidden widget
// has no place to measure.

#include <QtTest>

#include "CaptionFit.h"
#include "WindowTour.h"

class CaptionFitTest : public QObject {
  Q_OBJECT

 private slots:
  void everyCaptionFits_data() {
    QTest::addColumn<QString>("state");
    for (const QString& state : simtest::WindowStates()) QTest::newRow(qPrintable(state)) << state;
  }

  void everyCaptionFits() {
    QFETCH(QString, state);
    std::vector<captionfit::Misfit> found;
    QVERIFY(simtest::VisitWindow(state, [&](QWidget& window) {
      found = captionfit::misfits(window, captionfit::Hidden::Skip);
    }));
    QVERIFY2(found.empty(), qPrintable(captionfit::describe(found)));
  }
};

QTEST_MAIN(CaptionFitTest)
#include "caption_fit_test.moc"
