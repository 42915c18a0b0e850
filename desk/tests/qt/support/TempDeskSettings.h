#pragma once
// A settings store in a folder of its own: the INI backend over a file
// there, or the registry backend over the registry stand-in pointed there.
// restart() makes the store anew over the same backend, as the next start
// of the program does.
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "ScopedEnv.h"
#include "core/clsIniFile.h"
#include "core/clsRegistry.h"

namespace desktest {

class TempDeskSettings {
 public:
  enum class Backend { Ini, Registry };

  explicit TempDeskSettings(Backend backend = Backend::Ini);

  bool valid() const { return dir_.isValid(); }
  desk::clsRegistry& settings() { return *settings_; }
  void restart();
  QString folder() const { return dir_.path(); }
  std::string iniPath() const;
  // Error reports the store raised.
  const std::vector<std::string>& reports() const { return reports_; }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<ScopedEnv> registryDir_;
  std::vector<std::string> reports_;
  std::unique_ptr<desk::clsIniFile> ini_;
  std::unique_ptr<desk::clsRegistry> settings_;
};

}  // namespace desktest
