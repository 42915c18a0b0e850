#include "app/dlgBanner.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/DeskFonts.h"
#include "app/Geometry.h"
#include "core/clsRegistry.h"
#include "platform/Cp1252.h"

namespace desk {
namespace {

constexpr std::uint32_t kBannerBackground = 0xC0E0FF;

// A box shows each CR LF as a line break.
void setBoxText(QPlainTextEdit* box, const std::string& cp1252) {
  QString text = QString::fromStdString(kp::platform::Cp1252ToUtf8(cp1252));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  box->setPlainText(text);
  box->document()->setModified(false);
}

// The raw text keeps non-breaking spaces; every line break goes out as CR LF.
std::string boxText(const QPlainTextEdit* box) {
  QString text = box->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  std::string cp1252 = kp::platform::Utf8ToCp1252(text.toStdString());
  std::string out;
  out.reserve(cp1252.size() + cp1252.size() / 8);
  for (char c : cp1252) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

dlgBanner::dlgBanner(const clsRegistry& settings, QWidget* parent) : ModalDialog(parent) {
  setObjectName(QStringLiteral("dlgBanner"));
  setWindowTitle(QStringLiteral("Sett topp og bunntekst for kvittering"));
  setFixedSize(twips(3990), twips(3990));
  // A dialog is a window of its own and takes no font from the main window.
  setFont(deskFont(kFontSizeSmall, false));
  fillBackground(this, kBannerBackground);

  Label1 = named(new QLabel(QStringLiteral("Skriv inn topp og bunntekster."), this), "Label1");
  Label1->setGeometry(twipsRect(120, 120, 3735, 255));
  Label4 = named(new QLabel(QStringLiteral("Ny linje med ctrl+Enter"), this), "Label4");
  Label4->setGeometry(twipsRect(120, 375, 3735, 255));
  Label2 = named(new QLabel(this), "Label2");
  Label2->setGeometry(twipsRect(120, 720, 3735, 255));
  Text1 = named(new QPlainTextEdit(this), "Text1");
  Text1->setGeometry(twipsRect(120, 975, 3735, 975));
  Label3 = named(new QLabel(QStringLiteral("Bunntekst :"), this), "Label3");
  Label3->setGeometry(twipsRect(120, 2040, 3735, 255));
  Text2 = named(new QPlainTextEdit(this), "Text2");
  Text2->setGeometry(twipsRect(120, 2295, 2655, 1575));
  CancelButton = named(new QPushButton(QStringLiteral("Cancel"), this), "CancelButton");
  CancelButton->setGeometry(twipsRect(2880, 2295, 975, 375));
  OKButton = named(new QPushButton(QStringLiteral("OK"), this), "OKButton");
  OKButton->setGeometry(twipsRect(2880, 2760, 975, 375));

  for (QPlainTextEdit* box : {Text1, Text2}) {
    // Tab moves on, as in the desk's other boxes; Enter is handled below.
    box->setTabChangesFocus(true);
    box->installEventFilter(this);
  }
  connect(OKButton, &QPushButton::clicked, this, &dlgBanner::OKButton_Click);
  connect(CancelButton, &QPushButton::clicked, this, &dlgBanner::CancelButton_Click);

  Form_Load(settings.terminalHeader());
}

void dlgBanner::Form_Load(bool terminalHeader) {
  if (terminalHeader) {
    Label2->setText(QStringLiteral("Topptekst sendes fra terminalen"));
    Text1->setHidden(true);
  } else {
    Label2->setText(QStringLiteral("Topptekst:"));
    Text1->setHidden(false);
  }
  for (QLabel* label : {Label1, Label2, Label3, Label4}) fillBackground(label, kBannerBackground);
}

void dlgBanner::Form_Activate() {
  setBoxText(Text1, toppTekst);
  setBoxText(Text2, bunnTekst);
  okExit = false;
}

void dlgBanner::OKButton_Click() {
  okExit = true;
  // A box the cashier left alone gives the caller's text back byte for byte;
  // the hidden top box under the terminal's header is always one of them.
  if (Text1->document()->isModified()) toppTekst = boxText(Text1);
  if (Text2->document()->isModified()) bunnTekst = boxText(Text2);
  accept();
}

void dlgBanner::CancelButton_Click() { reject(); }

// Ctrl+Enter starts a new line; a plain Enter presses OK, as the label says.
bool dlgBanner::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == Text1 || watched == Text2)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ControlModifier) {
        static_cast<QPlainTextEdit*>(watched)->insertPlainText(QStringLiteral("\n"));
      } else {
        OKButton->click();
      }
      return true;
    }
  }
  return ModalDialog::eventFilter(watched, event);
}

}  // namespace desk
