// The coloured buttons of the main window are drawn flat in their colour:
// "Utfør" green (RGB 0,192,0) when idle and red (255,0,0) while locked,
// "Avbryt" red. Sampled all over the face of the button, clear of its edge,
// its caption and its focus frame, in the widget's own drawing and, on an X
// server, on the screen.
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "DeskFixture.h"
#include "DeskTestApp.h"

using desktest::DeskFixture;

namespace {

constexpr int kInset = 7;

// The colours at points of the face that the caption does not reach, each
// with its place; empty when every one is the colour.
QStringList offColour(const QImage& face, const QColor& colour) {
  QStringList off;
  const int w = face.width();
  const int h = face.height();
  const int right = w - 1 - kInset;
  const int bottom = h - 1 - kInset;
  const QPoint points[] = {{kInset, kInset}, {w / 2, kInset}, {right, kInset}, {kInset, h / 2},
                           {right, h / 2},   {kInset, bottom}, {w / 2, bottom}, {right, bottom}};
  for (const QPoint& p : points) {
    const QColor seen = face.pixelColor(p);
    if (seen.rgb() == colour.rgb()) continue;
    off << QStringLiteral("(%1,%2): %3,%4,%5").arg(p.x()).arg(p.y()).arg(seen.red()).arg(seen.green()).arg(seen.blue());
  }
  return off;
}

void expectFlat(QPushButton* button, const QColor& colour) {
  QVERIFY(button->isVisible());
  const QImage drawn = button->grab().toImage();
  const QStringList off = offColour(drawn, colour);
  QVERIFY2(off.isEmpty(), qPrintable(button->objectName() + ": " + off.join("; ")));
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  const QPoint at = button->mapTo(button->window(), QPoint(0, 0));
  QImage screen;
  QStringList onScreen;
  // The server shows the new drawing once the window has been repainted.
  QTRY_VERIFY2_WITH_TIMEOUT(
      (screen = button->screen()
                    ->grabWindow(button->window()->winId(), at.x(), at.y(), button->width(), button->height())
                    .toImage(),
       onScreen = offColour(screen, colour))
          .isEmpty(),
      qPrintable(button->objectName() + " on the screen: " + onScreen.join("; ")), 3000);
}

}  // namespace

// Stops the test at the first button that is off colour.
#define EXPECT_FLAT(button, colour)          \
  do {                                       \
    expectFlat(button, colour);              \
    if (QTest::currentTestFailed()) return;  \
  } while (false)

class ButtonColoursTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  void utforAndAvbrytAreFlat() {
    DeskFixture f;
    f.start();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window()));
    auto* execute = f.child<QPushButton>("cmdExecute");
    EXPECT_FLAT(execute, QColor(0, 192, 0));
    // With the keyboard focus on it, too.
    execute->setFocus();
    EXPECT_FLAT(execute, QColor(0, 192, 0));

    f.child<QLineEdit>("txtAmTotal")->setText("100");
    execute->click();
    QVERIFY(!execute->isEnabled());
    EXPECT_FLAT(execute, QColor(255, 0, 0));
    EXPECT_FLAT(f.child<QPushButton>("cmdCancel"), QColor(255, 0, 0));

    f.control.finish(' ', ' ', 1, "");
    f.control.deliver();
    QVERIFY(execute->isEnabled());
    EXPECT_FLAT(execute, QColor(0, 192, 0));
  }
};

QTEST_MAIN(ButtonColoursTest)
#include "button_colours_test.moc"
