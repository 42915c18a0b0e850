#pragma once
// The cash desk's main window: function choice and amount entry, the start
// of requests on the payment control, the control's status and result
// events, and the receipt to the screen list, the printer and the receipt
// log. It is either idle or locked: every request is preceded by
// lockDialog, and every refused call or finished request ends with
// resetDialog.
#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/dlgFunc.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;

namespace desk {

class clsRegistry;
class dlgBanner;
class dlgPrinter;
class HelpViewer;
class KaveloPayClient;
class PrinterSystem;
class Prompts;
class ReceiptLog;

// What the window needs from outside; tests give fakes.
struct DeskServices {
  KaveloPayClient& control;
  clsRegistry& settings;
  Prompts& prompts;
  PrinterSystem& printers;
  HelpViewer& help;
  // The reprint's pause before it prints; blocks the window's thread.
  std::function<void(int milliseconds)> pause;
};

inline constexpr int kReprintPauseMs = 500;

class frmMain final : public QMainWindow, private FunctionSetupTarget {
  Q_OBJECT

 public:
  explicit frmMain(DeskServices services, QWidget* parent = nullptr);
  ~frmMain() override;

  // Start-up. False when the control could not be opened: the window has
  // then been closed and the program is to end.
  bool Form_Load();
  void Form_QueryUnload(bool& Cancel, int UnloadMode);
  void Form_Unload(bool& Cancel);
  void exitProgram();
  void SetColors(std::uint32_t color1, std::uint32_t color2);

  // Menu handlers.
  void avslutt_Click();
  void ResetForm_Click();
  void funkDialog_Click();
  void Oppsett_Click(int Index);
  void ReprintReceipt_Click();
  void kvitteringstekster_Click();
  void Avstemming_Click();
  void Kommunikasjonstest_Click();
  void SkrivUtLagret_Click();
  void Hosttest_Click();
  void Help_Click();
  void AboutKaveloPAYdesk_Click();
  void frameLeft_DragDrop();

  // Functions and amounts.
  void showFunctions(int keep);
  void selectFunction(int index);
  void optFunction_Click(int Index);
  void showAddData(bool show);
  int checkAmountKey(int keyCode, QLineEdit* box);
  void txtAmPurchase_KeyUp(int KeyCode);
  void txtAmCash_KeyUp(int KeyCode);
  void txtAmTotal_KeyUp(int KeyCode);
  void txtAmCash_GotFocus();
  void txtAmTotal_GotFocus();

  // Requests.
  void cmdExecute_Click();
  void cmdCancel_Click();
  void executeTrans();
  bool lockDialog();
  void resetDialog();
  void showCallError(std::int32_t code);

  // Results and receipts.
  void KaveloPayApi1_OnKaveloStatus();
  void KaveloPayApi1_OnKaveloReturn();
  void handleResult();
  void printLine(const std::string& line);
  void printBanner(const std::string& text);
  bool selectPrinter();

  // The window's fields.
  const std::string& transInfo() const { return transInfo_; }
  std::int16_t transMode() const { return transMode_; }
  bool firstResult() const { return firstResult_; }
  bool toPrinter() const { return toPrinter_; }
  bool toScreenPrint() const { return toScreenPrint_; }
  bool toFilePrint() const { return toFilePrint_; }
  const std::string& filePrintPath() const { return filePrintPath_; }
  const std::string& myPrinter() const { return myPrinter_; }
  dlgPrinter& printerDialog();
  dlgBanner& bannerDialog();
  dlgFunc& functionDialog();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildControls();
  void buildMenus();
  void paintLogos();
  QAction* addItem(QMenu* menu, const char* name, const QString& caption, void (frmMain::*handler)(),
                   const QKeySequence& shortcut = {}, int helpTopic = 0);
  void setStatus(const QString& text, std::uint32_t background, std::uint32_t textColour);
  void setStatusColours(std::uint32_t background, std::uint32_t textColour);
  void setButtonColour(QPushButton* button, std::uint32_t colour);
  void setMenusEnabled(bool enabled);
  void closingSteps();
  void focusAtEnd(QLineEdit* box);
  bool shortcutWins(const QKeyEvent* event) const;
  void showContextHelp(QObject* source);
  void logLine(const std::string& line);

  // What the function setup dialog sets on this window.
  bool functionVisible(int k) const override;
  QString functionCaption(int k) const override;
  void setFunctionVisible(int k, bool visible) override;
  void setCashFieldsVisible(bool visible) override;
  void setAddDataVisible(bool visible) override;
  void setAddDataMaxLength(int length) override;

  DeskServices services_;
  std::unique_ptr<dlgPrinter> dlgPrinter_;
  std::unique_ptr<dlgBanner> dlgBanner_;
  std::unique_ptr<dlgFunc> dlgFunc_;
  std::unique_ptr<ReceiptLog> receiptLog_;

  // The window's fields.
  std::string clientVersion_;
  bool toPrinter_ = false;
  bool toScreenPrint_ = false;
  bool toFilePrint_ = false;
  std::string filePrintPath_;
  std::string myPrinter_;
  bool firstResult_ = true;
  std::string transInfo_;
  std::int16_t transMode_ = 48;

  // Window behaviour the toolkit does not give by itself.
  QLineEdit* enterPressedIn_ = nullptr;
  bool inFocusHandler_ = false;
  bool closing_ = false;
  bool unloaded_ = false;

  // Controls.
  QWidget* form_ = nullptr;
  QLineEdit* txtAddData = nullptr;
  QFrame* frmTest = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QFrame* Frame1 = nullptr;
  std::array<QRadioButton*, 5> optFunction{};
  QFrame* frameLeft = nullptr;
  QLabel* picTop = nullptr;
  QLabel* picBottom = nullptr;
  QPushButton* cmdCancel = nullptr;
  QListWidget* lstPrint = nullptr;
  QLineEdit* txtDisplayText = nullptr;
  QPushButton* cmdExecute = nullptr;
  QLineEdit* txtAmTotal = nullptr;
  QLineEdit* txtAmCash = nullptr;
  QLineEdit* txtAmPurchase = nullptr;
  QLabel* lblAddData = nullptr;
  QLabel* lblAmTotal = nullptr;
  QLabel* lblAmCash = nullptr;
  QLabel* lblAmPurchase = nullptr;

  // Menus and their items.
  QMenu* mnuAvslutt = nullptr;
  QMenu* mnuKonf = nullptr;
  QMenu* kvittering = nullptr;
  QMenu* Funnksjoner = nullptr;
  QMenu* AdmFunk = nullptr;
  QMenu* Hjelp = nullptr;
  QAction* avslutt = nullptr;
  QAction* ResetForm = nullptr;
  QAction* funkDialog = nullptr;
  QAction* Oppsett1 = nullptr;
  QAction* ReprintReceipt = nullptr;
  QAction* kvitteringstekster = nullptr;
  std::array<QAction*, 5> functionItems_{};  // Varekjøp .. Innskudd
  QAction* Avstemming = nullptr;
  QAction* Kommunikasjonstest = nullptr;
  QAction* SkrivUtLagret = nullptr;
  QAction* Hosttest = nullptr;
  QAction* Help = nullptr;
  QAction* AboutKaveloPAYdesk = nullptr;
};

}  // namespace desk
