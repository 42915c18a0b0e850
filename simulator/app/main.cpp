// KaveloPAYsimulator: plays the payment terminal's side of the TCP link.
//
//   KaveloPAYsimulator [--port N] [--address A] [--log-dir DIR]
//
// The environment variables KAVELOPAY_SIM_PORT, KAVELOPAY_SIM_ADDRESS and
// KAVELOPAY_SIM_LOGDIR give the same settings; the options win. Defaults:
// port 9500 on every IPv4 address, the log in the current directory.

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

#include "app/SimServer.h"
#include "app/frmMain.h"

// Settings are checked before the server and the window are built, so a bad port or address ends
// the program with exit code 2 and one line on stderr.
int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KaveloPAYsimulator"));

  QCommandLineParser parser;
  parser.addHelpOption();
  // The variable's value becomes the option's default. The fallback 9500 counts only when the
  // variable is unset; one that is set but empty gives an empty text, which fails the port check
  // below.
  const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port to listen on."),
                                      QStringLiteral("port"), qEnvironmentVariable("KAVELOPAY_SIM_PORT", "9500"));
  const QCommandLineOption addressOption(QStringLiteral("address"),
                                         QStringLiteral("IPv4 address to listen on (default: all)."),
                                         QStringLiteral("address"), qEnvironmentVariable("KAVELOPAY_SIM_ADDRESS"));
  const QCommandLineOption logOption(QStringLiteral("log-dir"),
                                     QStringLiteral("Folder of TerminalSimulator.log (default: current)."),
                                     QStringLiteral("dir"), qEnvironmentVariable("KAVELOPAY_SIM_LOGDIR"));
  parser.addOption(portOption);
  parser.addOption(addressOption);
  parser.addOption(logOption);
  // Handles --help and unknown options by ending the process itself, so the code below sees a
  // valid command line.
  parser.process(app);

  sim::ServerOptions options;
  bool ok = false;
  const uint port = parser.value(portOption).toUInt(&ok);
  // The range test makes the cast to 16 bits lossless: 65535 passes, 65536 is refused.
  if (!ok || port == 0 || port > 65535) {
    QTextStream(stderr) << "KaveloPAYsimulator: bad port " << parser.value(portOption) << "\n";
    return 2;
  }
  options.port = static_cast<std::uint16_t>(port);
  if (const QString address = parser.value(addressOption); !address.isEmpty()) {
    options.address = QHostAddress(address);
    // Text that QHostAddress cannot parse has no IPv4 protocol either, so this one test refuses
    // host names and IPv6 addresses alike.
    if (options.address.protocol() != QAbstractSocket::IPv4Protocol) {
      QTextStream(stderr) << "KaveloPAYsimulator: bad IPv4 address " << address << "\n";
      return 2;
    }
  }
  options.logFolder = parser.value(logOption).toStdString();

  sim::SimServer server(options);
  sim::frmMain window(server);
  // Queued, so that an end signalled inside start() is handled once exec() runs; a quit() before
  // the event loop starts would have no effect.
  QObject::connect(&server, &sim::SimServer::ended, &app, [] { QApplication::quit(); }, Qt::QueuedConnection);
  window.show();
  server.start();
  return app.exec();
}
