#pragma once
// A CUPS scheduler of the test's own: its configuration, spool, logs and
// socket in one folder, run as the current user in the foreground, and
// stopped by the test. Its queues print through a test device that writes
// each job's bytes to a file in the folder.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <utility>
#include <vector>

namespace desktest {

class PrivateScheduler {
 public:
  PrivateScheduler();
  // Stops it and restores the client environment.
  ~PrivateScheduler();
  PrivateScheduler(const PrivateScheduler&) = delete;
  PrivateScheduler& operator=(const PrivateScheduler&) = delete;

  // Points this process's CUPS client at the scheduler (and away from the
  // machine's client settings and lpoptions), then starts it and waits,
  // bounded, until it answers. Empty when it runs; else why not.
  QString start();
  // Stops it (bounded); the client still points at its socket, so that
  // nothing reaches the machine's own scheduler.
  void stop();
  bool running() const { return process_.state() == QProcess::Running; }

  // Runs one of the scheduler's client tools (lpadmin, cupsreject...) by
  // its argument list; empty on success, else its output.
  QString tool(const QString& name, const QStringList& arguments);
  // A raw queue (no driver), or one with a small driver of its own,
  // printing to deviceFile(name).
  QString addRawQueue(const QString& name);
  QString addDriverQueue(const QString& name);

  QString deviceFile(const QString& queue) const;
  QString path(const QString& name) const { return dir_.filePath(name); }
  // The end of the scheduler's error log, for failure messages.
  QByteArray logTail() const;

 private:
  QString writeConfiguration();
  void restoreEnvironment();

  QTemporaryDir dir_;
  QProcess process_;
  // Each client variable as it was; nullopt when it was not set.
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> savedEnvironment_;
  bool environmentSet_ = false;
};

}  // namespace desktest
