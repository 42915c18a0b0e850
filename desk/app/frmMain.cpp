#include "app/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>

#include "app/ColourButton.h"
#include "app/DeskFonts.h"
#include "app/DeskText.h"
#include "app/Geometry.h"
#include "app/HelpViewer.h"
#include "app/KaveloPayClient.h"
#include "app/KeyRepeatGuard.h"
#include "app/Logo.h"
#include "app/ModalReturn.h"
#include "app/PrinterSystem.h"
#include "app/Prompts.h"
#include "app/dlgBanner.h"
#include "app/dlgPrinter.h"
#include "app/frmAbout.h"
#include "core/AmountEntry.h"
#include "core/Amounts.h"
#include "core/DeskCodes.h"
#include "core/DeskColours.h"
#include "core/FunctionLayout.h"
#include "core/PrintEscape.h"
#include "core/ReceiptComposer.h"
#include "core/ReceiptLog.h"
#include "core/StatusColours.h"
#include "core/clsRegistry.h"

namespace desk {

namespace {

// Colours of this window that the shared table does not name.
constexpr Colour kFrame1Colour = 0x63C8FE;
constexpr Colour kFrameLeftColour = 0xC0E0FF;
constexpr Colour kStatusDesignBackground = 0xC0C0FF;
constexpr Colour kStatusDesignText = 0x00FF00;

// Help topics of the help file.
constexpr int kTopicContents = 1;
constexpr int kTopicMenus = 1010;
constexpr int kTopicExit = 1011;
constexpr int kTopicSetup = 1012;
constexpr int kTopicExecute = 1100;
constexpr int kTopicCancel = 1101;
constexpr int kTopicPurchase = 1200;
constexpr int kTopicCash = 1201;
constexpr int kTopicTotal = 1202;
// Indexed by function number, as are kOptionTops, kFunctions and optFunction. A forgotten entry
// would not stop the build: its place would be filled with zero.
constexpr std::array<int, kFunctionCount> kFunctionTopics{1000, 1001, 1002, 1003, 1004};
constexpr const char* kHelpTopicProperty = "helpTopic";

// Twips inside Frame1, in steps of 480 but 600 before the fourth button; the last one ends at 2280
// + 375 = 2655 of the frame's 3015.
constexpr std::array<int, kFunctionCount> kOptionTops{240, 720, 1200, 1800, 2280};
constexpr int kOptionWidth = 2415;
constexpr int kOptionHeight = 375;

// A drag carries no data under this format; the name alone tells the window's own picture from
// foreign drags.
constexpr const char* kPictureMime = "application/x-kavelopaydesk-picture";

// The texts and key of one function. The shortcut works through the menu item, while the button's
// caption only spells it out, so a changed key means editing both.
struct FunctionText {
  const char* caption;
  const char* tooltip;
  const char* itemName;
  const char* itemCaption;
  QKeyCombination shortcut;
};
const std::array<FunctionText, kFunctionCount> kFunctions{{
    {"Varekjøp (ctrl+V)", "Varekjøp med eller uten kontantuttak", "Varekjøp", "&Varekjøp",
     Qt::CTRL | Qt::Key_V},
    {"Annullering (ctrl+A)", "Kun siste finansielle transaksjon kan annulleres", "Annullering", "&Annullering",
     Qt::CTRL | Qt::Key_A},
    {"Retur av vare (ctrl+R)", "Vareretur med penger tilbake til kunden, ikke bankkort", "VareRetur",
     "&Retur av vare", Qt::CTRL | Qt::Key_R},
    {"Saldoforespørsel (ctrl+S)", "Saldo Gavekort", "Disponibelt", "&Saldoforespørsel", Qt::CTRL | Qt::Key_S},
    {"Innskudd (ctrl+I)", "Innskudd gavekort", "Innskudd", "&Innskudd", Qt::CTRL | Qt::Key_I},
}};

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, const QRect& rect) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromUtf8(name));
  label->setGeometry(rect);
  return label;
}

QLineEdit* makeBox(QWidget* parent, const char* name, const QRect& rect) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QString::fromUtf8(name));
  box->setGeometry(rect);
  return box;
}

// The key code the handlers compare: 13 for either Enter key.
int keyCodeOf(const QKeyEvent* event) {
  // Qt numbers Enter, Tab, Backspace and Escape far above 0xFF, so they need cases of their own.
  // Other keys below 0x100 keep Qt's code (the digit 5 gives 53); the rest, such as F1 or an
  // arrow, give 0.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return kKeyEnter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return 9;
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Escape:
      return 27;
    default:
      return event->key() < 0x100 ? event->key() : 0;
  }
}

bool isEnter(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

}  // namespace

frmMain::frmMain(DeskServices services, QWidget* parent) : QMainWindow(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QString::fromLatin1(kAppTitle));
  buildControls();
  buildMenus();
  // Held keys repeat into whatever has the focus next, in every window.
  QApplication::instance()->installEventFilter(new KeyRepeatGuard(this));
  connect(&services_.control, &KaveloPayClient::OnKaveloStatus, this, &frmMain::KaveloPayApi1_OnKaveloStatus);
  connect(&services_.control, &KaveloPayClient::OnKaveloReturn, this, &frmMain::KaveloPayApi1_OnKaveloReturn);
}

frmMain::~frmMain() = default;

void frmMain::buildControls() {
  form_ = new QWidget(this);
  form_->setObjectName(QStringLiteral("form"));
  form_->setFixedSize(twips(8970), twips(7635));
  form_->setFont(deskFont(kFontSizeSmall, false));
  fillBackground(form_, kColourIdle);
  setCentralWidget(form_);
  const QFont small = deskFont(kFontSizeSmall, true);
  const QFont large = deskFont(kFontSizeLarge, true);

  frameLeft = new QFrame(form_);
  frameLeft->setObjectName(QStringLiteral("frameLeft"));
  frameLeft->setGeometry(twipsRect(0, 0, 3495, 9375));
  fillBackground(frameLeft, kFrameLeftColour);
  frameLeft->setAcceptDrops(true);
  frameLeft->installEventFilter(this);
  picTop = makeLabel(frameLeft, "picTop", QString(), twipsRect(240, 0, 3345, 2355));
  picTop->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picBottom = makeLabel(frameLeft, "picBottom", QString(), twipsRect(120, 5400, 3135, 2055));
  picBottom->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picBottom->installEventFilter(this);

  txtAddData = makeBox(form_, "txtAddData", twipsRect(3720, 2850, 1920, 375));

  frmTest = new QFrame(form_);
  frmTest->setObjectName(QStringLiteral("frmTest"));
  frmTest->setGeometry(twipsRect(3650, 3360, 1935, 1695));
  fillBackground(frmTest, kColourRed);
  frmTest->hide();
  for (QLabel** label : {&Label1, &Label2}) {
    const bool first = label == &Label1;
    *label = makeLabel(frmTest, first ? "Label1" : "Label2",
                       first ? u8("OPPLÆRING") : QStringLiteral("Transaksjoner sendes ikke til bank"),
                       first ? twipsRect(120, 240, 1770, 375) : twipsRect(120, 720, 1695, 855));
    fillBackground(*label, kColourRed);
    QPalette palette = (*label)->palette();
    palette.setColor(QPalette::WindowText, bgrColour(kColourWhite));
    (*label)->setPalette(palette);
    (*label)->setFont(large);
  }
  Label2->setAlignment(Qt::AlignCenter);
  Label2->setWordWrap(true);

  Frame1 = new QFrame(form_);
  Frame1->setObjectName(QStringLiteral("Frame1"));
  Frame1->setGeometry(twipsRect(360, 2520, 2895, 3015));
  fillBackground(Frame1, kFrame1Colour);
  for (int i = 0; i < kFunctionCount; ++i) {
    auto* option = new QRadioButton(u8(kFunctions[static_cast<std::size_t>(i)].caption), Frame1);
    option->setObjectName(QStringLiteral("optFunction%1").arg(i));
    option->setGeometry(twipsRect(kButtonLeft, kOptionTops[static_cast<std::size_t>(i)], kOptionWidth, kOptionHeight));
    option->setToolTip(u8(kFunctions[static_cast<std::size_t>(i)].tooltip));
    option->setFont(small);
    option->setProperty(kHelpTopicProperty, kFunctionTopics[static_cast<std::size_t>(i)]);
    connect(option, &QRadioButton::clicked, this, [this, i] { optFunction_Click(i); });
    optFunction[static_cast<std::size_t>(i)] = option;
  }
  optFunction[FUNC_BALANCE]->hide();
  paintLogos();

  cmdCancel = new ColourButton(QStringLiteral("Avbryt"), form_);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel->setGeometry(twipsRect(3650, 5160, 1935, 735));
  cmdCancel->setFont(large);
  cmdCancel->setToolTip(QStringLiteral("Avbryt startet transaksjon"));
  cmdCancel->setProperty(kHelpTopicProperty, kTopicCancel);
  // A focused button takes Enter itself, as the cancel button must.
  cmdCancel->setAutoDefault(true);
  setButtonColour(cmdCancel, kColourRed);
  cmdCancel->hide();
  connect(cmdCancel, &QPushButton::clicked, this, &frmMain::cmdCancel_Click);

  lstPrint = new QListWidget(form_);
  lstPrint->setObjectName(QStringLiteral("lstPrint"));
  lstPrint->setGeometry(twipsRect(5880, 120, 3015, 6660));
  lstPrint->setFont(listFont());

  txtDisplayText = makeBox(form_, "txtDisplayText", twipsRect(3720, 7080, 5055, 375));
  txtDisplayText->setText(QStringLiteral("Text1"));
  txtDisplayText->setAlignment(Qt::AlignCenter);
  txtDisplayText->setFont(large);
  setStatusColours(kStatusDesignBackground, kStatusDesignText);

  cmdExecute = new ColourButton(QStringLiteral("&Utfør"), form_);
  cmdExecute->setObjectName(QStringLiteral("cmdExecute"));
  cmdExecute->setGeometry(twipsRect(3650, 6000, 1935, 735));
  cmdExecute->setFont(large);
  cmdExecute->setToolTip(QStringLiteral("Send transaksjon til terminal"));
  cmdExecute->setProperty(kHelpTopicProperty, kTopicExecute);
  cmdExecute->setAutoDefault(true);
  setButtonColour(cmdExecute, kColourGreen);
  connect(cmdExecute, &QPushButton::clicked, this, &frmMain::cmdExecute_Click);

  txtAmTotal = makeBox(form_, "txtAmTotal", twipsRect(3720, 2020, 1575, 375));
  txtAmTotal->setProperty(kHelpTopicProperty, kTopicTotal);
  txtAmCash = makeBox(form_, "txtAmCash", twipsRect(3720, 1190, 1575, 375));
  txtAmCash->setText(QStringLiteral("0"));
  txtAmCash->setProperty(kHelpTopicProperty, kTopicCash);
  txtAmPurchase = makeBox(form_, "txtAmPurchase", twipsRect(3720, 360, 1575, 375));
  txtAmPurchase->setProperty(kHelpTopicProperty, kTopicPurchase);

  lblAddData = makeLabel(form_, "lblAddData", QStringLiteral("Tilleggsdata"), twipsRect(3720, 2610, 1455, 255));
  lblAmTotal = makeLabel(form_, "lblAmTotal", u8("Totalbeløp"), twipsRect(3720, 1780, 1455, 255));
  lblAmCash = makeLabel(form_, "lblAmCash", QStringLiteral("Kontantuttak"), twipsRect(3720, 950, 1575, 255));
  lblAmPurchase = makeLabel(form_, "lblAmPurchase", u8("Varebeløp"), twipsRect(3720, 120, 1575, 255));
  for (QLabel* label : {lblAddData, lblAmTotal, lblAmCash, lblAmPurchase}) {
    fillBackground(label, kColourIdle);
    label->setFont(small);
    // A caption lies under the boxes, as drawn captions do: each one reaches
    // a pixel into the box below it.
    label->lower();
  }

  // The entry boxes in tab order, then the buttons and the list.
  QWidget* order[] = {txtAmPurchase, txtAmCash,  txtAmTotal, txtAddData, cmdExecute,
                      cmdCancel,     lstPrint,   txtDisplayText};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  for (QLineEdit* box : {txtAmPurchase, txtAmCash, txtAmTotal, txtAddData, txtDisplayText})
    box->installEventFilter(this);
}

// A null handler leaves the connecting to the caller, as the function items need: their slot takes
// a number, and handlers here take nothing. A help topic of 0 sets no property, so F1 on such an
// item falls back to the topic of its menu, which is the action's parent.
QAction* frmMain::addItem(QMenu* menu, const char* name, const QString& caption, void (frmMain::*handler)(),
                          const QKeySequence& shortcut, int helpTopic) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(QString::fromUtf8(name));
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  if (helpTopic != 0) action->setProperty(kHelpTopicProperty, helpTopic);
  if (handler != nullptr) connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  return action;
}

void frmMain::buildMenus() {
  QMenuBar* bar = menuBar();
  auto menu = [&](const char* name, const QString& caption) {
    QMenu* m = bar->addMenu(caption);
    m->setObjectName(QString::fromUtf8(name));
    m->setProperty(kHelpTopicProperty, kTopicMenus);
    // An open menu takes the keys itself, so F1 would not reach the window's keyPressEvent; the
    // filter catches it there.
    m->installEventFilter(this);
    return m;
  };
  mnuAvslutt = menu("mnuAvslutt", QStringLiteral("&Avslutt"));
  avslutt = addItem(mnuAvslutt, "avslutt", QStringLiteral("&Avslutt"), &frmMain::avslutt_Click,
                    QKeySequence(Qt::CTRL | Qt::Key_Q), kTopicExit);

  mnuKonf = menu("mnuKonf", QStringLiteral("&Konfigurasjon"));
  ResetForm = addItem(mnuKonf, "ResetForm", QStringLiteral("&Nullstill dialog"), &frmMain::ResetForm_Click, {},
                      kTopicSetup);
  funkDialog = addItem(mnuKonf, "funkDialog", QStringLiteral("&Funksjoner i dialog"), &frmMain::funkDialog_Click,
                       {}, kTopicSetup);

  kvittering = menu("kvittering", QStringLiteral("Kv&ittering"));
  Oppsett1 = kvittering->addAction(QStringLiteral("Velg &kvitteringsskriver"));
  Oppsett1->setObjectName(QStringLiteral("Oppsett"));
  connect(Oppsett1, &QAction::triggered, this, [this] { Oppsett_Click(1); });
  ReprintReceipt = addItem(kvittering, "ReprintReceipt", QStringLiteral("&Skriv ut kvittering"),
                           &frmMain::ReprintReceipt_Click);
  kvitteringstekster = addItem(kvittering, "kvitteringstekster", QStringLiteral("&Topp- og bunntekster"),
                               &frmMain::kvitteringstekster_Click);

  Funnksjoner = menu("Funnksjoner", QStringLiteral("&Velg transaksjon"));
  for (int i = 0; i < kFunctionCount; ++i) {
    const FunctionText& f = kFunctions[static_cast<std::size_t>(i)];
    QAction* item = addItem(Funnksjoner, f.itemName, u8(f.itemCaption), nullptr, QKeySequence(f.shortcut),
                            kFunctionTopics[static_cast<std::size_t>(i)]);
    connect(item, &QAction::triggered, this, [this, i] { selectFunction(i); });
    functionItems_[static_cast<std::size_t>(i)] = item;
  }

  AdmFunk = menu("AdmFunk", QStringLiteral("&Terminalfunksjoner"));
  Avstemming = addItem(AdmFunk, "Avstemming", QStringLiteral("A&vstemming"), &frmMain::Avstemming_Click);
  Kommunikasjonstest = addItem(AdmFunk, "Kommunikasjonstest", QStringLiteral("&Kommunikasjonstest mot terminal"),
                               &frmMain::Kommunikasjonstest_Click);
  SkrivUtLagret = addItem(AdmFunk, "SkrivUtLagret", QStringLiteral("&Skrive ut lagret utskrift fra terminal"),
                          &frmMain::SkrivUtLagret_Click);
  Hosttest = addItem(AdmFunk, "Hosttest", QStringLiteral("Kommunikasjonstest mot &host"), &frmMain::Hosttest_Click);

  Hjelp = menu("Hjelp", QStringLiteral("&Hjelp"));
  Help = addItem(Hjelp, "Help", QStringLiteral("&Hjelp"), &frmMain::Help_Click, {}, kTopicContents);
  AboutKaveloPAYdesk = addItem(Hjelp, "AboutKaveloPAYdesk", QStringLiteral("&Om KaveloPAYdesk"),
                               &frmMain::AboutKaveloPAYdesk_Click);
}

// Made on first use and kept, as are the other two dialogs. Each has two owners, the smart pointer
// and the Qt parent, yet is deleted once: members are destroyed before the QMainWindow base, and a
// destroyed child leaves its parent's list.
dlgPrinter& frmMain::printerDialog() {
  if (!dlgPrinter_) dlgPrinter_ = std::make_unique<dlgPrinter>(services_.printers, this);
  return *dlgPrinter_;
}

dlgBanner& frmMain::bannerDialog() {
  if (!dlgBanner_) dlgBanner_ = std::make_unique<dlgBanner>(services_.settings, this);
  return *dlgBanner_;
}

dlgFunc& frmMain::functionDialog() {
  if (!dlgFunc_) dlgFunc_ = std::make_unique<dlgFunc>(static_cast<FunctionSetupTarget&>(*this), services_.settings, this);
  return *dlgFunc_;
}

// ---- what the function setup dialog sets ----

bool frmMain::functionVisible(int k) const {
  // The access is unchecked: k must be from 0 to kFunctionCount - 1, which dlgFunc ensures through
  // offeredLines.
  return optFunction[static_cast<std::size_t>(k)]->isVisibleTo(Frame1);
}

QString frmMain::functionCaption(int k) const { return optFunction[static_cast<std::size_t>(k)]->text(); }

void frmMain::setFunctionVisible(int k, bool visible) {
  optFunction[static_cast<std::size_t>(k)]->setVisible(visible);
}

void frmMain::setCashFieldsVisible(bool visible) {
  for (QWidget* w : std::initializer_list<QWidget*>{txtAmPurchase, txtAmCash, lblAmPurchase, lblAmCash})
    w->setVisible(visible);
}

void frmMain::setAddDataVisible(bool visible) { showAddData(visible); }

void frmMain::setAddDataMaxLength(int length) { txtAddData->setMaxLength(length); }

// ---- colours and small helpers ----

void frmMain::setStatusColours(Colour background, Colour textColour) {
  // Starting from the box's current palette keeps the roles not set here. A line edit paints its
  // field with Base, not with Window.
  QPalette palette = txtDisplayText->palette();
  palette.setColor(QPalette::Base, bgrColour(background));
  palette.setColor(QPalette::Text, bgrColour(textColour));
  txtDisplayText->setPalette(palette);
}

void frmMain::setStatus(const QString& text, Colour background, Colour textColour) {
  txtDisplayText->setText(text);
  setStatusColours(background, textColour);
}

void frmMain::setButtonColour(QPushButton* button, Colour colour) {
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, bgrColour(colour));
  button->setPalette(palette);
}

void frmMain::setMenusEnabled(bool enabled) {
  // The help menu is left out and stays usable. shortcutWins passes over a disabled menu, so its
  // shortcuts no longer take keys from the boxes.
  for (QMenu* menu : {AdmFunk, Funnksjoner, mnuAvslutt, mnuKonf, kvittering}) menu->menuAction()->setEnabled(enabled);
}

void frmMain::focusAtEnd(QLineEdit* box) {
  // For the cash and total boxes, taking focus can run their GotFocus handler through eventFilter.
  // The selection and cursor are therefore set afterwards, so that the cursor ends up behind the
  // text whatever the handler did.
  box->setFocus(Qt::OtherFocusReason);
  box->deselect();
  box->setCursorPosition(static_cast<int>(box->text().size()));
}

// color1 goes to the left side with its option buttons, color2 to the form, the amount captions
// and the status box. The captions and buttons are filled one by one besides the surfaces they lie
// on. The status box changes only its background; its text colour stays as setStatusColours left
// it.
void frmMain::SetColors(std::uint32_t color1, std::uint32_t color2) {
  fillBackground(Frame1, color1);
  fillBackground(frameLeft, color1);
  for (QRadioButton* option : optFunction) fillBackground(option, color1);
  fillBackground(form_, color2);
  for (QLabel* label : {lblAmPurchase, lblAmCash, lblAmTotal}) fillBackground(label, color2);
  QPalette palette = txtDisplayText->palette();
  palette.setColor(QPalette::Base, bgrColour(color2));
  txtDisplayText->setPalette(palette);
}

// ---- start-up and shut-down ----

bool frmMain::Form_Load() {
  clsRegistry& settings = services_.settings;
  KaveloPayClient& control = services_.control;
  firstResult_ = true;
  setWindowTitle(QStringLiteral("KaveloPAYdesk  v.%1.%2.%3       KaveloPAY.ocx  %4")
                     .arg(KP_DESK_VERSION_MAJOR)
                     .arg(KP_DESK_VERSION_MINOR)
                     .arg(KP_DESK_VERSION_REVISION)
                     .arg(fromCp1252(control.ver())));
  clientVersion_ = kClientVersion;
  frameLeft->setGeometry(0, 0, frameLeft->width(), form_->height());
  // Both modes use the same colours; training differs by the red panel and the transaction mode.
  if (settings.test()) {
    SetColors(kColourScheme1, kColourIdle);
    frmTest->show();
    transMode_ = MODE_TRAINING;
  } else {
    SetColors(kColourScheme1, kColourIdle);
    transMode_ = MODE_NORMAL;
  }
  setButtonColour(cmdExecute, kColourGreen);
  showFunctions(-1);
  toPrinter_ = settings.toPrinter();
  toScreenPrint_ = settings.toScreenPrint();
  txtDisplayText->clear();
  toFilePrint_ = settings.toFilePrint();
  filePrintPath_ = settings.filePrintPath();
  std::int16_t printWidth = settings.printWidth();
  myPrinter_ = settings.myPrinter();
  // The printer is asked for only when neither a name nor a way of printing is set. The dialog's
  // OK always turns screen printing on, so once that is stored this condition no longer holds.
  if (myPrinter_.empty() && !toPrinter_ && !toScreenPrint_) {
    printerDialog().init = true;
    selectPrinter();
  }
  // Tested after the dialog, which may have supplied a name. Without a printer the control gets
  // width 0, whatever the setting says.
  if (myPrinter_.empty()) printWidth = 0;
  if (settings.terminalHeader()) control.setOptConfig(OPT_TERMINAL_HEADER);
  control.setPrintWidth(printWidth);
  const std::int32_t r = control.kpOpen(clientVersion_, settings.comPort(), settings.baudrate(), settings.logLevel());
  if (r != 0) {
    services_.prompts.message(QStringLiteral("Serieport opptatt eller feil: %1\r\nProgrammet kan være startet fra før")
                                  .arg(r));
    // Starts the ordinary shut-down; the result tells the caller not to go on with this window.
    close();
    return false;
  }
  if (!filePrintPath_.empty()) {
    const QString folder = fromCp1252(filePrintPath_);
    // A failure (it exists already, or cannot be made) shows at the
    // receipt log's first write.
    if (!QFileInfo(folder).isDir()) QDir().mkdir(folder);
    // File names can then be appended directly: "receipts" becomes "receipts/", and "receipts/"
    // stays as it is. The test for an empty path above also guards back(), which needs at least
    // one character.
    if (filePrintPath_.back() != '/') filePrintPath_ += '/';
  }
  if (!myPrinter_.empty() && toPrinter_) services_.printers.setCurrentPrinter(myPrinter_);
  show();
  resetDialog();
  show();
  // Shown means shown to type in: the cashier's first key goes to the
  // amount box, also where no window manager hands the new window the keys.
  activateWindow();
  // Comes last, as it needs the port opened above.
  Kommunikasjonstest_Click();
  return true;
}

void frmMain::closeEvent(QCloseEvent* event) {
  bool cancel = false;
  // Asked first, so that a refused close leaves the client open and the window in use.
  Form_QueryUnload(cancel, 0);
  if (cancel) {
    event->ignore();
    return;
  }
  Form_Unload(cancel);
  event->accept();
}

void frmMain::Form_QueryUnload(bool& Cancel, int /*UnloadMode*/) {
  if (services_.control.isInBankMode() == 1) {
    Cancel = true;
    return;
  }
  // Set before exitProgram, which would otherwise call close() again from inside the close.
  closing_ = true;
  exitProgram();
}

void frmMain::Form_Unload(bool& /*Cancel*/) {
  // A repeated close event must not close the client a second time.
  if (unloaded_) return;
  unloaded_ = true;
  services_.control.kpClose();
}

// Runs twice when the exit menu is used. The first call hides the dialogs and calls close(), which
// comes back here through closeEvent and Form_QueryUnload with closing_ set, and then only hides.
// Dialogs not yet made are passed over rather than created.
void frmMain::exitProgram() {
  if (dlgPrinter_) dlgPrinter_->hide();
  if (dlgFunc_) dlgFunc_->hide();
  if (dlgBanner_) dlgBanner_->hide();
  // Reached from the close itself: the window is already closing.
  if (!closing_) close();
}

void frmMain::avslutt_Click() { exitProgram(); }

void frmMain::funkDialog_Click() {
  dlgFunc& dialog = functionDialog();
  dialog.numLines = kFunctionCount;
  dialog.run();
  // Confirmed or not, the buttons are laid out for the stored mask again.
  showFunctions(-1);
}

void frmMain::AboutKaveloPAYdesk_Click() {
  frmAbout about(this, services_.prompts);
  execModal(about);
}

void frmMain::kvitteringstekster_Click() {
  clsRegistry& settings = services_.settings;
  dlgBanner& dialog = bannerDialog();
  // The kept dialog still holds the texts of its last run, so both are loaded from the settings
  // each time.
  dialog.toppTekst = settings.toppTekst();
  dialog.bunnTekst = settings.bunnTekst();
  dialog.run();
  if (!dialog.okExit) return;
  settings.setToppTekst(dialog.toppTekst);
  settings.setBunnTekst(dialog.bunnTekst);
}

void frmMain::Help_Click() { services_.help.showContents(); }

// Climbs from the source to the first object with a topic. F1 on the first option button gives its
// own topic 1000; the list has none, nor do its parents, so the contents are shown, as they are
// when nothing has focus.
void frmMain::showContextHelp(QObject* source) {
  for (QObject* o = source; o != nullptr; o = o->parent()) {
    const QVariant topic = o->property(kHelpTopicProperty);
    if (topic.isValid()) {
      services_.help.showTopic(topic.toInt());
      return;
    }
  }
  services_.help.showContents();
}

void frmMain::frameLeft_DragDrop() {
  // Where the picture was dropped does not count: it keeps its x and goes to the frame's lower
  // edge. The logo is drawn again because the part in view depends on the position.
  picBottom->move(picBottom->x(), frameLeft->height() - picBottom->height());
  paintLogos();
}

// The top logo reaches past the left frame's edge and Frame1 lies over the
// top of the bottom one: each is drawn inside the part that is in view.
void frmMain::paintLogos() {
  // Works in the form's coordinates, where Frame1 and frameLeft are siblings, and returns the part
  // in the picture's own. The top picture spans 240 to 3585 twips across and is cut at the frame's
  // 3495. The bottom one starts at 5400 while Frame1 ends at 5535, so its upper 135 twips are left
  // out.
  const auto shownPart = [this](const QLabel* picture) {
    const QRect placed = picture->geometry().translated(frameLeft->pos());
    QRect shown = placed.intersected(frameLeft->geometry());
    const QRect covered = Frame1->geometry().intersected(shown);
    // QRect's bottom() is the last row inside, hence the + 1 here and the - 1 below. A strip is
    // cut over the full width, even where Frame1 covers only part of it.
    if (!covered.isEmpty() && covered.top() <= shown.top()) shown.setTop(covered.bottom() + 1);
    if (!covered.isEmpty() && covered.bottom() >= shown.bottom()) shown.setBottom(covered.top() - 1);
    return shown.translated(-placed.topLeft());
  };
  picTop->setPixmap(makeLogo(QSize(230, 157), shownPart(picTop)));
  picBottom->setPixmap(makeLogo(QSize(211, 140), shownPart(picBottom)));
}

// ---- window behaviour ----

bool frmMain::shortcutWins(const QKeyEvent* event) const {
  const QKeySequence pressed(event->keyCombination());
  for (const QAction* action : menuBar()->actions()) {
    const QMenu* menu = action->menu();
    if (menu == nullptr || !action->isEnabled()) continue;
    for (const QAction* item : menu->actions()) {
      if (item->isEnabled() && !item->shortcut().isEmpty() && item->shortcut() == pressed) return true;
    }
  }
  return false;
}

// Gets the keys the focused widget has let pass. Enter in an amount box does not come this far, as
// eventFilter consumes its press. The keypad modifier is masked out so that the numeric Enter
// counts too, while Ctrl or Shift with Enter does not.
void frmMain::keyPressEvent(QKeyEvent* event) {
  // Enter in a widget that has no use for it presses the execute button.
  if (isEnter(event) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Enter is used up even when the button is disabled or hidden.
    if (cmdExecute->isEnabled() && cmdExecute->isVisible()) cmdExecute->click();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_F1) {
    showContextHelp(QApplication::focusWidget());
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

// Returning true keeps the event from the watched object. Several cases therefore first hand it
// over by calling event() directly, which does not pass this filter again, and then run the desk's
// handler on the result.
bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  auto* box = qobject_cast<QLineEdit*>(watched);
  const bool amountBox = box == txtAmPurchase || box == txtAmCash || box == txtAmTotal;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // A line edit claims Ctrl+V and Ctrl+A for paste and select-all;
      // the menu's shortcuts come first.
      if (box != nullptr && shortcutWins(static_cast<QKeyEvent*>(event))) {
        // An override left unaccepted lets Qt fire the shortcut; if the box accepted it, the keys
        // would arrive there as ordinary typing.
        event->ignore();
        return true;
      }
      break;
    case QEvent::KeyPress:
      // The amount boxes start on the release of Enter only.
      if (amountBox && isEnter(static_cast<QKeyEvent*>(event))) {
        // Remembered for the release below, which acts only in the box where the press was made.
        enterPressedIn_ = box;
        return true;
      }
      if (auto* menu = qobject_cast<QMenu*>(watched); menu != nullptr &&
                                                      static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        // The highlighted item comes first, the menu itself when none is highlighted.
        showContextHelp(menu->activeAction() != nullptr ? static_cast<QObject*>(menu->activeAction()) : menu);
        return true;
      }
      break;
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      // A key held down can report releases while it repeats; only the real one counts.
      if (!amountBox || key->isAutoRepeat()) break;
      // The key has done its work in the box before the handler looks.
      watched->event(event);
      const int code = keyCodeOf(key);
      if (code == kKeyEnter) {
        // An Enter pressed elsewhere (the one that closed a message box)
        // starts nothing here.
        if (enterPressedIn_ != box) return true;
        // Cleared before the handler runs, so one press serves one release.
        enterPressedIn_ = nullptr;
      }
      if (box == txtAmPurchase) txtAmPurchase_KeyUp(code);
      if (box == txtAmCash) txtAmCash_KeyUp(code);
      if (box == txtAmTotal) txtAmTotal_KeyUp(code);
      // The box has already had this event, so it must not be delivered again.
      return true;
    }
    case QEvent::FocusIn: {
      if (box != txtAmCash && box != txtAmTotal) break;
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      watched->event(event);
      // Focus coming back with the window (after a message box, a menu) is
      // no move into the box.
      if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || inFocusHandler_) return true;
      // A handler may move the focus to the other box, which brings a nested FocusIn here. That
      // box still gets its event, but its handler is not run, so the two cannot call each other in
      // turn.
      inFocusHandler_ = true;
      if (box == txtAmCash) txtAmCash_GotFocus();
      if (box == txtAmTotal) txtAmTotal_GotFocus();
      inFocusHandler_ = false;
      return true;
    }
    case QEvent::MouseButtonPress:
      if (watched == picBottom) {
        // exec() returns only when the drag is over, so the drop on frameLeft is handled inside
        // this call. The drag owns the mime data, and Qt disposes of the drag itself.
        auto* drag = new QDrag(picBottom);
        auto* mime = new QMimeData;
        mime->setData(QString::fromLatin1(kPictureMime), QByteArray());
        drag->setMimeData(mime);
        drag->setPixmap(picBottom->pixmap());
        drag->exec(Qt::MoveAction);
        return true;
      }
      break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
      if (watched == frameLeft) {
        // One cast serves both cases, since Qt's drag-enter event derives from the drag-move
        // event.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->mimeData()->hasFormat(QString::fromLatin1(kPictureMime))) {
          drag->acceptProposedAction();
          return true;
        }
      }
      break;
    case QEvent::Drop:
      if (watched == frameLeft && static_cast<QDropEvent*>(event)->mimeData()->hasFormat(
                                      QString::fromLatin1(kPictureMime))) {
        static_cast<QDropEvent*>(event)->acceptProposedAction();
        frameLeft_DragDrop();
        return true;
      }
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace desk
