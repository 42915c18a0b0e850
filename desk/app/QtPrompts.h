#pragma once
// Prompts as modal QMessageBoxes titled "KaveloPAYdesk".
#include <QPointer>
#include <QWidget>

#include "app/Prompts.h"

namespace desk {

class QtPrompts final : public Prompts {
 public:
  explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }

  void message(const QString& text) override;
  bool okCancel(const QString& text) override;

  // CR LF (and a CR or LF alone) as the toolkit's line break.
  static QString lineBreaks(const QString& text);

 private:
  QPointer<QWidget> parent_;
};

}  // namespace desk
