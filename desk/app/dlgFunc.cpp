#include "app/dlgFunc.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/DeskFonts.h"
#include "app/Geometry.h"
#include "core/DeskCodes.h"
#include "core/FunctionLayout.h"
#include "core/clsRegistry.h"

namespace desk {
namespace {

// The length box takes two characters: "40" or "-9" at most.
constexpr int kLengthBoxChars = 2;

// The fixed length typed in the box: a number that is not one, or is below
// 0, is 0 (free length); one above the free length is cut to it.
std::int16_t addDataLength(const QString& text) {
  bool ok = false;
  const short length = text.trimmed().toShort(&ok);
  if (!ok || length < 0) return 0;
  return static_cast<std::int16_t>(length > kAddDataFreeLength ? kAddDataFreeLength : length);
}

}  // namespace

dlgFunc::dlgFunc(FunctionSetupTarget& mainWindow, clsRegistry& settings, QWidget* parent)
    : ModalDialog(parent), mainWindow_(mainWindow), settings_(settings) {
  setObjectName(QStringLiteral("dlgFunc"));
  setWindowTitle(QStringLiteral("Velg funksjoner som skal v\u00E6re synlige p\u00E5 hovedbilde"));
  setFixedSize(twips(5775), twips(3120));
  // A dialog is a window of its own and takes no font from the main window.
  setFont(deskFont(kFontSizeSmall, false));

  for (int k = 0; k < kBoxCount; ++k) {
    Check1[k] = named(new QCheckBox(this), QStringLiteral("Check1_%1").arg(k));
    Check1[k]->setGeometry(twipsRect(120, 120 + 240 * k, 2895, 255));
  }
  chkCash = named(new QCheckBox(QStringLiteral("Kontantuttak"), this), QStringLiteral("chkCash"));
  chkCash->setGeometry(twipsRect(3120, 1200, 2535, 255));
  chkAddData = named(new QCheckBox(QStringLiteral("Tilleggsdata"), this), QStringLiteral("chkAddData"));
  chkAddData->setGeometry(twipsRect(3120, 1560, 2535, 255));
  const QString lengthTip = QStringLiteral("Angi fast lengde p\u00E5 tilleggsdata (f.eks. KID)");
  lblAddData = named(new QLabel(QStringLiteral("Fast lengde tilleggsdata (maks 40):"), this),
                     QStringLiteral("lblAddData"));
  lblAddData->setGeometry(twipsRect(3120, 1920, 1935, 495));
  lblAddData->setWordWrap(true);
  lblAddData->setToolTip(lengthTip);
  txtAddData = named(new QLineEdit(this), QStringLiteral("txtAddData"));
  txtAddData->setGeometry(twipsRect(5160, 1920, 495, 315));
  txtAddData->setMaxLength(kLengthBoxChars);
  txtAddData->setToolTip(lengthTip);
  OKButton = named(new QPushButton(QStringLiteral("OK"), this), QStringLiteral("OKButton"));
  OKButton->setGeometry(twipsRect(4440, 120, 1215, 375));
  OKButton->setDefault(true);
  CancelButton = named(new QPushButton(QStringLiteral("Cancel"), this), QStringLiteral("CancelButton"));
  CancelButton->setGeometry(twipsRect(4440, 600, 1215, 375));

  connect(OKButton, &QPushButton::clicked, this, &dlgFunc::OKButton_Click);
  connect(CancelButton, &QPushButton::clicked, this, &dlgFunc::CancelButton_Click);
  connect(chkAddData, &QCheckBox::clicked, this, &dlgFunc::chkAddData_Click);
}

int dlgFunc::offeredLines() const {
  if (numLines < 0) return 0;
  return numLines > kFunctionCount ? kFunctionCount : numLines;
}

void dlgFunc::enableAddData(bool on) {
  txtAddData->setEnabled(on);
  if (on && settings_.addDataSize() != 0) {
    txtAddData->setText(QString::number(settings_.addDataSize()));
  } else {
    txtAddData->clear();
  }
  lblAddData->setEnabled(on);
}

void dlgFunc::chkAddData_Click() { enableAddData(chkAddData->isChecked()); }

// The main window's enabled state is not touched here: the dialog is modal,
// and a main window disabled on a clear purchase bit would stay unusable.
void dlgFunc::Form_Activate() {
  okExit = false;
  if (numLines > kBoxCount) {
    closeDuringActivation();
    hide();
    return;
  }
  const int lines = offeredLines();
  for (int k = 0; k < kBoxCount; ++k) {
    if (k < lines) {
      Check1[k]->setChecked(mainWindow_.functionVisible(k));
      Check1[k]->setText(mainWindow_.functionCaption(k));
      Check1[k]->setHidden(false);
    } else {
      Check1[k]->setHidden(true);
    }
  }
  const std::int32_t mask = settings_.chkMask();
  // Without the purchase function the box keeps its last state.
  if (mask & MASK_PURCHASE) chkCash->setChecked((mask & MASK_CASH) != 0);
  const bool addData = (mask & MASK_ADD_DATA) != 0;
  chkAddData->setChecked(addData);
  enableAddData(addData);
  chkCash->setHidden(false);
  chkAddData->setHidden(false);
}

void dlgFunc::OKButton_Click() {
  std::int32_t mask = 0;
  for (int k = offeredLines() - 1; k >= 0; --k) {
    mask *= 2;
    const bool shown = Check1[k]->isChecked();
    if (shown) mask += 1;
    mainWindow_.setFunctionVisible(k, shown);
  }
  if (chkCash->isChecked()) mask |= MASK_CASH;
  mainWindow_.setCashFieldsVisible(chkCash->isChecked());
  if (chkAddData->isChecked()) {
    mask |= MASK_ADD_DATA;
    const std::int16_t length = addDataLength(txtAddData->text());
    settings_.setAddDataSize(length);
    mainWindow_.setAddDataVisible(true);
    mainWindow_.setAddDataMaxLength(AddDataMaxLength(length));
  } else {
    mainWindow_.setAddDataVisible(false);
  }
  settings_.setChkMask(mask);
  okExit = true;
  accept();
}

void dlgFunc::CancelButton_Click() { reject(); }

}  // namespace desk
