#pragma once
// One main window on fakes, in a private folder: its own current directory
// (where KaveloPAYdesk.ini is looked for) and its own registry folder.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "FakeControl.h"
#include "FakeSeams.h"
#include "app/KaveloPayClient.h"
#include "app/frmMain.h"
#include "core/clsIniFile.h"
#include "core/clsRegistry.h"

namespace desktest {

// Settings lines of [CONFIG] that keep the printer dialog away at start.
QStringList screenOnly();

class DeskFixture {
 public:
  // The lines of KaveloPAYdesk.ini's [CONFIG] section; withIni false: no
  // INI file, the settings come from the (empty) registry.
  // registryDir: the registry folder to use (empty: one of its own).
  explicit DeskFixture(const QStringList& settingsLines = screenOnly(), bool withIni = true,
                       const QString& registryDir = {});
  ~DeskFixture();
  DeskFixture(const DeskFixture&) = delete;
  DeskFixture& operator=(const DeskFixture&) = delete;

  // Form_Load.
  bool load();
  // Form_Load, then the start-up communication test answered OK with an
  // empty receipt: the window is idle and the calls are cleared.
  void start();

  desk::frmMain& window() { return *window_; }
  desk::clsRegistry& settings() { return *settings_; }
  desk::KaveloPayClient& client() { return *client_; }

  template <typename T>
  T* child(const QString& name) const {
    T* widget = window_->findChild<T*>(name);
    if (widget == nullptr) qFatal("no child %s", qPrintable(name));
    return widget;
  }

  QString path(const QString& name) const { return dir_.filePath(name); }
  QString folder() const { return dir_.path(); }
  // The whole file, or empty.
  static QByteArray readFile(const QString& path);

  // Closes the window and lets go of the client, as main does.
  void shutDown();
  // The next start of the program in the same folder and registry: the
  // settings store, the client and the window made anew, then start().
  void restart();

  FakeControl control;
  FakePrompts prompts;
  FakePrinters printers;
  FakeHelp help;
  std::vector<int> pauses;

 private:
  void create();

  QTemporaryDir dir_;
  QString oldCwd_;
  std::unique_ptr<desk::clsIniFile> ini_;
  std::unique_ptr<desk::clsRegistry> settings_;
  std::unique_ptr<desk::KaveloPayClient> client_;
  std::unique_ptr<desk::frmMain> window_;
};

}  // namespace desktest
