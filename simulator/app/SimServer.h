#pragma once
// The Qt shell around the session: the one TCP socket (a QTcpServer while
// listening, the accepted QTcpSocket while connected) and one timer that wakes
// the session when its next pause or timer is due.

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/SimClock.h"
#include "core/SimLog.h"
#include "core/Simulator.h"

class QTcpSocket;

namespace sim {

struct ServerOptions {
  std::uint16_t port = kDefaultPort;
  QHostAddress address = QHostAddress(QHostAddress::AnyIPv4);
  std::string logFolder;  // empty: the current directory
};

class SimServer final : public QObject, private SimHost {
  Q_OBJECT

 public:
  explicit SimServer(const ServerOptions& options, QObject* parent = nullptr);
  ~SimServer() override;

  // Form_Load: starts listening.
  void start();
  // Runs one operator action on the session, then brings the shell up to date.
  void run(const std::function<void(Simulator&)>& action);

  const Simulator& session() const { return *sim_; }
  const SimLogFile& logFile() const { return log_; }

 signals:
  void changed();
  void messageRequested(const QString& title, const QString& text, bool focusTips);
  void startupFailedRequested(const QString& title, const QString& text);
  void ended();

 private:
  bool listen(std::uint16_t port) override;
  bool acceptConnection(std::string& peerAddress, std::uint16_t& peerPort) override;
  void closeSocket() override;
  void sendBytes(const std::string& bytes) override;
  void showMessage(const std::string& title, const std::string& text, bool focusTips) override;
  void startupFailed(const std::string& title, const std::string& text) override;

  void afterEvent();
  void onReadyRead();
  void onBytesWritten(qint64 bytes);

  ServerOptions options_;
  SystemSimClock clock_;
  SimLogFile log_;
  std::unique_ptr<Simulator> sim_;
  QTcpServer server_;
  QTcpSocket* socket_ = nullptr;
  // Sizes of the frames handed to the socket and not yet written out, so
  // that each frame gets its own send-complete event.
  std::deque<qint64> unwritten_;
  QTimer wake_;
  bool endedSignalled_ = false;
  bool startupFailed_ = false;
};

}  // namespace sim
