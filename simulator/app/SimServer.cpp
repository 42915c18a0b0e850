#include "app/SimServer.h"

#include <QTcpSocket>
#include <algorithm>

#include "app/QtText.h"

namespace sim {
namespace {

// A closing connection whose peer stops reading is cut after this long.
constexpr int kCloseGraceMs = 5000;

}  // namespace

SimServer::SimServer(const ServerOptions& options, QObject* parent)
    : QObject(parent), options_(options), log_(options.logFolder) {
  SimConfig config;
  config.port = options.port;
  config.versionMajor = KP_SIM_VERSION_MAJOR;
  config.versionMinor = KP_SIM_VERSION_MINOR;
  config.versionRevision = KP_SIM_VERSION_REVISION;
  SimHost& host = *this;
  sim_ = std::make_unique<Simulator>(host, clock_, log_, config);
  wake_.setSingleShot(true);
  wake_.setTimerType(Qt::PreciseTimer);
  connect(&wake_, &QTimer::timeout, this, [this] {
    sim_->onClock();
    afterEvent();
  });
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    sim_->sockTerminal_ConnectionRequest();
    afterEvent();
  });
}

// Accepted sockets are children of server_ and go with it.
SimServer::~SimServer() {
  if (socket_ != nullptr) {
    socket_->disconnect(this);
    socket_->abort();
  }
}

void SimServer::start() {
  sim_->Form_Load();
  afterEvent();
}

void SimServer::run(const std::function<void(Simulator&)>& action) {
  action(*sim_);
  afterEvent();
}

void SimServer::afterEvent() {
  if (sim_->ended()) {
    wake_.stop();
    // After a failed start the window ends the program once its box is closed.
    if (!endedSignalled_ && !startupFailed_) {
      endedSignalled_ = true;
      emit changed();
      emit ended();
    }
    return;
  }
  if (const auto next = sim_->nextWakeMs()) {
    const auto delay = std::clamp<std::int64_t>(*next - clock_.nowMs(), 0, 24 * 3600 * 1000);
    wake_.start(static_cast<int>(delay));
  } else {
    wake_.stop();
  }
  emit changed();
}

bool SimServer::listen(std::uint16_t port) { return server_.listen(options_.address, port); }

bool SimServer::acceptConnection(std::string& peerAddress, std::uint16_t& peerPort) {
  QTcpSocket* socket = server_.hasPendingConnections() ? server_.nextPendingConnection() : nullptr;
  // One connection at a time: whoever else is waiting is refused with the
  // listening socket.
  server_.close();
  if (socket == nullptr) {
    return false;
  }
  socket_ = socket;
  unwritten_.clear();
  connect(socket_, &QTcpSocket::readyRead, this, &SimServer::onReadyRead);
  // Queued: a frame's completion is an event of its own, never one inside
  // the send that flushes it out. One of a connection that has ended since
  // is dropped.
  connect(
      socket_, &QTcpSocket::bytesWritten, this,
      [this, socket](qint64 bytes) {
        if (socket == socket_) onBytesWritten(bytes);
      },
      Qt::QueuedConnection);
  connect(socket_, &QTcpSocket::disconnected, this, [this] {
    sim_->sockTerminal_Close();
    afterEvent();
  });
  connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
    sim_->sockTerminal_Error();
    afterEvent();
  });
  bool isV4 = false;
  const quint32 v4 = socket_->peerAddress().toIPv4Address(&isV4);
  peerAddress = (isV4 ? QHostAddress(v4) : socket_->peerAddress()).toString().toStdString();
  peerPort = socket_->peerPort();
  // Bytes that came with the connection are read as its first arrival.
  if (socket_->bytesAvailable() > 0) {
    QMetaObject::invokeMethod(this, &SimServer::onReadyRead, Qt::QueuedConnection);
  }
  return true;
}

void SimServer::closeSocket() {
  server_.close();
  unwritten_.clear();
  if (socket_ == nullptr) {
    return;
  }
  QTcpSocket* socket = socket_;
  socket_ = nullptr;
  socket->disconnect(this);
  if (socket->state() == QAbstractSocket::UnconnectedState) {
    socket->deleteLater();
    return;
  }
  // Let what was sent last go out before the connection ends.
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
  socket->disconnectFromHost();
}

void SimServer::sendBytes(const std::string& bytes) {
  if (socket_ == nullptr || bytes.empty()) {
    return;
  }
  const qint64 written = socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (written > 0) {
    unwritten_.push_back(written);
  }
  // Out to the network now, not when the event loop comes round again: a
  // pause of the simulator's, or a host that holds the same thread, must not
  // keep a frame back that the log calls sent.
  socket_->flush();
}

void SimServer::onBytesWritten(qint64 bytes) {
  int completed = 0;
  while (bytes > 0 && !unwritten_.empty()) {
    const qint64 take = std::min(bytes, unwritten_.front());
    unwritten_.front() -= take;
    bytes -= take;
    if (unwritten_.front() == 0) {
      unwritten_.pop_front();
      ++completed;
    }
  }
  for (int i = 0; i < completed; ++i) {
    sim_->sockTerminal_SendComplete();
  }
  afterEvent();
}

void SimServer::onReadyRead() {
  if (socket_ == nullptr) {
    return;
  }
  const QByteArray bytes = socket_->readAll();
  if (bytes.isEmpty()) {
    return;
  }
  sim_->sockTerminal_DataArrival(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  afterEvent();
}

void SimServer::showMessage(const std::string& title, const std::string& text, bool focusTips) {
  emit messageRequested(fromCp1252(title), fromCp1252(text), focusTips);
}

void SimServer::startupFailed(const std::string& title, const std::string& text) {
  startupFailed_ = true;
  emit startupFailedRequested(fromCp1252(title), fromCp1252(text));
}

}  // namespace sim
