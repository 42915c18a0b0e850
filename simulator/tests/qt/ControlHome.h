#pragma once
// A home folder and an empty registry of the test's own for the control
// that talks to the simulator, so the environment names the home.

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>

namespace simtest {

inline bool prepareControlHome(const QTemporaryDir& dir) {
  const QString home = dir.filePath("home");
  const QString registry = dir.filePath("registry");
  if (!QDir().mkpath(home) || !QDir().mkpath(registry)) {
    return false;
  }
  ::setenv("KAVELO_REGISTRY_DIR", registry.toLocal8Bit().constData(), 1);
  ::setenv("KaveloPayocx", home.toLocal8Bit().constData(), 1);
  return true;
}

}  // namespace simtest
