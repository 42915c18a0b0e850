/*
 * Builds the operator's window, passes clicks and edits to the session through SimServer::run, and
 * redraws itself from the session's Panel each time the server emits changed. The session owns the
 * state: a handler here only hands its input on, and the redraw that follows shows what the
 * session made of it. Texts are converted between Windows-1252 and QString on the way in and out.
 * Warnings and a failed start arrive as signals of their own and open message boxes.
 */
#include "app/frmMain.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/QtText.h"
#include "app/SimServer.h"

namespace sim {
namespace {

// Returns the pointer it was given, with its own type, so that a control is created, named and
// assigned in one expression.
template <typename T>
T* named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The widest texts of the received request's values: its kind, two code
// bytes in hexadecimal, and an amount in øre.
constexpr const char* kWidestMessageType = "Administrativ";
constexpr const char* kWidestMessageCode = "FFFF";
// The largest signed 32-bit value, ten digits wide.
constexpr const char* kWidestAmount = "2147483647";

// Captions are kept in Windows-1252 like every other text of the simulator.
QString caption(const char* cp1252) { return fromCp1252(cp1252); }

}  // namespace

// The server is held by reference and must outlive the window. The controls have to exist before
// the first syncFromSession, which uses nearly all of them.
frmMain::frmMain(SimServer& server, QWidget* parent) : QWidget(parent), server_(server) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(caption("KaveloPAY terminal simulator"));
  buildControls();
  connect(&server_, &SimServer::changed, this, &frmMain::syncFromSession);
  // On one thread this is a direct call from within the session's handler, so showMessage must
  // return without waiting for the operator.
  connect(&server_, &SimServer::messageRequested, this, &frmMain::showMessage);
  // Queued: the box must not open inside the session's handler.
  connect(&server_, &SimServer::startupFailedRequested, this, &frmMain::showStartupFailure,
          Qt::QueuedConnection);
  // Shows the session's present state at once instead of waiting for the next changed signal.
  syncFromSession();
}

// Controls are created without a parent and get one when their layout is installed or they are
// added to it, so Qt deletes them with the window.
void frmMain::buildControls() {
  auto* top = new QVBoxLayout(this);

  auto* header = new QHBoxLayout;
  picKaveloPAY = named(new QLabel(caption("KaveloPAY")), "picKaveloPAY");
  Label4 = named(new QLabel(caption("KaveloPAY terminal simulator")), "Label4");
  lblVersion = named(new QLabel(caption("Version")), "lblVersion");
  header->addWidget(picKaveloPAY);
  header->addWidget(Label4, 1);
  header->addWidget(lblVersion);
  top->addLayout(header);

  Frame1 = named(new QFrame, "Frame1");
  auto* frame1Layout = new QHBoxLayout(Frame1);

  fraResponse = named(new QGroupBox(caption("Velg meldingstype")), "fraResponse");
  auto* responseLayout = new QVBoxLayout(fraResponse);
  fraFunction = named(new QGroupBox(caption("Velg funksjon")), "fraFunction");
  auto* functionLayout = new QVBoxLayout(fraFunction);
  // The group takes over the exclusive choice from the buttons' common parent, which lets
  // syncFromSession lift it for a moment.
  options_ = new QButtonGroup(this);
  optDisplayTest = named(new QRadioButton(caption("Test av display")), "optDisplayTest");
  optPrint = named(new QRadioButton(caption("Test av print")), "optPrint");
  optPinOk = named(new QRadioButton(caption("Godkjent med PIN")), "optPinOk");
  optSignOk = named(new QRadioButton(caption("Godkjent med signatur")), "optSignOk");
  optOfflOk = named(new QRadioButton(caption("Godkjent offline")), "optOfflOk");
  optDenied = named(new QRadioButton(caption("Avvist")), "optDenied");
  for (QRadioButton* option : {optDisplayTest, optPrint, optPinOk, optSignOk, optOfflOk, optDenied}) {
    options_->addButton(option);
    functionLayout->addWidget(option);
  }
  responseLayout->addWidget(fraFunction);

  auto* inputs = new QGridLayout;
  // The byte F8 is ø in Windows-1252. A hexadecimal escape runs on as long as hexadecimal digits
  // follow; here the r ends it, but a letter from a to f would be swallowed.
  lblTips = named(new QLabel(caption("Eventuell tips (i \xF8re):")), "lblTips");
  txtTips = named(new QLineEdit, "txtTips");
  lblIssuer = named(new QLabel(caption("Velg kortutsteder:")), "lblIssuer");
  comIssuer = named(new QComboBox, "comIssuer");
  // Items keep the order of kIssuerCodes, so the row chosen in the box is the index that
  // setIssuerIndex receives and comIssuerIndex selects.
  for (const char* code : kIssuerCodes) {
    comIssuer->addItem(caption(code));
  }
  inputs->addWidget(lblTips, 0, 0);
  inputs->addWidget(txtTips, 0, 1);
  inputs->addWidget(lblIssuer, 1, 0);
  inputs->addWidget(comIssuer, 1, 1);
  responseLayout->addLayout(inputs);
  chkPrint = named(new QCheckBox(caption("Stor print (for test av print)")), "chkPrint");
  chkResetTimer = named(new QCheckBox(caption("Send reset timer")), "chkResetTimer");
  responseLayout->addWidget(chkPrint);
  responseLayout->addWidget(chkResetTimer);
  auto* buttons = new QHBoxLayout;
  cmdDisconnect = named(new QPushButton(caption("&Koble ned")), "cmdDisconnect");
  cmdSendMsg = named(new QPushButton(caption("&Send melding")), "cmdSendMsg");
  buttons->addWidget(cmdDisconnect);
  buttons->addWidget(cmdSendMsg);
  responseLayout->addLayout(buttons);
  frame1Layout->addWidget(fraResponse);

  Frame2 = named(new QGroupBox(caption("Mottatt")), "Frame2");
  auto* received = new QGridLayout(Frame2);
  Label1 = named(new QLabel(caption("Meldingstype:")), "Label1");
  lblMesType = named(new QLabel, "lblMesType");
  Label2 = named(new QLabel(caption("Meldingskode:")), "Label2");
  lblMesCode = named(new QLabel, "lblMesCode");
  Label3 = named(new QLabel(caption("Bel\xF8p:")), "Label3");
  lblAmount = named(new QLabel, "lblAmount");
  // Room for the widest value from the start, so the panels keep their
  // widths when a request fills the values in.
  const QFontMetrics metrics = fontMetrics();
  lblMesType->setMinimumWidth(metrics.horizontalAdvance(caption(kWidestMessageType)));
  lblMesCode->setMinimumWidth(metrics.horizontalAdvance(caption(kWidestMessageCode)));
  lblAmount->setMinimumWidth(metrics.horizontalAdvance(caption(kWidestAmount)));
  received->addWidget(Label1, 0, 0);
  received->addWidget(lblMesType, 0, 1);
  received->addWidget(Label2, 1, 0);
  received->addWidget(lblMesCode, 1, 1);
  received->addWidget(Label3, 2, 0);
  received->addWidget(lblAmount, 2, 1);
  // The empty fourth row takes the spare height and keeps the three values together at the top.
  received->setRowStretch(3, 1);
  frame1Layout->addWidget(Frame2, 1);
  top->addWidget(Frame1, 1);

  statusBar = named(new QStatusBar, "statusBar");
  statusBar->setSizeGripEnabled(false);
  top->addWidget(statusBar);

  // The signals connected from here on come from the operator's input and not from setters:
  // clicked rather than toggled, textEdited rather than textChanged, activated rather than
  // currentIndexChanged. With the latter kinds, the setters in syncFromSession would send the
  // session's own state back to it as new input.
  connect(optDisplayTest, &QRadioButton::clicked, this, &frmMain::optDisplayTest_Click);
  connect(optPrint, &QRadioButton::clicked, this, &frmMain::optPrint_Click);
  connect(optPinOk, &QRadioButton::clicked, this, &frmMain::optPinOk_Click);
  connect(optSignOk, &QRadioButton::clicked, this, &frmMain::optSignOk_Click);
  connect(optOfflOk, &QRadioButton::clicked, this, &frmMain::optOfflOk_Click);
  connect(optDenied, &QRadioButton::clicked, this, &frmMain::optDenied_Click);
  connect(cmdSendMsg, &QPushButton::clicked, this, &frmMain::cmdSendMsg_Click);
  connect(cmdDisconnect, &QPushButton::clicked, this, &frmMain::cmdDisconnect_Click);
  connect(txtTips, &QLineEdit::returnPressed, this, [this] { txtTips_KeyPress(kKeyEnter); });
  // Each edit passes the whole text, not the key. A character without a Windows-1252 byte, such as
  // a Greek omega, reaches the session as '?'.
  connect(txtTips, &QLineEdit::textEdited, this, [this](const QString& text) {
    server_.run([&](Simulator& s) { s.setTipsText(toCp1252(text)); });
  });
  connect(comIssuer, &QComboBox::activated, this, [this](int index) {
    server_.run([&](Simulator& s) { s.setIssuerIndex(index); });
  });
  connect(chkPrint, &QCheckBox::clicked, this, [this](bool ticked) {
    server_.run([&](Simulator& s) { s.setPrintTicked(ticked); });
  });
  connect(chkResetTimer, &QCheckBox::clicked, this, [this](bool ticked) {
    server_.run([&](Simulator& s) { s.setResetTimerTicked(ticked); });
  });
}

// These handlers go through run and not straight to the session, because run afterwards sets the
// wake timer for the session's next due time and emits changed. A direct call would leave the
// timer and the window behind the session.
void frmMain::optDisplayTest_Click() { server_.run([](Simulator& s) { s.optDisplayTest_Click(); }); }
void frmMain::optPrint_Click() { server_.run([](Simulator& s) { s.optPrint_Click(); }); }
void frmMain::optPinOk_Click() { server_.run([](Simulator& s) { s.optPinOk_Click(); }); }
void frmMain::optSignOk_Click() { server_.run([](Simulator& s) { s.optSignOk_Click(); }); }
void frmMain::optOfflOk_Click() { server_.run([](Simulator& s) { s.optOfflOk_Click(); }); }
void frmMain::optDenied_Click() { server_.run([](Simulator& s) { s.optDenied_Click(); }); }
void frmMain::cmdSendMsg_Click() { server_.run([](Simulator& s) { s.cmdSendMsg_Click(); }); }
void frmMain::cmdDisconnect_Click() { server_.run([](Simulator& s) { s.cmdDisconnect_Click(); }); }
void frmMain::txtTips_KeyPress(int keyCode) {
  server_.run([keyCode](Simulator& s) { s.txtTips_KeyPress(keyCode); });
}

// The session is told before the window goes, and the close is accepted whatever the session does
// with it.
void frmMain::closeEvent(QCloseEvent* event) {
  server_.run([](Simulator& s) { s.Form_Unload(); });
  event->accept();
}

// Copies the whole panel into the controls at every change, so no caller has to know which fields
// an action touched.
void frmMain::syncFromSession() {
  // A call that arrives while the controls are being set returns at once instead of starting a
  // second pass inside the first.
  if (syncing_) {
    return;
  }
  syncing_ = true;
  const Panel& p = server_.session().panel();
  fraResponse->setEnabled(p.fraResponseEnabled);
  fraFunction->setEnabled(p.fraFunctionEnabled);
  // The order must match the session's numbering of the options, since the position here indexes
  // optEnabled and is compared with chosen. A chosen value of 2 ticks optPinOk and clears the
  // others; a value that matches no position leaves all of them clear.
  QRadioButton* const buttons[] = {optDisplayTest, optPrint, optPinOk, optSignOk, optOfflOk, optDenied};
  // An exclusive group cannot show "none chosen"; lift it while setting.
  options_->setExclusive(false);
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    buttons[i]->setEnabled(p.optEnabled[i]);
    buttons[i]->setChecked(static_cast<int>(p.chosen) == static_cast<int>(i));
  }
  options_->setExclusive(true);
  lblTips->setEnabled(p.lblTipsEnabled);
  txtTips->setEnabled(p.txtTipsEnabled);
  const QString tips = fromCp1252(p.txtTips);
  // setText moves the cursor to the end and drops the undo history. Every keystroke leads back
  // here through changed, so without this test an operator who inserts a digit in the middle of an
  // amount would lose the place.
  if (txtTips->text() != tips) {
    txtTips->setText(tips);
  }
  lblIssuer->setEnabled(p.lblIssuerEnabled);
  comIssuer->setEnabled(p.comIssuerEnabled);
  comIssuer->setCurrentIndex(p.comIssuerIndex);
  chkPrint->setEnabled(p.chkPrintEnabled);
  chkPrint->setChecked(p.chkPrint);
  chkResetTimer->setEnabled(p.chkResetTimerEnabled);
  chkResetTimer->setChecked(p.chkResetTimer);
  cmdSendMsg->setEnabled(p.cmdSendMsgEnabled);
  cmdDisconnect->setEnabled(p.cmdDisconnectEnabled);
  lblMesType->setText(fromCp1252(p.lblMesType));
  lblMesCode->setText(fromCp1252(p.lblMesCode));
  lblAmount->setText(fromCp1252(p.lblAmount));
  Label3->setVisible(p.label3Visible);
  lblAmount->setVisible(p.lblAmountVisible);
  lblVersion->setText(fromCp1252(p.lblVersion));
  const QString status = fromCp1252(p.statusBar);
  // Shown without a timeout, the text stays until another replaces it, so an unchanged one need
  // not be set again.
  if (statusBar->currentMessage() != status) {
    statusBar->showMessage(status);
  }
  syncing_ = false;
}

// Not modal: bytes keep arriving and being answered while the box is open.
// A box that is already open with the same text is not opened again, so a
// read full of bad frames cannot flood the screen with boxes.
void frmMain::showMessage(const QString& title, const QString& text, bool focusTips) {
  for (const QMessageBox* open : findChildren<QMessageBox*>(QStringLiteral("messageBox"))) {
    // A closed box can remain a child until its deferred deletion, so only a visible one counts.
    // Title and text must both be equal; a different message still gets its own box.
    if (open->isVisible() && open->windowTitle() == title && open->text() == text) {
      return;
    }
  }
  auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("messageBox"));
  // Without this, closed boxes would pile up as children of the window until it is destroyed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  // The focus moves when the box is finished, not now, because the box takes the focus as it
  // opens.
  if (focusTips) {
    connect(box, &QMessageBox::finished, this, [this] { txtTips->setFocus(); });
  }
  box->show();
}

void frmMain::showStartupFailure(const QString& title, const QString& text) {
  // Blocks in an event loop of its own until the box is closed. The server does not emit ended
  // after a failed start, so the exit below is what stops the program, with code 1. That exit acts
  // only on a running event loop, and the queued connection is what delivers this call from one.
  QMessageBox::critical(this, title, text, QMessageBox::Ok);
  QApplication::exit(1);
}

}  // namespace sim
