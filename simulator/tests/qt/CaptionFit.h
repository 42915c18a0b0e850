#pragma once
// Whether every caption of a form fits its widget at the widget's own font:
// the texts of labels, buttons, option and check boxes and frame titles,
// measured with the font's metrics against the room the style leaves them.
// Shared by the simulator's and the desk's widget tests; it needs Qt
// Widgets alone.

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QWidget>
#include <vector>

namespace captionfit {

struct Misfit {
  QString widget;  // object name
  QString text;    // the caption as shown
  QSize needed;    // what the text takes at the widget's font
  QSize room;      // what the widget gives it
};

// Hidden widgets are measured too, by default: a form laid out by hand
// shows them in other states at the same place. Widgets placed by a layout
// have no place of their own while hidden and are left out then.
enum class Hidden { Measure, Skip };

namespace detail {

inline QString shownText(const QString& caption) {
  QString shown;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;  // "&&" shows one '&'
    shown += caption[i];
  }
  return shown;
}

inline bool fits(const QSize& needed, const QRect& room) {
  return needed.width() <= room.width() && needed.height() <= room.height();
}

inline QStyleOptionButton buttonOption(const QAbstractButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  if (const auto* push = qobject_cast<const QPushButton*>(button)) {
    if (push->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    if (push->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
  }
  return option;
}

// The room the style gives a button's text, and the flags it is drawn with.
inline QRect buttonRoom(const QAbstractButton* button) {
  const QStyleOptionButton option = buttonOption(button);
  QStyle::SubElement contents = QStyle::SE_PushButtonContents;
  if (qobject_cast<const QCheckBox*>(button) != nullptr) contents = QStyle::SE_CheckBoxContents;
  if (qobject_cast<const QRadioButton*>(button) != nullptr) contents = QStyle::SE_RadioButtonContents;
  return button->style()->subElementRect(contents, &option, button);
}

inline QRect labelRoom(const QLabel* label) {
  const int margin = label->margin();
  QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
  // A framed label without an indent of its own keeps half an 'x' free.
  int indent = label->indent();
  if (indent < 0 && label->frameWidth() > 0) indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
  if (indent > 0) {
    const Qt::Alignment align = label->alignment();
    if (align & Qt::AlignLeft) room.setLeft(room.left() + indent);
    if (align & Qt::AlignRight) room.setRight(room.right() - indent);
    if (align & Qt::AlignTop) room.setTop(room.top() + indent);
    if (align & Qt::AlignBottom) room.setBottom(room.bottom() - indent);
  }
  return room;
}

inline void measure(const QWidget* widget, std::vector<Misfit>& out) {
  const QFontMetrics metrics(widget->font());
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText) return;
    const QRect room = labelRoom(label);
    int flags = static_cast<int>(label->alignment()) | Qt::TextExpandTabs;
    if (label->wordWrap()) flags |= Qt::TextWordWrap;
    // A wrapped text is as wide as its widest line, or its widest word.
    const QSize needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 16), flags, label->text()).size();
    if (!fits(needed, room)) out.push_back({label->objectName(), label->text(), needed, room.size()});
    return;
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    if (button->text().isEmpty()) return;
    const QRect room = buttonRoom(button);
    const QSize needed = metrics.size(Qt::TextShowMnemonic, button->text());
    if (!fits(needed, room)) out.push_back({button->objectName(), shownText(button->text()), needed, room.size()});
    return;
  }
  if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
    if (box->title().isEmpty()) return;
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.textAlignment = box->alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
    if (box->isFlat()) option.features |= QStyleOptionFrame::Flat;
    const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    // The title's own place, and that place inside the frame.
    const QRect room = label.intersected(box->rect());
    const QSize needed = metrics.size(Qt::TextShowMnemonic, box->title());
    if (!fits(needed, room)) out.push_back({box->objectName(), shownText(box->title()), needed, room.size()});
  }
}

}  // namespace detail

// Every caption of the form and of all widgets inside it that does not fit.
inline std::vector<Misfit> misfits(const QWidget& form, Hidden hidden = Hidden::Measure) {
  std::vector<Misfit> out;
  detail::measure(&form, out);
  for (const QWidget* widget : form.findChildren<QWidget*>()) {
    // Other windows (a message box, a dialog the form owns) are forms of their own.
    if (widget->isWindow()) continue;
    if (hidden == Hidden::Skip && !widget->isVisibleTo(&form)) continue;
    bool inOtherWindow = false;
    for (const QWidget* up = widget->parentWidget(); up != nullptr && up != &form; up = up->parentWidget())
      inOtherWindow = inOtherWindow || up->isWindow();
    if (!inOtherWindow) detail::measure(widget, out);
  }
  return out;
}

// "optFunction3 \"Saldoforespørsel (ctrl+S)\" needs 170x14, has 142x25", one a line.
inline QString describe(const std::vector<Misfit>& found) {
  QStringList lines;
  for (const Misfit& m : found)
    lines << QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6")
                 .arg(m.widget, m.text)
                 .arg(m.needed.width())
                 .arg(m.needed.height())
                 .arg(m.room.width())
                 .arg(m.room.height());
  return lines.join(QLatin1Char('\n'));
}

// The captions of the misfits, for comparing with what a test expects.
inline QStringList texts(const std::vector<Misfit>& found) {
  QStringList out;
  for (const Misfit& m : found) out << m.text;
  return out;
}

}  // namespace captionfit
