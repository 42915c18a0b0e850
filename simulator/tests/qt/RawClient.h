/*
 * Cuts the bytes arriving on a loopback socket into a queue of whole frames, and builds framed
 * messages to send. Frames are gathered only while the Qt event loop runs, so a test must keep it
 * turning as it polls the queue. Writing adds no length prefix, so messages are framed beforehand.
 */
#pragma once
// The control's side of the link for the Qt tests: a raw loopback client
// that writes bytes as given and gathers whole frames by their length.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <deque>
#include <string>

namespace simtest {

class RawClient {
 public:
  RawClient() {
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { buffer_ += socket_.readAll(); split(); });
  }

  void connectTo(quint16 port) { socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port); }
  QTcpSocket& socket() { return socket_; }
  bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

  void write(const std::string& bytes) {
    socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket_.flush();
  }

  bool hasFrame() const { return !frames_.empty(); }
  std::size_t frameCount() const { return frames_.size(); }
  // Needs a queued frame: front() on an empty deque is undefined. The frame keeps its two length
  // bytes.
  std::string takeFrame() {
    std::string f = frames_.front();
    frames_.pop_front();
    return f;
  }

 private:
  void split() {
    for (int guard = 0; guard < 10000 && buffer_.size() >= 2; ++guard) {
      // The prefix is big-endian and leaves itself out: bytes 0 and 8 give n = 10. Without the
      // unsigned casts, a byte above 127 could count as negative.
      const auto n = static_cast<qsizetype>(static_cast<unsigned char>(buffer_[0]) * 256 +
                                            static_cast<unsigned char>(buffer_[1]) + 2);
      if (buffer_.size() < n) {
        return;
      }
      frames_.emplace_back(buffer_.constData(), static_cast<std::size_t>(n));
      buffer_.remove(0, n);
    }
  }

  QTcpSocket socket_;
  QByteArray buffer_;
  std::deque<std::string> frames_;
};

// A loopback port that nobody listens on right now.
inline quint16 freeLoopbackPort() {
  QTcpServer probe;
  // Port 0 lets the system choose; the probe stops listening when it goes out of scope.
  probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
  return probe.serverPort();
}

inline std::string frame(const std::string& message) {
  // The length counts "ECR" and ";" too: a 62-character message gives bytes 0 and 66.
  const std::string text = "ECR" + message + ";";
  std::string out;
  out += static_cast<char>(text.size() / 256);
  out += static_cast<char>(text.size() % 256);
  return out + text;
}

// The explicit count of 2 keeps a zero length byte, which would otherwise end the string.
inline std::string golden(const char (&length)[3], const std::string& text) { return std::string(length, 2) + text; }

inline std::string transaction12500() {
  return "Q" + std::string("0000000000") + "000000" + "00000000" + "0" + "0" + "00000012500" + "0" +
         std::string(11, ' ') + "0" + std::string(11, ' ');
}

inline std::string ident() {
  return std::string("a") + "KaveloPAY" + "1.0.0  " + "kavelo" + "000000" + "12345678" + std::string(6, ' ') +
         "20" + "33" + "2" + "1" + "  ";
}

}  // namespace simtest
