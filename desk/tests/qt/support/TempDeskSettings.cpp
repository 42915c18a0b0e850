/*
 * Builds a settings store over a temporary folder; an INI file that exists at load, even an empty
 * one, is what selects the INI backend.
 */
#include "TempDeskSettings.h"

#include <QFile>

namespace desktest {

TempDeskSettings::TempDeskSettings(Backend backend) {
  // Both backends keep away from the machine's registry.
  registryDir_ = std::make_unique<ScopedEnv>("KAVELO_REGISTRY_DIR", QFile::encodeName(dir_.path()));
  if (backend == Backend::Ini) {
    QFile file(QString::fromStdString(iniPath()));
    if (file.open(QIODevice::WriteOnly)) file.close();
  }
  restart();
}

std::string TempDeskSettings::iniPath() const {
  return QFile::encodeName(dir_.path() + QStringLiteral("/KaveloPAYdesk.ini")).toStdString();
}

void TempDeskSettings::restart() {
  // The old store goes first, since it was built on *ini_, which the next line destroys.
  settings_.reset();
  ini_ = std::make_unique<desk::clsIniFile>(iniPath());
  settings_ = std::make_unique<desk::clsRegistry>(
      *ini_, [this](const std::string& message) { reports_.push_back(message); });
}

}  // namespace desktest
