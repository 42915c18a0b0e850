/*
 * Plays both the socket and the control for the simulator, so a whole session runs without a
 * network or real waiting. What the simulator sends is only recorded in the host's list;
 * completeSends() later reports it as gone out, and advance() moves the clock from one due time to
 * the next. settle() alternates the two until the simulator waits for its peer, and the request
 * and acknowledgement helpers build on it. Tests remember a position in the sent list and compare
 * what was added after it.
 */
#include "SimFixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace simtest {

bool FakeHost::listen(std::uint16_t port) {
  ++listenCalls;
  lastPort = port;
  listening = listenOk;
  return listenOk;
}

// Listening ends even when no connection is pending, and then address and port are left as they
// were. The pending flag is used up, so each connection must be set up anew.
bool FakeHost::acceptConnection(std::string& address, std::uint16_t& port) {
  listening = false;
  if (!pending) {
    return false;
  }
  pending = false;
  connected = true;
  address = peerAddress;
  port = peerPort;
  return true;
}

// The sent list and its completed count are kept, so positions taken before a disconnect stay
// valid after it.
void FakeHost::closeSocket() {
  listening = false;
  connected = false;
}

void FakeHost::sendBytes(const std::string& bytes) { sent.push_back(bytes); }

void FakeHost::showMessage(const std::string& title, const std::string& text, bool focusTips) {
  boxes.push_back({title, text, focusTips});
}

void FakeHost::startupFailed(const std::string& title, const std::string& text) {
  startupFailures.push_back({title, text, false});
}

// The explicit size of 2 keeps zero bytes, which would otherwise end the string. The array of 3 is
// the two bytes plus the literal's terminator.
std::string golden(const char (&length)[3], const std::string& text) { return std::string(length, 2) + text; }

std::string frame(const std::string& message) {
  const std::string text = "ECR" + message + ";";
  std::string out;
  out += static_cast<char>(text.size() / 256);
  out += static_cast<char>(text.size() % 256);
  return out + text;
}

std::string ackFrame() { return golden("\x00\x08", "ECR[00];"); }

// The amount starts at offset 27 and must be 11 characters, since the length is not checked and
// any other would shift the fields after it.
std::string transaction(char type, const std::string& amount11) {
  std::string m = "Q";
  m += "0000000000";
  m += "000000";
  m += "00000000";
  m += '0';
  m += type;
  m += amount11;
  m += '0';
  m += std::string(11, ' ');
  m += '0';
  m += std::string(11, ' ');
  return m;
}

std::string admin(const std::string& code) {
  return "S" + std::string("0000000000") + "000000" + "00000000" + code + "\x1C";
}

std::string ident() {
  return std::string("a") + "KaveloPAY" + "1.0.0  " + "kavelo" + "000000" + "12345678" + std::string(6, ' ') +
         "20" + "33" + "2" + "1" + "  ";
}

namespace {

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/simtest.XXXXXX";
  // mkdtemp() replaces the X characters in place, so it needs a writable buffer ending in a zero
  // byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  return made != nullptr ? std::string(made) : std::string("/tmp");
}

}  // namespace

SimFixture::SimFixture()
    : dir_(makeTempDir()), log_(dir_), sim_(host_, clock_, log_, sim::SimConfig{9500, 1, 0, 2}) {
  clock_.setMs(1000000);
  clock_.setLocal({2006, 3, 8, 14, 5, 9});
}

SimFixture::~SimFixture() {
  // The log has to go first, because rmdir() removes only an empty directory.
  std::remove(log_.path().c_str());
  rmdir(dir_.c_str());
}

void SimFixture::load() { sim_.Form_Load(); }

void SimFixture::connect() {
  // Must be set before the event, whose handler asks the host for the connection.
  host_.pending = true;
  sim_.sockTerminal_ConnectionRequest();
}

void SimFixture::arrive(const std::string& bytes) { sim_.sockTerminal_DataArrival(bytes); }

void SimFixture::completeSends() {
  // The size is read again each round, so frames sent from within a completion handler are
  // completed too.
  for (int guard = 0; guard < 10000 && host_.completed < host_.sent.size(); ++guard) {
    ++host_.completed;
    sim_.sockTerminal_SendComplete();
  }
}

void SimFixture::advance(std::int64_t ms) {
  const std::int64_t target = clock_.nowMs() + ms;
  for (int guard = 0; guard < 100000; ++guard) {
    const auto next = sim_.nextWakeMs();
    if (!next || *next > target) {
      break;
    }
    // A wake time may already have passed, and the clock must not run backwards. Stopping at each
    // due time lets a timer started on the way fire within the same call.
    clock_.setMs(std::max(clock_.nowMs(), *next));
    sim_.onClock();
  }
  clock_.setMs(target);
  sim_.onClock();
}

void SimFixture::settle() {
  for (int guard = 0; guard < 1000; ++guard) {
    completeSends();
    if (!sim_.paused()) {
      if (host_.completed == host_.sent.size()) {
        return;
      }
      continue;
    }
    // The next wake need not be the end of the pause, so the loop checks again.
    advance(*sim_.nextWakeMs() - clock_.nowMs());
  }
  FAIL() << "session did not settle";
}

void SimFixture::requestAndIdentify(const std::string& message) {
  if (host_.listenCalls == 0) {
    load();
  }
  if (!host_.connected) {
    connect();
  }
  arrive(frame(message));
  settle();
  arrive(frame(ident()));
  settle();
}

std::vector<std::string> SimFixture::acknowledgeUntilClosed() {
  const std::size_t mark = host_.sent.size();
  std::size_t acked = mark;
  for (int guard = 0; guard < 200 && host_.connected; ++guard) {
    // One acknowledgement is sent per round, however many frames settle() let out. From the second
    // round on, a round without new frames would mean a stuck session, so it fails.
    settle();
    // The first round acknowledges what the caller's step has sent.
    if (guard > 0 && host_.sent.size() == acked) {
      ADD_FAILURE() << "simulator waits for something other than an acknowledgement";
      break;
    }
    acked = host_.sent.size();
    arrive(ackFrame());
  }
  settle();
  return sentSince(mark);
}

std::vector<std::string> SimFixture::sentSince(std::size_t mark) const {
  return std::vector<std::string>(host_.sent.begin() + static_cast<std::ptrdiff_t>(mark), host_.sent.end());
}

std::string SimFixture::readLog() const {
  std::ifstream in(log_.path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace simtest
