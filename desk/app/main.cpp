// KaveloPAYdesk: the cash desk on the KaveloPAY payment control.
//
// The control is created by its ProgID from the registry (register the
// library once with "KaveloPAYregsvr path/to/libKaveloPAY.so"); it reads
// its own KaveloPAY.ini from its home directory. The desk's settings are
// KaveloPAYdesk.ini in the current directory when that file exists, else
// the registry key Software\Kavelo\KaveloPAYdesk.
#include <QApplication>
#include <QStyleFactory>
#include <QTextStream>
#include <QThread>

#include "app/ControlStart.h"
#include "app/CupsJobSender.h"
#include "app/CupsQueues.h"
#include "app/DeskFonts.h"
#include "app/DeskText.h"
#include "app/PrinterRouter.h"
#include "app/QtHelpViewer.h"
#include "app/QtPrinterSystem.h"
#include "app/QtPrompts.h"
#include "app/RawPrinterSystem.h"
#include "app/frmMain.h"
#include "core/clsIniFile.h"
#include "core/clsRegistry.h"

namespace {

constexpr int kExitNoControl = 1;
constexpr int kExitOpenFailed = 2;

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KaveloPAYdesk"));
  // Fusion draws the buttons in their palette colours on every platform.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  desk::InstallFontSubstitutes();

  desk::QtPrompts prompts;
  desk::ControlStart start = desk::CreateKaveloPayControl();
  if (!start.client) {
    QTextStream(stderr) << "KaveloPAYdesk: " << desk::QtPrompts::lineBreaks(start.failure) << "\n";
    prompts.message(start.failure);
    return kExitNoControl;
  }

  desk::clsIniFile iniFile;
  desk::clsRegistry settings(iniFile, [&prompts](const std::string& message) {
    prompts.okCancel(desk::fromCp1252(message));
  });
  desk::CupsQueues queues;
  desk::CupsJobSender rawJobs;
  desk::QtPrinterSystem painted;
  desk::RawPrinterSystem raw(queues, rawJobs);
  desk::PrinterRouter printers(queues, painted, raw);
  desk::QtHelpViewer help(prompts, desk::QtHelpViewer::besideProgram());
  int status = 0;
  {
    desk::frmMain window(desk::DeskServices{*start.client, settings, prompts, printers, help,
                                            [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }});
    prompts.setParent(&window);
    if (window.Form_Load()) {
      status = QApplication::exec();
    } else {
      status = kExitOpenFailed;
    }
    prompts.setParent(nullptr);
  }
  // The sink goes before the control, both on this thread.
  start.client->release();
  return status;
}
