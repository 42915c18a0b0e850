/*
 * Builds a main window on fakes in a private folder and takes it down again. The constructor sets
 * the registry variable, the current directory and the INI file before create() makes store,
 * client and window, each resting on those before it. shutDown() goes the other way, window first,
 * and the destructor then restores the directory.
 */
#include "DeskFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <cstdlib>

#include "app/DeskText.h"

namespace desktest {

QStringList screenOnly() { return {QStringLiteral("toScreenPrint=true")}; }

DeskFixture::DeskFixture(const QStringList& settingsLines, bool withIni, const QString& registryDir) {
  if (!dir_.isValid()) qFatal("no temporary folder");
  oldCwd_ = QDir::currentPath();
  const QString registry = registryDir.isEmpty() ? path(QStringLiteral("registry")) : registryDir;
  QDir().mkpath(registry);
  ::setenv("KAVELO_REGISTRY_DIR", registry.toLocal8Bit().constData(), 1);
  QDir::setCurrent(folder());
  if (withIni) {
    QFile file(path(QStringLiteral("KaveloPAYdesk.ini")));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the INI file");
    QByteArray bytes("[CONFIG]\r\n");
    // The file is written in code page 1252 with CRLF line ends, so Norwegian letters in a
    // settings line are single bytes.
    for (const QString& line : settingsLines) bytes += QByteArray::fromStdString(desk::toCp1252(line)) + "\r\n";
    file.write(bytes);
  }
  create();
}

void DeskFixture::create() {
  ini_ = std::make_unique<desk::clsIniFile>();
  settings_ = std::make_unique<desk::clsRegistry>(
      *ini_, [this](const std::string& message) { prompts.okCancel(desk::fromCp1252(message)); });
  QString failure;
  client_ = desk::KaveloPayClient::Attach(static_cast<kp::IKpDispatch*>(&control), &failure);
  if (!client_) qFatal("the client did not attach: %s", qPrintable(failure));
  window_ = std::make_unique<desk::frmMain>(desk::DeskServices{
      *client_, *settings_, prompts, printers, help, [this](int ms) { pauses.push_back(ms); }});
}

DeskFixture::~DeskFixture() {
  shutDown();
  QDir::setCurrent(oldCwd_);
  ::unsetenv("KAVELO_REGISTRY_DIR");
}

void DeskFixture::shutDown() {
  // Both tests for null let the destructor call this again after a test has done so itself.
  if (window_) {
    // In bank mode the window would refuse to close.
    control.bankMode = 0;
    window_->close();
    window_.reset();
  }
  if (client_) {
    client_->release();
    client_.reset();
  }
  // Events still queued find no sink.
  control.deliver();
  QCoreApplication::processEvents();
}

void DeskFixture::restart() {
  shutDown();
  window_.reset();
  // The store was given a reference to the INI object, so it goes first.
  settings_.reset();
  ini_.reset();
  create();
  start();
}

// On a real X server the window takes the keys once the server has made it
// active, a while after Form_Load; the tests' keys and focus wait for that.
bool DeskFixture::load() {
  if (!window_->Form_Load()) return false;
  if (!QTest::qWaitForWindowActive(window_.get())) qFatal("the main window did not become active");
  return true;
}

void DeskFixture::start() {
  if (!load()) qFatal("Form_Load failed");
  // Order matters: the result is delivered before the calls and prompts are cleared, so nothing
  // from start-up is left for the test to count.
  control.finish(' ', '0', 0, "");
  control.deliver();
  control.clearCalls();
  prompts.shown.clear();
}

QByteArray DeskFixture::readFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace desktest
