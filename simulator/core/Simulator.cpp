/*
 * Runs the terminal session as a state machine fed by events. Socket, button and form events pass
 * through post, which runs one handler at a time and queues the others during a handler or a
 * pause; onClock ends pauses and fires timers. Received bytes go through takeFrame to
 * parseMessage, which acknowledges a request and sets scriptState_. After a script step is sent,
 * '[' or the response timer makes advanceScript go on, up to the result message and the closing of
 * the connection. Nothing waits in place, so the caller must call onClock at the times nextWakeMs
 * gives.
 */
#include "core/Simulator.h"

#include <limits>
#include <utility>

#include "core/Scripts.h"
#include "core/SimText.h"

namespace sim {
namespace {

// Bounds on the work one call may do, so that a fault can never spin.
constexpr int kMaxQueuedPerDrain = 100000;
constexpr int kMaxClockRounds = 10000;
// Taken bytes are dropped from the front of the receive buffer once they are
// this many and at least half of it: each byte is moved a bounded number of times.
constexpr std::size_t kRxCompactAt = 64 * 1024;

// These positions count from the first length byte, so the text of a frame starts at index 2.
constexpr std::size_t kHeaderEnd = 5;        // frame bytes 2..4 hold "ECR"
constexpr std::size_t kTypeByte = 5;
constexpr std::size_t kAdminCodeByte = 30;   // first of the two code digits
constexpr std::size_t kTransTypeByte = 31;
constexpr std::size_t kAmountFirst = 32;
// Inclusive: 32..42 are eleven digits, so a frame needs at least 43 bytes to carry an amount.
constexpr std::size_t kAmountLast = 42;

}  // namespace

Simulator::Simulator(SimHost& host, SimClock& clock, const SimLogFile& log, SimConfig config)
    : host_(host), clock_(clock), log_(log), config_(config) {}

// ---- event plumbing -------------------------------------------------------

void Simulator::post(std::function<void()> event) {
  // After the end, events are dropped rather than queued.
  if (ended_) {
    return;
  }
  if (inHandler_ || paused_) {
    queue_.push_back(std::move(event));
    return;
  }
  runHandler(event);
  // The handler may have queued follow-up work, or the host may have raised events during it; they
  // run now unless a pause has started.
  drain();
}

// Only queues; it is meant for code inside a handler, after which the queue is drained anyway.
void Simulator::postFront(std::function<void()> event) { queue_.push_front(std::move(event)); }

void Simulator::drain() {
  // The conditions are tested again before each event, because the one just run may have started a
  // pause or ended the session.
  for (int i = 0; i < kMaxQueuedPerDrain && !paused_ && !inHandler_ && !ended_ && !queue_.empty(); ++i) {
    auto event = std::move(queue_.front());
    // Removed before it runs, so that a postFront from the handler lands at the true front.
    queue_.pop_front();
    runHandler(event);
  }
}

void Simulator::runHandler(const std::function<void()>& handler) {
  // While this is set, a host call that comes back into post is queued, so handlers never nest.
  inHandler_ = true;
  handler();
  inHandler_ = false;
}

// The pause is always the last thing its handler does; what follows it runs
// once it is over, before anything that arrived meanwhile.
void Simulator::pauseThen(std::int64_t ms, std::function<void()> tail) {
  paused_ = true;
  pauseUntil_ = clock_.nowMs() + ms;
  pauseTail_ = std::move(tail);
}

// Each round does one thing: end a pause, empty the queue or fire one timer. It then looks at the
// state afresh, since that work may have changed all of it. Called from within a handler, it does
// nothing.
void Simulator::onClock() {
  for (int round = 0; round < kMaxClockRounds && !inHandler_ && !ended_; ++round) {
    const std::int64_t now = clock_.nowMs();
    if (paused_) {
      if (now < pauseUntil_) {
        return;
      }
      // The flag is cleared and the tail moved out before the tail runs, because the tail may
      // start a pause of its own; clearing them afterwards would wipe that new pause.
      paused_ = false;
      auto tail = std::move(pauseTail_);
      pauseTail_ = nullptr;
      runHandler(tail);
      drain();
      continue;
    }
    // Arrivals go before timer ticks, as a window's message queue orders them.
    if (!queue_.empty()) {
      drain();
      continue;
    }
    Timer* due = nullptr;
    for (Timer* timer : {&socketTimer_, &timerNoActivity_, &timerResetTimer_, &timerResponse_}) {
      // The earliest deadline wins, and with equal deadlines the timer listed first. One timer is
      // fired per round, so its effects are seen before the next is chosen.
      if (timer->running && timer->deadline <= now && (due == nullptr || timer->deadline < due->deadline)) {
        due = timer;
      }
    }
    if (due == nullptr) {
      return;
    }
    // Counted from now, so missed ticks shrink to one: with an interval of 1000, a deadline of
    // 5000 noticed at 8200 moves to 9200. It is set before the handler runs, so that the handler
    // can still stop or restart the timer.
    due->deadline = now + due->interval;
    const auto handler = due->handler;
    runHandler([this, handler] { (this->*handler)(); });
    drain();
  }
}

// Follows the order of onClock: a pause hides the timers and the queue until it is over, and
// queued events are due at once. No value means that there is nothing to wait for.
std::optional<std::int64_t> Simulator::nextWakeMs() const {
  if (ended_) {
    return std::nullopt;
  }
  if (paused_) {
    return pauseUntil_;
  }
  if (!queue_.empty()) {
    return clock_.nowMs();
  }
  std::optional<std::int64_t> next;
  for (const Timer* timer : {&socketTimer_, &timerNoActivity_, &timerResetTimer_, &timerResponse_}) {
    if (timer->running && (!next || timer->deadline < *next)) {
      next = timer->deadline;
    }
  }
  return next;
}

void Simulator::startTimer(Timer& timer) {
  // A running timer keeps its deadline; to begin the wait again, use restartTimer.
  if (!timer.running) {
    timer.running = true;
    timer.deadline = clock_.nowMs() + timer.interval;
  }
}

void Simulator::stopTimer(Timer& timer) { timer.running = false; }

void Simulator::restartTimer(Timer& timer, std::int64_t interval) {
  // Needed because startTimer leaves a running timer alone.
  stopTimer(timer);
  timer.interval = interval;
  startTimer(timer);
}

// ---- public events --------------------------------------------------------

void Simulator::Form_Load() { post([this] { formLoad(); }); }
void Simulator::Form_Unload() { post([this] { formUnload(); }); }
void Simulator::sockTerminal_ConnectionRequest() { post([this] { connectionRequest(); }); }
void Simulator::sockTerminal_DataArrival(std::string bytes) {
  // The event owns the bytes, as it may run only after a pause.
  post([this, bytes = std::move(bytes)] { dataArrival(bytes); });
}
void Simulator::sockTerminal_SendComplete() { post([this] { sendComplete(); }); }
void Simulator::sockTerminal_Close() {
  post([this] {
    // Tested when the event runs and not when it is posted: a connection may have been closed
    // while this waited.
    if (sock_ != SocketState::Closed) {
      closeConnection();
    }
  });
}
void Simulator::sockTerminal_Error() { sockTerminal_Close(); }

void Simulator::optDisplayTest_Click() { post([this] { chooseOption(Option::DisplayTest); }); }
void Simulator::optPrint_Click() { post([this] { chooseOption(Option::Print); }); }
void Simulator::optPinOk_Click() { post([this] { chooseOption(Option::PinOk); }); }
void Simulator::optSignOk_Click() { post([this] { chooseOption(Option::SignOk); }); }
void Simulator::optOfflOk_Click() { post([this] { chooseOption(Option::OfflOk); }); }
void Simulator::optDenied_Click() { post([this] { chooseOption(Option::Denied); }); }
void Simulator::cmdSendMsg_Click() { post([this] { sendMsgClick(); }); }
void Simulator::cmdDisconnect_Click() { post([this] { disconnectClick(); }); }
void Simulator::txtTips_KeyPress(int keyCode) {
  // Takes the same way as the button, so Enter is queued behind earlier events too.
  if (keyCode == kKeyEnter) {
    cmdSendMsg_Click();
  }
}
// Field edits write to the panel at once, without the queue, so they count even during a pause.
void Simulator::setTipsText(const std::string& text) { panel_.txtTips = text; }
void Simulator::setIssuerIndex(int index) {
  // sendMsgClick uses the index without a test of its own, so a value outside the list is ignored
  // here. The sign is tested before the cast, which would make a negative index huge.
  if (index >= 0 && static_cast<std::size_t>(index) < kIssuerCodes.size()) {
    panel_.comIssuerIndex = index;
  }
}
void Simulator::setPrintTicked(bool ticked) { panel_.chkPrint = ticked; }
void Simulator::setResetTimerTicked(bool ticked) { panel_.chkResetTimer = ticked; }

// ---- connection handling --------------------------------------------------

void Simulator::formLoad() {
  // Must be set before startListening, which opens the port only when this is true.
  keepListening_ = true;
  logEnabled_ = true;
  financialPending_ = false;
  identSeen_ = false;
  minLogLevel_ = kLevelInfo;
  panel_.statusBar = "Ingen forbindelse";
  // No dot stands between minor and revision: 1, 2 and 3 give "Version 1.23".
  panel_.lblVersion = "Version " + std::to_string(config_.versionMajor) + "." +
                      std::to_string(config_.versionMinor) + std::to_string(config_.versionRevision);
  startListening();
  // A port that could not be opened has already ended the session; the watchdog timer must not run
  // then.
  if (!ended_) {
    startTimer(socketTimer_);
  }
}

void Simulator::formUnload() {
  keepListening_ = false;
  closeConnection();
  for (Timer* timer : {&socketTimer_, &timerNoActivity_, &timerResetTimer_, &timerResponse_}) {
    stopTimer(*timer);
  }
  // From here on post drops events and nextWakeMs has no time to give.
  ended_ = true;
}

std::string Simulator::listeningText() const {
  return "Ingen forbindelse, lytter p\xE5 port " + std::to_string(config_.port);
}

void Simulator::startListening() {
  if (keepListening_) {
    if (sock_ != SocketState::Closed) {
      host_.closeSocket();
      sock_ = SocketState::Closed;
    }
    // Failure to listen is final, also when the watchdog tries it later. The timers are stopped
    // and ended_ is set before the host is told, so events raised while it reports the failure are
    // dropped.
    if (!host_.listen(config_.port)) {
      for (Timer* timer : {&socketTimer_, &timerNoActivity_, &timerResetTimer_, &timerResponse_}) {
        stopTimer(*timer);
      }
      ended_ = true;
      host_.startupFailed(kTitleStartupError, "Feil under initialisering av port " +
                                                  std::to_string(config_.port) +
                                                  ". Sjekk om denne porten er i bruk.");
      return;
    }
    sock_ = SocketState::Listening;
    panel_.statusBar = listeningText();
  }
  resetSession();
}

void Simulator::connectionRequest() {
  // One client at a time: a request that comes while another is connected, or with no listener
  // open, is ignored.
  if (sock_ != SocketState::Listening) {
    return;
  }
  std::string address;
  std::uint16_t port = 0;
  if (!host_.acceptConnection(address, port)) {
    // The client gave up before its turn; the watchdog listens again.
    sock_ = SocketState::Closed;
    return;
  }
  sock_ = SocketState::Connected;
  // Closes a client that connects and then sends nothing.
  startTimer(timerNoActivity_);
  panel_.statusBar = "Forbindelse ok, " + address + ":" + std::to_string(port);
}

void Simulator::dataArrival(const std::string& bytes) {
  if (sock_ != SocketState::Connected) {
    return;  // bytes of a connection that has ended meanwhile
  }
  // Any bytes count as activity, even part of a frame.
  restartTimer(timerNoActivity_, kNoActivityMs);
  rxBuffer_ += bytes;
  takeFrame();
}

// One frame per event: what follows it in the buffer is the next arrival,
// ahead of anything that came later (an acknowledgement and a cancel can
// share one read), and waits for a pause the frame starts.
void Simulator::takeFrame() {
  // This can run from the queue, after the connection has ended.
  if (sock_ != SocketState::Connected) {
    return;
  }
  const std::size_t available = rxBuffer_.size() - rxStart_;
  // The total includes the two length bytes: 0x00 0x08 gives 10. It is kept between calls, so the
  // length is read once per frame however the bytes are split. A length of zero gives 2, and
  // parseMessage refuses that frame for its header.
  if (rxExpected_ == 0 && available >= 2) {
    rxExpected_ = static_cast<unsigned char>(rxBuffer_[rxStart_]) * 256u +
                  static_cast<unsigned char>(rxBuffer_[rxStart_ + 1]) + 2u;
  }
  rxCount_ = available;
  if (rxExpected_ == 0 || rxCount_ < rxExpected_) {
    return;
  }
  std::string frame = rxBuffer_.substr(rxStart_, rxExpected_);
  // The buffer is brought in order before parseMessage runs, because an acknowledgement may close
  // the connection there, which empties the buffer and resets these counters.
  rxStart_ += rxExpected_;
  rxExpected_ = 0;
  rxCount_ = rxBuffer_.size() - rxStart_;
  if (rxStart_ == rxBuffer_.size()) {
    rxBuffer_.clear();
    rxStart_ = 0;
  } else if (rxStart_ >= kRxCompactAt && rxStart_ * 2 >= rxBuffer_.size()) {
    rxBuffer_.erase(0, rxStart_);
    rxStart_ = 0;
  }
  parseMessage(frame);
  // Both conditions look at the state after parsing, which may have closed the connection.
  if (sock_ == SocketState::Connected && rxStart_ < rxBuffer_.size()) {
    postFront([this] { takeFrame(); });
  }
}

void Simulator::sendFrame(const std::string& frame) {
  // A frame without a connection is dropped silently, so callers need not test for one.
  if (sock_ != SocketState::Connected) {
    return;
  }
  writeLog(kLevelInfo, "Sendt: " + stringToLogText(frame));
  host_.sendBytes(frame);
  // The reset timer counts from the last frame sent, so it ticks only when the terminal side has
  // been quiet for the whole interval.
  restartTimer(timerResetTimer_, kResetTimerMs);
  restartTimer(timerNoActivity_, kNoActivityMs);
}

// Leaves the socket closed; the next tick of socketTimer_ finds it so and listens again.
void Simulator::closeConnection() {
  host_.closeSocket();
  sock_ = SocketState::Closed;
  panel_.statusBar = listeningText();
  resetSession();
}

// Puts back what belongs to one connection. identSeen_ is not touched, so once an 'a' frame has
// been seen, later connections go straight to the operator.
void Simulator::resetSession() {
  scriptState_ = 0;
  scriptStep_ = 0;
  // A partial frame left here would be read as the start of the next connection's first frame.
  rxBuffer_.clear();
  rxStart_ = 0;
  rxExpected_ = 0;
  rxCount_ = 0;
  stopTimer(timerResetTimer_);
  stopTimer(timerNoActivity_);
  stopTimer(timerResponse_);
  announceBatch_ = true;
  // A request left without its result must not make a later connection's
  // administrative request a cancel, nor lend it this connection's card data.
  financialPending_ = false;
  responseKind_ = 0;
  enableControls(false, true);
}

void Simulator::socketTimer_Timer() {
  if (sock_ == SocketState::Closed) {
    startListening();
  }
}

void Simulator::timerNoActivity_Timer() {
  if (sock_ == SocketState::Connected) {
    closeConnection();
  }
  // onClock has already set the next deadline, so a timer runs on until it is stopped explicitly.
  stopTimer(timerNoActivity_);
  stopTimer(timerResetTimer_);
  stopTimer(timerResponse_);
}

void Simulator::disconnectClick() {
  // startTimer ignores a running timer, so without this stop the tail would keep the old deadline
  // and could listen again straight after the pause.
  stopTimer(socketTimer_);
  closeConnection();
  resetSession();
  // Set after the close, which writes the listening text to the same field.
  panel_.statusBar = "Nedkoblet";
  pauseThen(kDisconnectPauseMs, [this] { startTimer(socketTimer_); });
}

// ---- request parser and session states ------------------------------------

void Simulator::dataError(const std::string& text) {
  writeLog(kLevelError, text);
  host_.showMessage(kTitleDataError, text, false);
}

// Checks the frame, shows it on the panel and moves the session on. A refused frame is logged and
// reported but gets no acknowledgement, and the connection stays open.
void Simulator::parseMessage(const std::string& frame) {
  writeLog(kLevelInfo, "Mottatt: " + bytesToLogText(frame, frame.size()));
  // The size test comes first, since compare throws when its start lies beyond the end.
  if (frame.size() < kHeaderEnd || frame.compare(2, 3, "ECR") != 0) {
    dataError("Feil i header p\xE5 mottatt melding");
    return;
  }
  if (frame.back() != ';') {
    dataError("Feil i sluttkarakter p\xE5 mottatt melding");
    return;
  }
  const auto byteAt = [&frame](std::size_t i) { return static_cast<unsigned char>(frame[i]); };
  // Exists at this point: a frame of 5 bytes ends in 'R' and has been refused by the test above.
  const char type = frame[kTypeByte];
  if (type == 'Q' || type == 'S') {
    if (type == 'Q') {
      requestKind_ = 2;
      panel_.lblMesType = "Finansiell";
      amount_ = 0;
      // A shorter request is accepted with amount 0. The digits "00000012345" give 12345.
      if (frame.size() > kAmountLast) {
        std::int64_t value = 0;
        bool ok = true;
        for (std::size_t i = kAmountFirst; ok && i <= kAmountLast; ++i) {
          const char c = frame[i];
          ok = c >= '0' && c <= '9';
          value = value * 10 + (c - '0');
        }
        // Eleven digits can exceed what the amount holds; such a request is
        // refused like one with a non-digit, and leaves no partial amount.
        if (!ok || value > std::numeric_limits<std::int32_t>::max()) {
          dataError("Feil i bel\xF8p");
          return;
        }
        amount_ = static_cast<std::int32_t>(value);
      }
      // Without the transaction byte the type itself is shown, so a short 'Q' request displays
      // "51".
      panel_.lblMesCode = byteHex(frame.size() > kTransTypeByte ? byteAt(kTransTypeByte) : byteAt(kTypeByte));
      panel_.lblAmount = std::to_string(amount_);
      panel_.label3Visible = true;
      panel_.lblAmountVisible = true;
      financialPending_ = true;
    } else {
      requestKind_ = 1;
      panel_.lblMesType = "Administrativ";
      amount_ = 0;
      const bool hasCode = frame.size() > kTransTypeByte;
      panel_.lblMesCode = hasCode ? byteHex(byteAt(kAdminCodeByte)) + byteHex(byteAt(kAdminCodeByte + 1))
                                  : byteHex(byteAt(kTypeByte));
      // An administrative request whose code starts with '1' cancels, but only while a financial
      // request has no result yet. State 13 then replaces whatever step the running script had
      // reached.
      if (scriptState_ != 13 && hasCode && frame[kAdminCodeByte] == '1' && financialPending_) {
        scriptState_ = 13;
        // Send stays out of reach until the cancel script has run.
        enableControls(false, true);
      }
      panel_.label3Visible = false;
      panel_.lblAmountVisible = false;
    }
    // The state is set after this send, yet in time: a completion reported during the call is
    // queued until this handler is over.
    sendAck();
    // Until an 'a' frame has arrived, a request leads to state 10, where the completed
    // acknowledgement triggers the identification request. Otherwise the panel opens at once,
    // except for a cancel, which needs no operator.
    if (!identSeen_) {
      scriptState_ = 10;
    } else if (scriptState_ != 13) {
      prepareForRequest();
    }
    if (panel_.chkResetTimer) {
      startTimer(timerResetTimer_);
    }
    return;
  }
  switch (type) {
    case '[':
      // The wait is over, so the timer must not push the script forward a second time.
      stopTimer(timerResponse_);
      advanceScript();
      break;
    case 'a':
      identSeen_ = true;
      // In state 11 this is the answer to our own request, so the operator can choose. In other
      // states the client is asking, and gets a reply.
      if (scriptState_ == 11) {
        prepareForRequest();
        scriptState_ = 0;
      } else {
        sendIdentReply();
      }
      break;
    default:
      // With kind 0, prepareForRequest selects no option.
      requestKind_ = 0;
      panel_.lblMesType = "Ukjent";
      panel_.label3Visible = false;
      panel_.lblAmountVisible = false;
      break;
  }
}

// Goes on once a frame is out, but only in states 10, 12 and 13. The state changes before the
// pause starts, so a further completion does not start the same step twice.
void Simulator::sendComplete() {
  switch (scriptState_) {
    case 10:
      scriptState_ = 11;
      pauseThen(kIdentPauseMs, [this] { sendIdentRequest(); });
      break;
    case 12:
      scriptState_ = 4;
      resultChar_ = ' ';
      accumulatorChar_ = '0';
      pauseThen(kIdentPauseMs, [this] { sendNextStep(); });
      break;
    case 13:
      scriptState_ = 14;
      // The script that was interrupted may have stopped at a later step.
      scriptStep_ = 0;
      resultChar_ = '!';
      accumulatorChar_ = '0';
      pauseThen(kIdentPauseMs, [this] { sendNextStep(); });
      break;
    default:
      break;
  }
}

// Keeps the session going when the client does not answer. In state 11 the operator gets the panel
// without the identification; a script sends its next step as if '[' had come.
void Simulator::timerResponse_Timer() {
  if (scriptState_ == 11) {
    scriptState_ = 0;
    prepareForRequest();
  } else if (scriptState_ == 12) {
    scriptState_ = 4;
    resultChar_ = ' ';
    accumulatorChar_ = '0';
  }
  stopTimer(timerResponse_);
  advanceScript();
}

// ---- response scripts -----------------------------------------------------

std::int64_t Simulator::stepPause() const {
  // Step 0 goes out without a pause. The second receipt, step 5, also follows directly on the
  // acknowledgement of the first.
  switch (scriptState_) {
    case kKindDisplayTest:
      return scriptStep_ >= 1 && scriptStep_ <= 3 ? kDisplayPauseMs : 0;
    case kKindPin:
    case kKindSignature:
    case kKindOffline:
    case kKindDenied:
      return scriptStep_ >= 1 && scriptStep_ <= 4 ? kTransactionPauseMs : 0;
    case 14:
      return scriptStep_ == 1 ? kTransactionPauseMs : 0;
    default:
      return 0;
  }
}

// The text is built after the pause, not before it, because building it moves the step counter.
// Events that arrive meanwhile are queued and cannot change the script.
void Simulator::sendNextStep() {
  const std::int64_t pause = stepPause();
  if (pause > 0) {
    pauseThen(pause, [this] { sendStepText(); });
  } else {
    sendStepText();
  }
}

// The step functions move scriptStep_ or scriptState_ on while they build the text, so a text must
// be built once and then sent.
void Simulator::sendStepText() {
  std::string text;
  switch (scriptState_) {
    case kKindDisplayTest: text = displayTestStep(); break;
    case kKindPrintTest:
    case kKindLargePrintTest: text = printTestStep(); break;
    case 4: text = buildResult(resultChar_, accumulatorChar_); break;
    case kKindPin:
    case kKindSignature:
    case kKindOffline:
    case kKindDenied: text = transactionStep(); break;
    case 14: text = cancelStep(); break;
    // States 0 and 9 to 13 have no text of their own here.
    default: return;
  }
  if (text.empty()) {
    return;
  }
  sendFrame(frameText(text));
  // Also runs after the result, so a client that never acknowledges it is still disconnected: the
  // timer calls advanceScript, which finds state 9.
  startTimer(timerResponse_);
}

void Simulator::advanceScript() {
  // The result has been acknowledged or has timed out, which completes the session.
  if (scriptState_ == 9) {
    scriptState_ = 0;
    closeConnection();
  } else if (scriptState_ != 0) {
    sendNextStep();
  }
}

std::string Simulator::displayTestStep() {
  std::string text;
  switch (scriptStep_) {
    case 0: text = displayMessage("Test av display"); break;
    case 1: text = displayMessage("Test av 33 karakter display tekst"); break;
    case 2: text = displayMessage("Norske karakterer: {|}[\\]"); break;
    case 3:
      text = displayMessage("Test ferdig");
      // State 4 makes the next advance send the result instead of another step.
      scriptState_ = 4;
      break;
    default: return {};
  }
  ++scriptStep_;
  return text;
}

std::string Simulator::printTestStep() {
  // The large test alternates: "UTSKRIFT 0", batch 0, "UTSKRIFT 1", batch 1 and so on. The
  // announcement leaves scriptStep_ alone, so the batch after it has the same number.
  if (scriptState_ == kKindLargePrintTest && announceBatch_) {
    announceBatch_ = false;
    return displayMessage("UTSKRIFT " + std::to_string(scriptStep_));
  }
  std::string text = printTestBatch(scriptStep_);
  if (scriptState_ == kKindPrintTest) {
    scriptState_ = 4;
  } else if (scriptStep_ <= 21) {
    ++scriptStep_;
    announceBatch_ = true;
  } else {
    scriptState_ = 4;
  }
  return text;
}

std::string Simulator::transactionStep() {
  // Uses the total fixed at Send, tips included.
  const std::string amountRow = amountLine(totalAmount_);
  std::string text;
  switch (scriptStep_) {
    case 0: text = displayMessage("Kobler opp"); break;
    case 1: text = displayMessage("Sender"); break;
    case 2: text = displayMessage("Venter"); break;
    case 3:
      text = scriptState_ == kKindOffline  ? displayMessage("Godkjennes med signatur")
             : scriptState_ == kKindDenied ? displayMessage("Avvist")
                                           : displayMessage("Godkjent");
      break;
    case 4:
      switch (scriptState_) {
        // PIN and denied have one receipt and go on to the result; the two kinds with a signature
        // keep their state and come back for step 5.
        case kKindPin: text = pinReceipt(amountRow); scriptState_ = 4; break;
        case kKindSignature: text = signatureFirstReceipt(amountRow); break;
        case kKindOffline: text = offlineFirstReceipt(amountRow); break;
        default: text = deniedReceipt(); scriptState_ = 4; break;
      }
      break;
    case 5:
      // Signature and offline alone reach step 5, so anything but signature is offline here.
      text = scriptState_ == kKindSignature ? signatureSecondReceipt(amountRow) : offlineSecondReceipt(amountRow);
      scriptState_ = 4;
      break;
    default: return {};
  }
  ++scriptStep_;
  return text;
}

std::string Simulator::cancelStep() {
  std::string text;
  switch (scriptStep_) {
    case 0: text = cancelDisplay(); break;
    case 1:
      text = cancelReceipt();
      scriptState_ = 4;
      break;
    default: return {};
  }
  ++scriptStep_;
  return text;
}

std::string Simulator::buildResult(char resultChar, char accumulatorChar) {
  // Worked out again because a request received since Send may have replaced amount_. For a PIN
  // approval, an amount of 10000 and tips of 500 give 10500, sent as "00000010500".
  totalAmount_ = tips_ + amount_;
  const std::int32_t amountField = responseKind_ == kKindOffline ? amount_ : totalAmount_;
  std::string text = resultMessage(resultChar, accumulatorChar, responseKind_, issuerCode_, amountField);
  // Stopped so that the startTimer after the send begins a full wait; sendFrame starts the other
  // two again.
  stopTimer(timerResponse_);
  stopTimer(timerResetTimer_);
  stopTimer(timerNoActivity_);
  // With the result built, a later administrative request is no longer a cancel.
  financialPending_ = false;
  scriptState_ = 9;
  return text;
}

void Simulator::sendAck() { sendFrame(ackFrame()); }

void Simulator::sendIdentRequest() {
  sendFrame(identRequestFrame());
  startTimer(timerResponse_);
}

void Simulator::sendIdentReply() {
  // State 12 is what sendComplete looks for once this frame is out, to follow it with a result.
  scriptState_ = 12;
  sendFrame(identReplyFrame());
  startTimer(timerResponse_);
}

void Simulator::sendResetTimer() { sendFrame(resetTimerFrame()); }

void Simulator::timerResetTimer_Timer() {
  // The box is read at each tick. When it is clear the timer stops, until the next frame sent
  // starts it again.
  if (panel_.chkResetTimer) {
    sendResetTimer();
  } else {
    stopTimer(timerResetTimer_);
  }
}

// ---- operator panel -------------------------------------------------------

void Simulator::enableControls(bool enable, bool all) {
  panel_.fraFunctionEnabled = enable;
  panel_.fraResponseEnabled = enable;
  // Without all, the single options and input fields keep their state, and the caller sets them
  // for the kind of request.
  if (all) {
    panel_.optEnabled.fill(enable);
    panel_.lblTipsEnabled = enable;
    panel_.lblIssuerEnabled = enable;
    panel_.txtTipsEnabled = enable;
    panel_.comIssuerEnabled = enable;
    panel_.chkPrintEnabled = enable;
  }
  panel_.chkResetTimerEnabled = enable;
  panel_.cmdSendMsgEnabled = enable;
  panel_.cmdDisconnectEnabled = enable;
}

// The two groups exclude each other: the tests for administrative requests, the four card outcomes
// for financial ones.
void Simulator::enableRequestOptions(bool administrative) {
  auto set = [this](Option option, bool on) { panel_.optEnabled[static_cast<std::size_t>(option)] = on; };
  set(Option::DisplayTest, administrative);
  set(Option::Print, administrative);
  set(Option::PinOk, !administrative);
  set(Option::SignOk, !administrative);
  set(Option::OfflOk, !administrative);
  set(Option::Denied, !administrative);
}

void Simulator::setInputFields(bool tip, bool issuer, bool largePrint) {
  panel_.txtTipsEnabled = tip;
  panel_.lblTipsEnabled = tip;
  panel_.comIssuerEnabled = issuer;
  panel_.lblIssuerEnabled = issuer;
  panel_.chkPrintEnabled = largePrint;
  // The issuer and tips are put back on each choice, so an entry made for one option does not
  // carry over to another.
  panel_.comIssuerIndex = 0;
  panel_.txtTips.clear();
}

void Simulator::chooseOption(Option option) {
  panel_.chosen = option;
  switch (option) {
    case Option::DisplayTest: setInputFields(false, false, false); break;
    case Option::Print: setInputFields(false, false, true); break;
    case Option::PinOk: setInputFields(true, true, false); break;
    case Option::SignOk:
      setInputFields(true, true, false);
      // Has to come after setInputFields, which sets the index to 0.
      panel_.comIssuerIndex = 1;  // "03"
      break;
    case Option::OfflOk: setInputFields(false, true, false); break;
    case Option::Denied: setInputFields(false, false, false); break;
    case Option::None: break;
  }
}

// Opens the panel and selects a default answer, so that Send works at once. The frames are enabled
// first, then the options that fit the request.
void Simulator::prepareForRequest() {
  enableControls(true, false);
  if (requestKind_ == 1) {
    enableRequestOptions(true);
    chooseOption(Option::DisplayTest);
  } else if (requestKind_ == 2) {
    enableRequestOptions(false);
    chooseOption(Option::PinOk);
  }
}

void Simulator::sendMsgClick() {
  // Cleared first, so tips from an earlier transaction are not added to this one.
  tips_ = 0;
  // The starting values are those of a denial, which the default branch leaves as they are.
  int kind = kKindDenied;
  char result = '!';
  char accumulator = '0';
  const std::string chosenIssuer = kIssuerCodes[static_cast<std::size_t>(panel_.comIssuerIndex)];
  switch (panel_.chosen) {
    case Option::DisplayTest:
      kind = kKindDisplayTest;
      result = ' ';
      break;
    case Option::Print:
      kind = panel_.chkPrint ? kKindLargePrintTest : kKindPrintTest;
      if (panel_.chkPrint) {
        announceBatch_ = true;
      }
      result = ' ';
      break;
    case Option::PinOk:
    case Option::SignOk:
      kind = panel_.chosen == Option::PinOk ? kKindPin : kKindSignature;
      issuerCode_ = chosenIssuer;
      result = ' ';
      accumulator = ' ';
      if (!checkTips()) {
        // Leaves the script and the panel as they were, so the operator can correct the tips and
        // press Send again.
        return;
      }
      break;
    case Option::OfflOk:
      kind = kKindOffline;
      issuerCode_ = chosenIssuer;
      result = ' ';
      accumulator = '"';
      break;
    default:
      break;
  }
  resultChar_ = result;
  accumulatorChar_ = accumulator;
  // The receipts show this total before the result is built.
  totalAmount_ = amount_ + tips_;
  scriptState_ = kind;
  responseKind_ = kind;
  scriptStep_ = 0;
  // Locks the panel before the first step, so Send cannot be pressed again while the script runs.
  enableControls(false, true);
  sendNextStep();
}

bool Simulator::checkTips() {
  // No tips entered, or a field that does not apply: tips_ stays 0 as set by the caller.
  if (!panel_.txtTipsEnabled || panel_.txtTips.empty()) {
    return true;
  }
  const std::string s = trimBlanks(panel_.txtTips);
  std::int64_t value = 0;
  // Blanks alone become an empty text, which counts as digits and gives tips of 0.
  bool ok = isDigits(s);
  // Tips that the amount fields cannot hold, alone or with the amount, are
  // refused like a typing error.
  for (std::size_t i = 0; ok && i < s.size(); ++i) {
    value = value * 10 + (s[i] - '0');
    // Tested after each digit, so a long entry is stopped before it can overflow 64 bits. With an
    // amount of 2147483000, tips of 647 pass and 648 are refused.
    ok = value + amount_ <= std::numeric_limits<std::int32_t>::max();
  }
  if (!ok) {
    panel_.txtTips.clear();
    host_.showMessage(kTitleInputError, "Feil i tips-bel\xF8p. Rett opp og pr\xF8v igjen.", true);
    return false;
  }
  tips_ = static_cast<std::int32_t>(value);
  return true;
}

void Simulator::writeLog(int level, const std::string& text) {
  if (!logEnabled_ || level < minLogLevel_) {
    return;
  }
  // The result of append is ignored: a log that cannot be written does not disturb the session.
  log_.append(formatLogLine(clock_.localNow(), level, text));
}

}  // namespace sim
