/*
 * Shows a fixed-size about box and, on request, starts the registered system information program.
 * The constructor builds the controls and then lets Form_Load fill in title and version.
 * StartSysInfo asks GetKeyValue for the program's full path first and for its folder second;
 * GetKeyValue does the registry work and leaves the conversion to text to RegValueText. A failure
 * to find or start the program ends in the same message box wherever it occurs.
 */
#include "app/frmAbout.h"

#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <vector>

#include "app/DeskFonts.h"
#include "app/Geometry.h"
#include "app/Logo.h"
#include "app/Prompts.h"
#include "app/RegValueText.h"
#include "core/DeskCodes.h"
#include "core/DeskColours.h"
#include "platform/Cp1252.h"

namespace desk {
namespace {

// Where the system information program is registered.
constexpr const char* kSysInfoKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
constexpr const char* kSysInfoValue = "PATH";
constexpr const char* kSysInfoLocationKey = "SOFTWARE\\Microsoft\\Shared Tools Location";
constexpr const char* kSysInfoLocationValue = "MSINFO";
// Appended to the folder from the second key, hence the leading backslash.
constexpr const char* kSysInfoProgram = "\\MSINFO32.EXE";
// The access the key is opened with, and the size of the value buffer.
constexpr kp::platform::REGSAM kKeyAccess = 0x2003F;
// Passed to the query as the capacity; a longer value fails the query and counts as not found.
constexpr kp::platform::DWORD kValueBufferSize = 1024;

}  // namespace

frmAbout::frmAbout(QWidget* parent, Prompts& prompts) : QDialog(parent), prompts_(prompts) {
  setObjectName(QStringLiteral("frmAbout"));
  setFixedSize(twips(6390), twips(3555));
  // A dialog is a window of its own and takes no font from the main window.
  setFont(deskFont(kFontSizeSmall, false));
  fillBackground(this, kColourScheme1);

  Picture1 = named(new QLabel(this), "Picture1");
  Picture1->setGeometry(twipsRect(240, 240, 540, 540));
  // Drawn to the label's own size, so the geometry has to be set first.
  Picture1->setPixmap(makeMark(Picture1->size()));
  lblTitle = named(new QLabel(this), "lblTitle");
  lblTitle->setGeometry(twipsRect(1050, 240, 5085, 480));
  lblVersion = named(new QLabel(this), "lblVersion");
  lblVersion->setGeometry(twipsRect(1050, 780, 5085, 225));
  lblDescription = named(new QLabel(QStringLiteral("Terminall\u00F8sning for kortbasert betaling."), this),
                         "lblDescription");
  lblDescription->setGeometry(twipsRect(1050, 1125, 5085, 495));
  lblDescription->setWordWrap(true);
  Line1 = named(new QFrame(this), "Line1");
  Line1->setFrameShape(QFrame::HLine);
  Line1->setFrameShadow(QFrame::Sunken);
  Line1->setGeometry(twipsRect(240, 1800, 5910, 30));
  lblDisclaimer = named(new QLabel(QStringLiteral("Warning: ..."), this), "lblDisclaimer");
  lblDisclaimer->setGeometry(twipsRect(240, 2040, 3870, 1275));
  lblDisclaimer->setWordWrap(true);
  lblDisclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  for (QLabel* label : {lblTitle, lblVersion, lblDescription, lblDisclaimer}) fillBackground(label, kColourScheme1);

  // OK is the default button and Esc closes the box the same way.
  cmdOK = named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
  cmdOK->setGeometry(twipsRect(4440, 2040, 1710, 375));
  cmdOK->setDefault(true);
  cmdSysInfo = named(new QPushButton(QStringLiteral("&System Info..."), this), "cmdSysInfo");
  cmdSysInfo->setGeometry(twipsRect(4440, 2520, 1710, 375));
  connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
  connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);

  // Comes last, because it writes into labels made above.
  Form_Load();
}

void frmAbout::Form_Load() {
  const QString title = QString::fromLatin1(kAppTitle);
  setWindowTitle(QStringLiteral("About ") + title);
  lblVersion->setText(QStringLiteral("Version %1.%2.%3")
                          .arg(KP_DESK_VERSION_MAJOR)
                          .arg(KP_DESK_VERSION_MINOR)
                          .arg(KP_DESK_VERSION_REVISION));
  lblTitle->setText(title);
}

void frmAbout::cmdOK_Click() { accept(); }

void frmAbout::cmdSysInfo_Click() { StartSysInfo(); }

// The first key wins when its value can be read, even if that value turns out unusable: the second
// key is asked only when GetKeyValue returned false.
void frmAbout::StartSysInfo() {
  std::string SysInfoPath;
  if (GetKeyValue(kp::platform::HKEY_LOCAL_MACHINE, kSysInfoKey, kSysInfoValue, SysInfoPath)) {
    // The program as registered.
  } else if (GetKeyValue(kp::platform::HKEY_LOCAL_MACHINE, kSysInfoLocationKey, kSysInfoLocationValue,
                         SysInfoPath)) {
    // A folder C:\Shared\MSInfo becomes C:\Shared\MSInfo\MSINFO32.EXE. This path is put together
    // here rather than registered, so the file is looked for before the start.
    SysInfoPath += kSysInfoProgram;
    if (!QFileInfo(QString::fromStdString(kp::platform::Cp1252ToUtf8(SysInfoPath))).isFile()) {
      prompts_.message(QString::fromLatin1(kSysInfoUnavailable));
      return;
    }
  } else {
    prompts_.message(QString::fromLatin1(kSysInfoUnavailable));
    return;
  }
  // The program itself, with no shell between: the path is not a command line.
  const QString program = QString::fromStdString(kp::platform::Cp1252ToUtf8(SysInfoPath));
  // An empty value, or one of a type RegValueText does not convert, ends here, as does a program
  // that cannot be started.
  if (program.isEmpty() || !QProcess::startDetached(program, {})) {
    prompts_.message(QString::fromLatin1(kSysInfoUnavailable));
  }
}

bool frmAbout::GetKeyValue(kp::platform::HKEY KeyRoot, const std::string& KeyName, const std::string& SubKeyRef,
                           std::string& KeyVal) {
  using namespace kp::platform;
  HKEY hKey = nullptr;
  if (RegOpenKeyEx(KeyRoot, KeyName.c_str(), 0, kKeyAccess, &hKey) != ERROR_SUCCESS) {
    // No key was opened on this path, so there is none to close.
    KeyVal.clear();
    return false;
  }
  std::vector<unsigned char> buffer(kValueBufferSize, 0);
  // Goes in as the buffer's capacity and comes back as the number of bytes the value took, by
  // which RegValueText cuts the buffer.
  DWORD size = kValueBufferSize;
  DWORD type = REG_NONE;
  const LSTATUS rc = RegQueryValueEx(hKey, SubKeyRef.c_str(), nullptr, &type, buffer.data(), &size);
  bool found = false;
  if (rc != ERROR_SUCCESS) {
    KeyVal.clear();
  } else {
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    // A type without a text form leaves KeyVal alone and still counts as found.
    if (auto text = RegValueText(bytes, size, type)) KeyVal = *text;
    found = true;
  }
  // Reached after a failed query too, so an opened key is closed either way.
  RegCloseKey(hKey);
  return found;
}

}  // namespace desk
