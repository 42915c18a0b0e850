#pragma once
// The terminal simulator's session: connection handling, the request parser
// and its states, the response scripts, the operator panel's rules and the
// log texts. Plain C++: a shell (the Qt layer, or a test) owns the socket and
// the clock ticks and forwards their events here; the window shows `panel()`.
//
// Every entry point is one event of the window's single thread. While a pause
// of the scripts runs (200, 500, 1000 or 3000 ms), events are queued and
// handled in order once it is over, as if the thread had slept; the shell
// keeps its window painting meanwhile. Call onClock() at nextWakeMs().

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "core/SimClock.h"
#include "core/SimLog.h"

namespace sim {

inline constexpr std::uint16_t kDefaultPort = 9500;

inline constexpr std::int64_t kSocketTimerMs = 500;
inline constexpr std::int64_t kNoActivityMs = 65000;
inline constexpr std::int64_t kResetTimerMs = 20000;
inline constexpr std::int64_t kResponseMs = 15000;

inline constexpr std::int64_t kIdentPauseMs = 200;
inline constexpr std::int64_t kTransactionPauseMs = 500;
inline constexpr std::int64_t kDisplayPauseMs = 1000;
inline constexpr std::int64_t kDisconnectPauseMs = 3000;

inline constexpr int kKeyEnter = 13;

// Message box titles.
inline constexpr const char* kTitleDataError = "Feil i data";
inline constexpr const char* kTitleInputError = "Feil i inntasting";
inline constexpr const char* kTitleStartupError = "Feil ved oppstart";

// The six answers of the panel, top to bottom.
enum class Option { None = -1, DisplayTest = 0, Print, PinOk, SignOk, OfflOk, Denied };
inline constexpr std::size_t kOptionCount = 6;

inline constexpr std::array<const char*, 12> kIssuerCodes = {"01", "03", "04", "05", "06", "09",
                                                             "11", "12", "14", "15", "16", "20"};

enum class SocketState { Closed, Listening, Connected };

// What the window shows. Texts are Windows-1252.
struct Panel {
  bool fraResponseEnabled = true;
  bool fraFunctionEnabled = true;
  std::array<bool, kOptionCount> optEnabled{true, true, true, true, true, true};
  Option chosen = Option::None;
  bool lblTipsEnabled = true;
  bool txtTipsEnabled = true;
  bool lblIssuerEnabled = true;
  bool comIssuerEnabled = true;
  bool chkPrintEnabled = true;
  bool chkResetTimerEnabled = true;
  bool cmdSendMsgEnabled = true;
  bool cmdDisconnectEnabled = true;
  std::string txtTips;
  int comIssuerIndex = 0;
  bool chkPrint = false;
  bool chkResetTimer = true;
  std::string lblMesType;
  std::string lblMesCode;
  std::string lblAmount;
  bool label3Visible = false;
  bool lblAmountVisible = true;
  std::string lblVersion = "Version";
  std::string statusBar;

  bool enabled(Option option) const { return optEnabled[static_cast<std::size_t>(option)]; }
};

// The socket, the message boxes and the end of the program, as the shell
// provides them.
class SimHost {
 public:
  virtual ~SimHost() = default;
  // Listens on every IPv4 address (tests: loopback) of the port.
  virtual bool listen(std::uint16_t port) = 0;
  // Takes the waiting connection and stops listening, so that nobody else
  // can connect meanwhile. False when no connection is waiting any more.
  virtual bool acceptConnection(std::string& peerAddress, std::uint16_t& peerPort) = 0;
  // Closes the one socket, whether it listens or is connected.
  virtual void closeSocket() = 0;
  virtual void sendBytes(const std::string& bytes) = 0;
  // A box with an OK button that does not hold up the session; with
  // focusTips the tip box gets the focus once the box is closed.
  virtual void showMessage(const std::string& title, const std::string& text, bool focusTips) = 0;
  // The port cannot be listened on: a box, and when it is closed the program ends.
  virtual void startupFailed(const std::string& title, const std::string& text) = 0;
};

struct SimConfig {
  std::uint16_t port = kDefaultPort;
  int versionMajor = 1;
  int versionMinor = 0;
  int versionRevision = 0;
};

class Simulator {
 public:
  Simulator(SimHost& host, SimClock& clock, const SimLogFile& log, SimConfig config);

  // Window.
  void Form_Load();
  void Form_Unload();

  // Socket events.
  void sockTerminal_ConnectionRequest();
  void sockTerminal_DataArrival(std::string bytes);
  void sockTerminal_SendComplete();
  void sockTerminal_Close();
  void sockTerminal_Error();

  // Operator.
  void optDisplayTest_Click();
  void optPrint_Click();
  void optPinOk_Click();
  void optSignOk_Click();
  void optOfflOk_Click();
  void optDenied_Click();
  void cmdSendMsg_Click();
  void cmdDisconnect_Click();
  void txtTips_KeyPress(int keyCode);
  // Plain edits of the inputs; no handler of their own.
  void setTipsText(const std::string& text);
  void setIssuerIndex(int index);
  void setPrintTicked(bool ticked);
  void setResetTimerTicked(bool ticked);

  // Runs the end of a pause and the timers that are due.
  void onClock();
  // When onClock() has something to do; none while nothing is scheduled.
  std::optional<std::int64_t> nextWakeMs() const;

  const Panel& panel() const { return panel_; }
  SocketState socketState() const { return sock_; }
  int scriptState() const { return scriptState_; }
  int scriptStep() const { return scriptStep_; }
  int requestKind() const { return requestKind_; }
  int responseKind() const { return responseKind_; }
  std::int32_t amount() const { return amount_; }
  std::int32_t tips() const { return tips_; }
  bool identSeen() const { return identSeen_; }
  bool financialPending() const { return financialPending_; }
  bool paused() const { return paused_; }
  // The program has to end (start-up failed or the window unloaded).
  bool ended() const { return ended_; }

 private:
  struct Timer {
    std::int64_t interval = 0;
    bool running = false;
    std::int64_t deadline = 0;
    void (Simulator::*handler)() = nullptr;
  };

  void post(std::function<void()> event);
  void postFront(std::function<void()> event);
  void drain();
  void runHandler(const std::function<void()>& handler);
  void pauseThen(std::int64_t ms, std::function<void()> tail);

  void startTimer(Timer& timer);
  void stopTimer(Timer& timer);
  void restartTimer(Timer& timer, std::int64_t interval);

  // Connection handling.
  void formLoad();
  void formUnload();
  void startListening();
  void connectionRequest();
  void dataArrival(const std::string& bytes);
  void takeFrame();
  void sendFrame(const std::string& frame);
  void closeConnection();
  void resetSession();
  void socketTimer_Timer();
  void timerNoActivity_Timer();
  void disconnectClick();
  std::string listeningText() const;

  // Parser and states.
  void parseMessage(const std::string& frame);
  void dataError(const std::string& text);
  void sendComplete();
  void timerResponse_Timer();

  // Scripts.
  void sendNextStep();
  void sendStepText();
  std::int64_t stepPause() const;
  void advanceScript();
  std::string displayTestStep();
  std::string printTestStep();
  std::string transactionStep();
  std::string cancelStep();
  std::string buildResult(char resultChar, char accumulatorChar);
  void sendAck();
  void sendIdentRequest();
  void sendIdentReply();
  void sendResetTimer();
  void timerResetTimer_Timer();

  // Panel.
  void enableControls(bool enable, bool all);
  void enableRequestOptions(bool administrative);
  void setInputFields(bool tip, bool issuer, bool largePrint);
  void chooseOption(Option option);
  void prepareForRequest();
  void sendMsgClick();
  bool checkTips();

  void writeLog(int level, const std::string& text);

  SimHost& host_;
  SimClock& clock_;
  const SimLogFile& log_;
  SimConfig config_;
  Panel panel_;

  SocketState sock_ = SocketState::Closed;
  bool logEnabled_ = true;
  bool keepListening_ = true;
  int minLogLevel_ = kLevelInfo;
  bool identSeen_ = false;
  bool financialPending_ = false;
  // Arrived bytes from rxStart_ on are not taken yet; taking a frame moves
  // rxStart_ on instead of copying what follows it.
  std::string rxBuffer_;
  std::size_t rxStart_ = 0;
  std::size_t rxExpected_ = 0;
  std::size_t rxCount_ = 0;

  int scriptState_ = 0;
  int scriptStep_ = 0;
  int requestKind_ = 0;
  int responseKind_ = 0;
  bool announceBatch_ = true;
  char resultChar_ = ' ';
  char accumulatorChar_ = '0';
  std::int32_t amount_ = 0;
  std::int32_t tips_ = 0;
  std::int32_t totalAmount_ = 0;
  std::string issuerCode_ = "01";

  Timer socketTimer_{kSocketTimerMs, false, 0, &Simulator::socketTimer_Timer};
  Timer timerNoActivity_{kNoActivityMs, false, 0, &Simulator::timerNoActivity_Timer};
  Timer timerResetTimer_{kResetTimerMs, false, 0, &Simulator::timerResetTimer_Timer};
  Timer timerResponse_{kResponseMs, false, 0, &Simulator::timerResponse_Timer};

  std::deque<std::function<void()>> queue_;
  bool inHandler_ = false;
  bool paused_ = false;
  std::int64_t pauseUntil_ = 0;
  std::function<void()> pauseTail_;
  bool ended_ = false;
};

}  // namespace sim
