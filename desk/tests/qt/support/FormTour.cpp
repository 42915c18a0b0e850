/*
 * Maps each state's name to a function that builds what the form needs, brings it into that state
 * and hands it to the caller's look while it exists. Main window states go through mainWindow, the
 * fixture's dialogs through modal, and the about box runs a loop of its own. Visits share no
 * fixture, so their order does not matter.
 */
#include "FormTour.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <map>

#include "DeskFixture.h"
#include "RunModal.h"
#include "app/dlgBanner.h"
#include "app/dlgFunc.h"
#include "app/dlgPrinter.h"
#include "app/frmAbout.h"
#include "app/frmTest.h"

namespace desktest {
namespace {

using Look = std::function<void(QWidget&)>;

// The settings of a till that shows everything a form can show.
const QStringList kTexts{"toScreenPrint=true", "toFilePrint=true", "filePrintPath=receipts",
                         "terminalHeader=false", "toppTekst=Butikken AS", "bunnTekst=Takk for handelen"};
// Every function, the cash withdrawal and the additional data.
constexpr const char* kEveryField = "mask=3103";
// Limit in milliseconds for the about box's own loop.
constexpr int kGuardMs = 5000;

// A purchase approved with PIN, as the terminal prints it.
const char* const kReceipt =
    "BAX: 111010-18500510\n08/03/2006 09:17\nbankaxept\n******00078-1\nREF:735 000017020012\n"
    "BEL\xC3\x98P=        125,00\n";

// Leaves the request unanswered, which is what keeps the window locked. The status is only queued
// by fireStatus, so deliver has to follow before the window can show it.
void startPurchase(DeskFixture& f) {
  f.child<QLineEdit>("txtAmTotal")->setText(QStringLiteral("125"));
  f.child<QPushButton>("cmdExecute")->click();
  f.control.fireStatus("Sett inn kort");
  f.control.deliver();
}

// The fixture lives in this call, so look must not keep a pointer to the form. An empty into gives
// the window as it is right after start.
bool mainWindow(const QStringList& settings, const std::function<void(DeskFixture&)>& into, const Look& look) {
  DeskFixture f(settings);
  f.start();
  if (into) into(f);
  look(f.window());
  return true;
}

// The reject after look ends the modal loop; without it the dialog would stay open once look is
// done.
bool modal(desk::ModalDialog& dialog, const Look& look) {
  return RunModal(dialog, [&] {
    look(dialog);
    dialog.reject();
  });
}

// The about box is made for each showing and is no desk dialog of the
// kept kind; it is looked at in its own modal loop in the same way.
bool about(const Look& look) {
  DeskFixture f;
  f.start();
  desk::frmAbout box(&f.window(), f.prompts);
  bool looked = false;
  // exec blocks, so the look is queued first and runs when the box's loop starts handling events.
  QTimer::singleShot(0, &box, [&] {
    look(box);
    looked = true;
    box.reject();
  });
  // Closes the box after five seconds if it is still open, so that exec returns. With the box as
  // context, the timer is dropped when the box goes.
  QTimer::singleShot(kGuardMs, &box, [&] { box.reject(); });
  box.exec();
  return looked;
}

// Built on the first call and kept. The entries hold functions, not forms, so nothing is created
// until a state is visited.
const std::map<QString, std::function<bool(const Look&)>>& states() {
  static const std::map<QString, std::function<bool(const Look&)>> all{
      {"main-idle", [](const Look& look) { return mainWindow(screenOnly(), {}, look); }},
      {"main-every-field",
       [](const Look& look) { return mainWindow(kTexts + QStringList{kEveryField}, {}, look); }},
      {"main-training", [](const Look& look) { return mainWindow(kTexts + QStringList{"test=true"}, {}, look); }},
      {"main-locked", [](const Look& look) { return mainWindow(kTexts, startPurchase, look); }},
      {"main-result",
       [](const Look& look) {
         // The order follows a real run: the approval text is delivered first, then finish sets
         // the result and queues its event, and the second deliver lets the window take the
         // receipt. The signature receipt is left empty.
         return mainWindow(kTexts, [](DeskFixture& f) {
           startPurchase(f);
           f.control.fireStatus("Godkjent");
           f.control.deliver();
           f.control.finish(' ', ' ', 1, kReceipt, {}, "  01******00078-1");
           f.control.deliver();
         }, look);
       }},
      {"dlgPrinter",
       [](const Look& look) {
         DeskFixture f;
         f.printers.setNames({"Kvittering", "Kontor-laser", "PDF"});
         f.start();
         desk::dlgPrinter& dialog = f.window().printerDialog();
         // The values are set while the dialog is still closed, since modal returns only after it
         // has been closed again.
         dialog.myPrinter = "Kvittering";
         dialog.toPrinter = true;
         dialog.toScreenPrint = true;
         dialog.toFilePrint = true;
         return modal(dialog, look);
       }},
      {"dlgBanner",
       [](const Look& look) {
         DeskFixture f(kTexts);
         f.start();
         desk::dlgBanner& dialog = f.window().bannerDialog();
         dialog.toppTekst = "Butikken AS\r\nStorgata 1";
         dialog.bunnTekst = "Takk for handelen";
         return modal(dialog, look);
       }},
      {"dlgBanner-terminal-header",
       [](const Look& look) {
         DeskFixture f(QStringList{"toScreenPrint=true", "terminalHeader=true"});
         f.start();
         desk::dlgBanner& dialog = f.window().bannerDialog();
         dialog.bunnTekst = "Takk for handelen";
         return modal(dialog, look);
       }},
      {"dlgFunc",
       [](const Look& look) {
         DeskFixture f(QStringList{"toScreenPrint=true", kEveryField, "dataSize=8"});
         f.start();
         desk::dlgFunc& dialog = f.window().functionDialog();
         dialog.numLines = 5;
         return modal(dialog, look);
       }},
      {"frmAbout", about},
      {"frmTest-banner",
       [](const Look& look) {
         // Shown without a modal loop and without a fixture, so look runs directly and the visit
         // succeeds.
         desk::frmTest banner;
         banner.show();
         look(banner);
         return true;
       }},
  };
  return all;
}

}  // namespace

// Written out by hand because the map sorts by name and would put the dialogs before the main
// window. A new state has to be added both here and in states().
QStringList FormStates() {
  return {"main-idle",  "main-every-field", "main-training", "main-locked",
          "main-result", "dlgPrinter",      "dlgBanner",     "dlgBanner-terminal-header",
          "dlgFunc",     "frmAbout",        "frmTest-banner"};
}

bool VisitForm(const QString& state, const Look& look) {
  const auto found = states().find(state);
  return found != states().end() && found->second(look);
}

}  // namespace desktest
