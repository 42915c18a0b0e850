/*
 * Blinks a red form a fixed number of times and then leaves it hidden. The constructor must create
 * the timer before it calls Form_Load, which starts it. From then on each tick flips the form
 * between shown and hidden, sets the wait until the next flip and counts down to the stop.
 */
#include "app/frmTest.h"

#include <QLabel>
#include <QPalette>
#include <QTimer>

#include "app/DeskFonts.h"
#include "app/Geometry.h"
#include "core/DeskColours.h"

namespace desk {
namespace {

constexpr int kFirstIntervalMs = 1000;
constexpr int kShownIntervalMs = 500;
constexpr int kHiddenIntervalMs = 250;
// Counts ticks, not blinks: ten ticks give five showings, and an even number ends on a hide.
constexpr std::int16_t kBlinkSteps = 10;
constexpr int kLabelPointSize = 24;

}  // namespace

frmTest::frmTest(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmTest"));
  setWindowTitle(QStringLiteral("Form1"));
  setFixedSize(twips(4680), twips(1500));
  fillBackground(this, kColourRed);

  Label1 = new QLabel(QStringLiteral("TEST MODE !!!!!"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setFont(deskFont(kLabelPointSize, true));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setGeometry(rect());

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  connect(Timer1, &QTimer::timeout, this, &frmTest::tick);

  Form_Load();
}

void frmTest::Form_Load() {
  Timer1->start(kFirstIntervalMs);
  visibleFlag = false;
  countdown = kBlinkSteps;
  hide();
}

// The interval set is that of the state being entered. Ticks come 1000, 1500, 1750 and 2250 ms
// after loading and so on, the tenth at 4500.
void frmTest::tick() {
  if (visibleFlag) {
    Timer1->setInterval(kHiddenIntervalMs);
    hide();
  } else {
    Timer1->setInterval(kShownIntervalMs);
    show();
  }
  visibleFlag = !visibleFlag;
  countdown = static_cast<std::int16_t>(countdown - 1);
  if (countdown == 0) {
    // An interval of 0 stops the timer for good (the toolkit's 0 would
    // fire at once, again and again).
    Timer1->stop();
    Timer1->setInterval(0);
    hide();
  }
}

}  // namespace desk
