#pragma once
// The test banner: a red form that blinks "TEST MODE !!!!!" five times and
// then stays hidden. Nothing in the program shows it; it is not the main
// window's training-mode panel of the same name.
#include <cstdint>

#include <QWidget>

class QLabel;
class QTimer;

namespace desk {

class frmTest final : public QWidget {
  Q_OBJECT
 public:
  // Loading starts the blinking: the first showing comes after a second.
  explicit frmTest(QWidget* parent = nullptr);

  // One tick of Timer1; tests call it without waiting for the clock.
  void tick();

 private:
  void Form_Load();

  QLabel* Label1 = nullptr;
  QTimer* Timer1 = nullptr;
  bool visibleFlag = false;
  std::int16_t countdown = 0;
};

}  // namespace desk
