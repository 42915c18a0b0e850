/*
 * Runs a CUPS scheduler out of a temporary folder and points this process's CUPS client at its
 * socket. start() checks the prerequisites, writes the configuration, saves and replaces the
 * client's environment, then launches cupsd and polls it until it replies. Queues are added
 * afterwards with lpadmin, which inherits that environment and so reaches the same socket. Most
 * steps return an empty string for success and otherwise a reason a test can print. The destructor
 * stops the process before it puts the environment back.
 */
#include "PrivateScheduler.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cups/cups.h>

#include "app/CupsConnection.h"

namespace desktest {

namespace {

constexpr int kStartMs = 20000;
// Serves both as the pause between two probes and as the wait that notices an early exit of cupsd.
constexpr int kPollSliceMs = 50;
constexpr int kToolMs = 20000;
constexpr int kStopMs = 10000;
// Room for the socket's path in a local socket address.
constexpr qsizetype kMaxSocketPath = 100;

// The variables start() replaces and restoreEnvironment() puts back. HOME is among them because
// the CUPS client also reads settings from the user's home folder.
const char* const kClientVariables[] = {"CUPS_SERVER", "CUPS_SERVERROOT", "HOME"};

// cupsd and lpadmin often live in an sbin folder that is not on an ordinary user's PATH, so a
// second search covers those. Empty when neither search finds the program.
QString findProgram(const QString& name) {
  QString found = QStandardPaths::findExecutable(name);
  if (found.isEmpty())
    found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/bin"});
  return found;
}

// Where the scheduler keeps the helper that starts its devices.
QString helperFolder() {
  // The first folder that holds daemon/cups-exec wins; the location differs between systems.
  for (const char* folder : {"/usr/lib/cups", "/usr/libexec/cups", "/usr/local/lib/cups", "/usr/local/libexec/cups"}) {
    if (QFileInfo::exists(QString::fromLatin1(folder) + "/daemon/cups-exec")) return QString::fromLatin1(folder);
  }
  return {};
}

bool writeFile(const QString& name, const QByteArray& bytes, QFile::Permissions permissions) {
  // A short write counts as a failure too. The permissions are set last, after the file is closed.
  QFile file(name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return false;
  file.close();
  return file.setPermissions(permissions);
}

// The test device: the job's document (or its standard input) to the file
// the device URI names, whole or not at all, so that a reader never sees
// half a job.
constexpr const char kDevice[] =
    "#!/bin/sh\n"
    "if [ $# -eq 0 ]; then echo 'direct kptest \"Unknown\" \"Test file\"'; exit 0; fi\n"
    "out=\"${DEVICE_URI#kptest:}\"\n"
    "if [ -n \"$6\" ]; then cat -- \"$6\"; else cat; fi > \"$out.part\" && mv -f -- \"$out.part\" \"$out\"\n";

// A small PostScript driver description, so that the queue has a make and
// model of its own.
constexpr const char kDriver[] =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"KPTEST.PPD\"\n"
    "*Manufacturer: \"Kontorskriver\"\n"
    "*Product: \"(Laser 1)\"\n"
    "*ModelName: \"Kontorskriver Laser 1\"\n"
    "*ShortNickName: \"Kontorskriver Laser 1\"\n"
    "*NickName: \"Kontorskriver Laser 1\"\n"
    "*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n"
    "*DefaultColorSpace: Gray\n"
    "*FileSystem: False\n"
    "*Throughput: \"1\"\n"
    "*LandscapeOrientation: Plus90\n"
    "*TTRasterizer: Type42\n"
    "*OpenUI *PageSize: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageSize\n"
    "*DefaultPageSize: A4\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageRegion\n"
    "*DefaultPageRegion: A4\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: A4\n"
    "*ImageableArea A4/A4: \"18 36 577 806\"\n"
    "*DefaultPaperDimension: A4\n"
    "*PaperDimension A4/A4: \"595 842\"\n";

// A reply with an error status also counts: a new scheduler has no default queue to report, yet
// its reply shows that it is listening. cupsDoRequest frees the request itself, so only the answer
// is deleted here, and ippDelete accepts null.
bool answers() {
  desk::CupsConnection connection;
  if (!connection) return false;
  ipp_t* answer = cupsDoRequest(connection.get(), ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
  const bool answered = answer != nullptr;
  ippDelete(answer);
  return answered;
}

}  // namespace

PrivateScheduler::PrivateScheduler() : dir_(QDir::tempPath() + QStringLiteral("/kpcups-XXXXXX")) {}

// After this body the members go in reverse order, process_ before dir_, so the folder is removed
// once the scheduler no longer uses it.
PrivateScheduler::~PrivateScheduler() {
  stop();
  restoreEnvironment();
}

QString PrivateScheduler::writeConfiguration() {
  const QString helpers = helperFolder();
  if (helpers.isEmpty()) return QStringLiteral("the scheduler's device helper (daemon/cups-exec) is not installed");
  // mkpath also makes parents, so "bin/backend" creates the bin folder that the link below needs.
  QDir root(dir_.path());
  for (const char* folder : {"conf", "client", "home", "spool", "tmp", "cache", "state", "log", "out", "bin/backend"}) {
    if (!root.mkpath(QString::fromLatin1(folder))) return QStringLiteral("cannot make %1").arg(folder);
  }
  // ServerBin points at our own bin folder, where cupsd looks for both its helpers and its
  // devices. The link supplies the installed helpers, while backend holds just the test device.
  if (!QFile::link(helpers + "/daemon", path("bin/daemon"))) return QStringLiteral("cannot link the device helper");
  const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
  // A device only its owner may run is run as that owner, also by a
  // scheduler started as root.
  if (!writeFile(path("bin/backend/kptest"), kDevice, ownerOnly)) return QStringLiteral("cannot write the device");
  if (!writeFile(path("driver.ppd"), kDriver, readable)) return QStringLiteral("cannot write the driver");
  const QByteArray socket = path("cups.sock").toLocal8Bit();
  // Listening on a socket path alone opens no network port. The policy asks for no login, so
  // lpadmin can add queues without a password prompt.
  const QByteArray server =
      "Listen " + socket + "\n"
      "LogLevel info\n"
      "Browsing No\n"
      "WebInterface No\n"
      "DefaultAuthType None\n"
      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
      "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n";
  auto in = [this](const char* name) { return path(QString::fromLatin1(name)).toLocal8Bit(); };
  // These paths move the scheduler's working files from its built-in system folders into the
  // temporary one, where the current user may write.
  const QByteArray files = "ServerRoot " + in("conf") + "\nServerBin " + in("bin") + "\nRequestRoot " + in("spool") +
                           "\nTempDir " + in("tmp") + "\nCacheDir " + in("cache") + "\nStateDir " + in("state") +
                           "\nAccessLog " + in("log/access_log") + "\nErrorLog " + in("log/error_log") +
                           "\nPageLog " + in("log/page_log") + "\nPrintcap " + in("printcap") + "\n";
  if (!writeFile(path("conf/cupsd.conf"), server, readable) || !writeFile(path("conf/cups-files.conf"), files, readable))
    return QStringLiteral("cannot write the configuration");
  return {};
}

// Everything that can fail before the environment is touched comes first. A failure after that
// leaves the client pointing at the private socket until the destructor runs.
QString PrivateScheduler::start() {
  if (!dir_.isValid()) return QStringLiteral("no temporary folder");
  const QString cupsd = findProgram(QStringLiteral("cupsd"));
  if (cupsd.isEmpty()) return QStringLiteral("no CUPS scheduler (cupsd) installed");
  // Counted in bytes after encoding, as the socket address stores them.
  // "/tmp/kpcups-AbCdEf/cups.sock" takes 28.
  if (path("cups.sock").toLocal8Bit().size() > kMaxSocketPath) return QStringLiteral("the temporary folder's path is too long for a socket");
  if (const QString failure = writeConfiguration(); !failure.isEmpty()) return failure;

  // A variable that was unset is kept apart from one that was set but empty, so that restoring can
  // remove the first and reset the second.
  for (const char* name : kClientVariables) {
    savedEnvironment_.push_back(
        {name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt});
  }
  environmentSet_ = true;
  qputenv("CUPS_SERVER", path("cups.sock").toLocal8Bit());
  qputenv("CUPS_SERVERROOT", path("client").toLocal8Bit());
  qputenv("HOME", path("home").toLocal8Bit());
  // The library may have read its server name before the variable changed, so it is told directly
  // as well.
  cupsSetServer(path("cups.sock").toLocal8Bit().constData());

  process_.setProgram(cupsd);
  // -f keeps cupsd in the foreground. Otherwise it would detach, and process_ would no longer
  // stand for the running scheduler.
  process_.setArguments({"-f", "-c", path("conf/cupsd.conf"), "-s", path("conf/cups-files.conf")});
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // Output goes to a file, which logTail() can read and which needs nobody to drain it as a pipe
  // would.
  process_.setStandardOutputFile(path("log/cupsd.out"));
  process_.start();
  if (!process_.waitForStarted(kStartMs)) return QStringLiteral("cupsd did not start: ") + process_.errorString();
  const QDeadlineTimer deadline(kStartMs);
  while (!answers()) {
    if (deadline.hasExpired()) return QStringLiteral("cupsd did not answer in time: ") + QString::fromLocal8Bit(logTail());
    // Returns false after 50 ms while cupsd is still running, and the loop probes again. If cupsd
    // exits, for instance over its configuration, the reason is reported without waiting out the
    // 20 seconds.
    if (process_.waitForFinished(kPollSliceMs))
      return QStringLiteral("cupsd stopped: ") + QString::fromLocal8Bit(logTail());
  }
  return {};
}

void PrivateScheduler::stop() {
  // Asks politely first and kills after ten seconds, so the two waits last at most twenty. Calling
  // it again, or before start(), does nothing.
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(kStopMs)) {
      process_.kill();
      process_.waitForFinished(kStopMs);
    }
  }
}

void PrivateScheduler::restoreEnvironment() {
  // Without this check, an object that never changed the environment would still reset the
  // client's server name.
  if (!environmentSet_) return;
  environmentSet_ = false;
  for (const auto& [name, value] : savedEnvironment_) {
    if (value) {
      qputenv(name.constData(), *value);
    } else {
      qunsetenv(name.constData());
    }
  }
  savedEnvironment_.clear();
  // Null drops the name set in start(). It comes after the variables are back, so that the
  // library's next lookup finds the restored ones.
  cupsSetServer(nullptr);
}

QString PrivateScheduler::tool(const QString& name, const QStringList& arguments) {
  const QString program = findProgram(name);
  if (program.isEmpty()) return name + QStringLiteral(" is not installed");
  QProcess run;
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(program, arguments);
  if (!run.waitForFinished(kToolMs)) {
    run.kill();
    run.waitForFinished(kStopMs);
    return name + QStringLiteral(" did not finish in time");
  }
  const QString output = QString::fromLocal8Bit(run.readAll());
  // The exit code means something only after a normal exit, so a crash is tested for first.
  if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
    return name + QStringLiteral(" failed: ") + output;
  return {};
}

QString PrivateScheduler::addRawQueue(const QString& name) {
  // For a queue "kasse" the device URI is "kptest:" plus the folder's out/kasse; the device strips
  // the prefix and writes there. A later job on the same queue replaces the file. -E after -p
  // enables the queue and lets it accept jobs.
  return tool(QStringLiteral("lpadmin"), {"-p", name, "-v", "kptest:" + deviceFile(name), "-m", "raw", "-E"});
}

QString PrivateScheduler::addDriverQueue(const QString& name) {
  // Same device as the raw queue, but -P gives it the driver file that writeConfiguration() wrote,
  // so start() has to come first.
  return tool(QStringLiteral("lpadmin"), {"-p", name, "-v", "kptest:" + deviceFile(name), "-P", path("driver.ppd"), "-E"});
}

QString PrivateScheduler::deviceFile(const QString& queue) const { return dir_.filePath("out/" + queue); }

QByteArray PrivateScheduler::logTail() const {
  constexpr qint64 kTail = 3000;
  QByteArray tail;
  for (const char* name : {"log/cupsd.out", "log/error_log"}) {
    QFile file(path(QString::fromLatin1(name)));
    if (!file.open(QIODevice::ReadOnly)) continue;
    // Each file gives at most its last 3000 bytes: one of 10000 is read from 7000 on. A file that
    // cannot be opened is skipped, as the logs may not exist yet when cupsd fails early.
    if (file.size() > kTail) file.seek(file.size() - kTail);
    tail += file.readAll();
  }
  return tail;
}

}  // namespace desktest
