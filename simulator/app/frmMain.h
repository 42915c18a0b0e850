/*
 * Declares the widget that main builds around an existing SimServer and shows before that server
 * is started. The server is held by reference and the child widgets by plain pointers, so the
 * class itself deletes neither. The public handlers carry the same names as the session's operator
 * events: one for each option, one for each of the two buttons and one for a key press in the tips
 * field.
 */
#pragma once
// The simulator's one window: the operator panel, the received request, the
// version and the connection status. It shows the session's Panel and hands
// every click and edit to the session through SimServer.

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QFrame;

namespace sim {

class SimServer;

class frmMain final : public QWidget {
  Q_OBJECT

 public:
  explicit frmMain(SimServer& server, QWidget* parent = nullptr);

  void optDisplayTest_Click();
  void optPrint_Click();
  void optPinOk_Click();
  void optSignOk_Click();
  void optOfflOk_Click();
  void optDenied_Click();
  void cmdSendMsg_Click();
  void cmdDisconnect_Click();
  void txtTips_KeyPress(int keyCode);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void syncFromSession();
  void showMessage(const QString& title, const QString& text, bool focusTips);
  void showStartupFailure(const QString& title, const QString& text);

  // A reference, so the server must outlive the window; main declares the server first, which
  // makes it the later of the two to be destroyed.
  SimServer& server_;
  bool syncing_ = false;

  // All widget pointers start as null, so nothing may be reached through them before the widgets
  // exist.
  QFrame* Frame1 = nullptr;
  QGroupBox* fraResponse = nullptr;
  QGroupBox* fraFunction = nullptr;
  QButtonGroup* options_ = nullptr;
  QRadioButton* optDisplayTest = nullptr;
  QRadioButton* optPrint = nullptr;
  QRadioButton* optPinOk = nullptr;
  QRadioButton* optSignOk = nullptr;
  QRadioButton* optOfflOk = nullptr;
  QRadioButton* optDenied = nullptr;
  QLabel* lblTips = nullptr;
  QLineEdit* txtTips = nullptr;
  QLabel* lblIssuer = nullptr;
  QComboBox* comIssuer = nullptr;
  QCheckBox* chkPrint = nullptr;
  QCheckBox* chkResetTimer = nullptr;
  QPushButton* cmdDisconnect = nullptr;
  QPushButton* cmdSendMsg = nullptr;
  QGroupBox* Frame2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* lblMesType = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* lblMesCode = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* lblAmount = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* picKaveloPAY = nullptr;
  QStatusBar* statusBar = nullptr;
};

}  // namespace sim
