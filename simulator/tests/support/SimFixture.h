#pragma once
// A session on a fake socket and a fake clock, with the control's side of the
// link played by the test: it connects, sends requests and acknowledges.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/SimClock.h"
#include "core/SimLog.h"
#include "core/Simulator.h"

namespace simtest {

struct Box {
  std::string title;
  std::string text;
  bool focusTips = false;
};

class FakeHost final : public sim::SimHost {
 public:
  bool listenOk = true;
  bool listening = false;
  bool connected = false;
  bool pending = false;
  std::string peerAddress = "127.0.0.1";
  std::uint16_t peerPort = 40001;
  std::uint16_t lastPort = 0;
  int listenCalls = 0;
  std::vector<std::string> sent;
  std::size_t completed = 0;
  std::vector<Box> boxes;
  std::vector<Box> startupFailures;

  bool listen(std::uint16_t port) override;
  bool acceptConnection(std::string& address, std::uint16_t& port) override;
  void closeSocket() override;
  void sendBytes(const std::string& bytes) override;
  void showMessage(const std::string& title, const std::string& text, bool focusTips) override;
  void startupFailed(const std::string& title, const std::string& text) override;
};

// Two length bytes written by hand, then the frame's text.
std::string golden(const char (&length)[3], const std::string& text);
// Input side only: frames a message for sending to the simulator.
std::string frame(const std::string& message);

std::string ackFrame();
// MSG_TRANSACTION as the control builds it: type, 11 amount characters.
std::string transaction(char type, const std::string& amount11);
std::string admin(const std::string& code);
std::string ident();

class SimFixture : public ::testing::Test {
 protected:
  SimFixture();
  ~SimFixture() override;

  void load();
  void connect();
  void arrive(const std::string& bytes);
  // Every frame handed to the socket has gone out.
  void completeSends();
  // Moves the fake clock on, running every pause end and timer due on the way.
  void advance(std::int64_t ms);
  // Send-completes and pauses until the session waits for the peer.
  void settle();
  // The first request of the program's life: "[00]", the identification
  // request, the control's 'a'; the panel is then prepared.
  void requestAndIdentify(const std::string& message);
  // Plays the control until the simulator ends the connection: every frame
  // it sends is acknowledged. Returns the frames sent meanwhile.
  std::vector<std::string> acknowledgeUntilClosed();
  std::vector<std::string> sentSince(std::size_t mark) const;
  std::string readLog() const;

  std::string dir_;
  FakeHost host_;
  sim::FakeSimClock clock_;
  sim::SimLogFile log_;
  sim::Simulator sim_;
};

}  // namespace simtest
