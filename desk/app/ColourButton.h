#pragma once
// A push button drawn flat in its palette's button colour, exactly, as the
// forms' coloured buttons ("Utfør" green or red, "Avbryt" red) are: the
// style's own buttons shade that colour into a gradient. A thin edge shows
// it raised, or sunk while pressed; the caption and the focus frame are the
// style's.
#include <QPushButton>

namespace desk {

class ColourButton final : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace desk
