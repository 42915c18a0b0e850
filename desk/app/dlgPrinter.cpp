/*
 * Offers up to nine printers, and a first row for none, as radio buttons and turns the chosen row
 * back into a printer name. A run starts in Form_Activate, which loads the controls from the
 * public fields; OKButton_Click writes the fields back and makes the chosen printer current. A
 * row's number is its printer's place in printerNames() counted from one, and that list is read
 * afresh both times, so its order must hold between showing and OK.
 */
#include "app/dlgPrinter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QPushButton>
#include <QRadioButton>

#include "app/DeskFonts.h"
#include "app/DeskText.h"
#include "app/Geometry.h"
#include "app/PrinterSystem.h"

namespace desk {

namespace {

constexpr std::uint32_t kDialogBackground = 0xFFC0C0;
// In twips: ten rows of 240 from 1320 end at 3720, inside the dialog's height of 3885.
constexpr int kFirstRowTop = 1320;
constexpr int kRowSpacing = 240;

}  // namespace

dlgPrinter::dlgPrinter(PrinterSystem& printers, QWidget* parent) : ModalDialog(parent), printers_(printers) {
  setObjectName(QStringLiteral("dlgPrinter"));
  setWindowTitle(QStringLiteral("Velg skriveroppsett"));
  setFixedSize(twips(4620), twips(3885));
  setFont(deskFont(kFontSizeSmall, false));
  fillBackground(this, kDialogBackground);

  chkKvitteringsfil = new QCheckBox(QStringLiteral("Logg kvittering til fil"), this);
  chkKvitteringsfil->setObjectName(QStringLiteral("chkKvitteringsfil"));
  chkKvitteringsfil->setGeometry(twipsRect(120, 120, 2655, 375));

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(twipsRect(3240, 120, 1215, 375));
  OKButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setGeometry(twipsRect(3240, 600, 1215, 375));

  Line1 = new QFrame(this);
  Line1->setObjectName(QStringLiteral("Line1"));
  Line1->setFrameShape(QFrame::HLine);
  Line1->setGeometry(twipsRect(0, 1140, 4620, 30));

  optPrinterGroup_ = new QButtonGroup(this);
  for (int i = 0; i < kPrinterRows; ++i) {
    auto* option = new QRadioButton(this);
    option->setObjectName(QStringLiteral("optPrinter%1").arg(i));
    option->setGeometry(twipsRect(240, kFirstRowTop + i * kRowSpacing, 4200, kRowSpacing));
    option->hide();
    optPrinterGroup_->addButton(option, i);
    optPrinter[static_cast<std::size_t>(i)] = option;
  }

  connect(OKButton, &QPushButton::clicked, this, &dlgPrinter::OKButton_Click);
  connect(CancelButton, &QPushButton::clicked, this, &dlgPrinter::CancelButton_Click);
}

void dlgPrinter::Form_Activate() {
  okExit = false;
  for (QRadioButton* option : optPrinter) fillBackground(option, kDialogBackground);
  chkKvitteringsfil->setChecked(toFilePrint);
  // Rows are hidden before filling, so that a list shorter than last time leaves no old name on
  // show.
  for (QRadioButton* option : optPrinter) option->hide();
  optPrinter[0]->setText(QStringLiteral("Ingen utskriftsprinter"));
  optPrinter[0]->show();
  int found = 0;
  int i = 1;
  // Printers after the ninth are walked but not offered.
  for (const std::string& name : printers_.printerNames()) {
    if (i < kPrinterRows) {
      QRadioButton* option = optPrinter[static_cast<std::size_t>(i)];
      option->setText(fromCp1252(name));
      option->show();
      // Compared as the bytes the printer system gave, not as the converted text on the button.
      if (name == myPrinter) {
        option->setChecked(true);
        found = i;
      }
    }
    ++i;
  }
  // Printing turned off overrides a name that matched above.
  if (!toPrinter) optPrinter[0]->setChecked(true);
  // The automatic first setup needs no answer when the named printer is there: the dialog closes
  // itself and okExit stays false.
  if (init && found > 0) {
    okExit = false;
    init = false;
    closeDuringActivation();
  }
  init = false;
}

void dlgPrinter::OKButton_Click() {
  int k = 0;
  for (int i = 0; i < kPrinterRows; ++i) {
    if (optPrinter[static_cast<std::size_t>(i)]->isChecked()) {
      k = i;
      break;
    }
  }
  const std::vector<std::string> names = printers_.printerNames();
  // Row 3 is names[2]; a row past the end of a list that has since shrunk counts as no printer.
  if (k > 0 && static_cast<std::size_t>(k - 1) < names.size()) {
    const std::string& name = names[static_cast<std::size_t>(k - 1)];
    printers_.setCurrentPrinter(name);
    myPrinter = name;
    toPrinter = true;
  } else {
    toPrinter = false;
    myPrinter.clear();
  }
  // OK turns screen printing on whatever it was before; no control here turns it off.
  toScreenPrint = true;
  toFilePrint = chkKvitteringsfil->isChecked();
  okExit = true;
  accept();
}

void dlgPrinter::CancelButton_Click() {
  okExit = false;
  reject();
}

}  // namespace desk
