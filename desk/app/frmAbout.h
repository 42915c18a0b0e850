#pragma once
// The about box: the program's title, version and purpose, and a way to the
// system information program when the registry names one. Created anew for
// each showing and destroyed when it closes.
//
// Caller (the main window's AboutKaveloPAYdesk_Click):
//   frmAbout about(this, prompts); about.exec();
#include <string>

#include <QDialog>

#include "platform/Registry.h"

class QFrame;
class QLabel;
class QPushButton;

namespace desk {

class Prompts;

inline constexpr const char* kSysInfoUnavailable = "System Information Is Unavailable At This Time";

class frmAbout final : public QDialog {
  Q_OBJECT
 public:
  // Its one message box goes through the desk's prompts.
  frmAbout(QWidget* parent, Prompts& prompts);

  void cmdOK_Click();
  void cmdSysInfo_Click();

  // The value SubKeyRef of the key KeyName under KeyRoot as text in KeyVal;
  // false (KeyVal empty) when the key or the value cannot be read.
  static bool GetKeyValue(kp::platform::HKEY KeyRoot, const std::string& KeyName, const std::string& SubKeyRef,
                          std::string& KeyVal);

 private:
  void Form_Load();
  void StartSysInfo();

  Prompts& prompts_;

  QLabel* Picture1 = nullptr;
  QLabel* lblTitle = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblDescription = nullptr;
  QFrame* Line1 = nullptr;
  QLabel* lblDisclaimer = nullptr;
  QPushButton* cmdOK = nullptr;
  QPushButton* cmdSysInfo = nullptr;
};

}  // namespace desk
