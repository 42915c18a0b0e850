#include "FakeTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace kp::test {

namespace {

// The terminal's side of the link, written out here on purpose.
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kEot = 0x04;
constexpr unsigned char kAck = 0x06;
constexpr unsigned char kDle = 0x10;
constexpr unsigned char kNak = 0x15;
// Lies in the escaped range itself, so a data byte 0x01 goes out as 01 05.
constexpr unsigned char kEsc = 0x01;

using Clock = std::chrono::steady_clock;

// Without raw mode the terminal layer would also translate line ends and act on control bytes such
// as 0x03 instead of passing them on.
void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

}  // namespace

FakeTerminal::FakeTerminal(Framing framing) : framing_(framing) {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        // With both descriptors at -1, Ok() is false and later reads end at once instead of
        // waiting.
        master_ = slave_ = -1;
        lastError_ = "openpty failed";
        return;
    }
    path_ = name;
    // Raw from the start, so nothing is echoed before the engine sets the line.
    MakeRaw(slave_);
    // The master is then made non-blocking, so that SendRaw and Fill wait in poll, where a
    // deadline applies. Close-on-exec keeps a child process from holding the line open after
    // Hangup.
    MakeRaw(master_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

FakeTerminal::~FakeTerminal() { Hangup(); }

void FakeTerminal::Hangup() {
    if (master_ >= 0) {
        ::close(master_);
    }
    if (slave_ >= 0) {
        ::close(slave_);
    }
    // Makes a second call, such as the destructor's, do nothing. Bytes already in in_ can still be
    // read.
    master_ = slave_ = -1;
}

bool FakeTerminal::SendRaw(const Bytes& bytes) {
    std::size_t done = 0;
    // One budget of five seconds for the whole write, as callers pass no deadline.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size() && master_ >= 0) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN means that the line's buffer is full because the other side is not reading; poll
        // then waits for room within the time left.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                break;
            }
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left));
            continue;
        }
        break;
    }
    if (done != bytes.size()) {
        lastError_ = "write to the line failed";
        return false;
    }
    return true;
}

bool FakeTerminal::Fill(Clock::time_point until) {
    if (master_ < 0) {
        return false;
    }
    // Bounded in count as well as by the deadline: a descriptor that keeps
    // saying "again" cannot hold the test here.
    constexpr int kMaxAttempts = 10000;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{master_, POLLIN, 0};
        // A deadline already past becomes 0, so bytes that are waiting are still collected; a
        // negative value would make poll block without end.
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
        // A hang-up with nothing left to read wakes poll without POLLIN and falls through to the
        // false return.
        if (r > 0 && (p.revents & POLLIN) != 0) {
            unsigned char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                in_.insert(in_.end(), buf, buf + n);
                return true;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            return false;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return false;  // time is up (or the line is gone)
    }
    return false;
}

std::optional<unsigned char> FakeTerminal::NextByte(Clock::time_point until) {
    // Buffered bytes are served even when the deadline has passed; only an empty buffer leads to a
    // wait.
    if (in_.empty() && !Fill(until)) {
        return std::nullopt;
    }
    const unsigned char b = in_.front();
    in_.pop_front();
    return b;
}

Bytes FakeTerminal::ReadRaw(std::size_t n, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    Bytes out;
    while (out.size() < n) {
        auto b = NextByte(until);
        if (!b) {
            break;
        }
        out.push_back(*b);
    }
    return out;
}

std::optional<unsigned char> FakeTerminal::ReadByte(std::chrono::milliseconds deadline) {
    return NextByte(Clock::now() + deadline);
}

bool FakeTerminal::ExpectSilence(std::chrono::milliseconds window) {
    // A byte left over from an earlier read breaks the silence as well, without any waiting.
    if (!in_.empty()) {
        return false;
    }
    return !Fill(Clock::now() + window);
}

bool FakeTerminal::SendFrame(const Bytes& message) { return SendRaw(Frame(message)); }

bool FakeTerminal::SendMessage(const Bytes& message, std::chrono::milliseconds deadline) {
    if (!SendFrame(message)) {
        return false;
    }
    // The next unread byte is taken as the answer, so read any frame the engine has already sent
    // before calling this; its first byte would be mistaken for the ACK.
    auto b = ReadByte(deadline);
    if (!b) {
        lastError_ = "no answer to the frame";
        return false;
    }
    if (*b != kAck) {
        char text[64];
        std::snprintf(text, sizeof text, "frame answered with %02X instead of ACK", *b);
        lastError_ = text;
        return false;
    }
    if (framing_ == Framing::Dle) {
        return SendRaw({kEot});
    }
    return true;
}

// Returns the message with escapes undone and the LRC checked and removed. Whatever was read
// before a failure is used up, so the next call starts searching after it.
std::optional<Bytes> FakeTerminal::ParseFrame(Clock::time_point until) {
    // Find the start.
    for (;;) {
        auto b = NextByte(until);
        if (!b) {
            lastError_ = "no frame within the deadline";
            return std::nullopt;
        }
        if (framing_ == Framing::Stx && *b == kStx) {
            break;
        }
        if (framing_ == Framing::Dle && *b == kDle) {
            auto c = NextByte(until);
            if (!c) {
                lastError_ = "frame start cut off";
                return std::nullopt;
            }
            if (*c == kStx) {
                break;
            }
            skipped_.push_back(*b);
            skipped_.push_back(*c);
            continue;
        }
        // Adds to what earlier calls skipped; nothing here empties the list.
        skipped_.push_back(*b);
    }
    Bytes body;
    if (framing_ == Framing::Stx) {
        for (;;) {
            auto b = NextByte(until);
            if (!b) {
                lastError_ = "frame cut off";
                return std::nullopt;
            }
            if (*b == kEtx) {
                break;
            }
            // Tested before the check for bare control bytes below, because the escape byte 0x01
            // is one of them.
            if (*b == kEsc) {
                auto c = NextByte(until);
                if (!c) {
                    lastError_ = "frame cut off after escape";
                    return std::nullopt;
                }
                if (*c < 0x04 || *c > 0x07) {
                    lastError_ = "bad escape";
                    return std::nullopt;
                }
                body.push_back(static_cast<unsigned char>(*c & 0x03));
                continue;
            }
            if (*b <= 0x03) {
                lastError_ = "unescaped control byte in frame";
                return std::nullopt;
            }
            body.push_back(*b);
        }
        // Even an empty message carries its LRC, so a body without any byte is malformed. Past
        // this check, body.back() is the LRC.
        if (body.empty()) {
            lastError_ = "frame without LRC";
            return std::nullopt;
        }
        unsigned char lrc = kStx ^ kEtx;
        for (std::size_t i = 0; i + 1 < body.size(); ++i) {
            lrc ^= body[i];
        }
        if (lrc != body.back()) {
            lastError_ = "bad LRC";
            return std::nullopt;
        }
        body.pop_back();
        return body;
    }
    for (;;) {
        auto b = NextByte(until);
        if (!b) {
            lastError_ = "frame cut off";
            return std::nullopt;
        }
        if (*b != kDle) {
            body.push_back(*b);
            continue;
        }
        auto c = NextByte(until);
        if (!c) {
            lastError_ = "frame cut off after DLE";
            return std::nullopt;
        }
        // Inside the body a DLE has meaning only with the byte after it: DLE DLE is one data byte
        // 0x10, DLE ETX is the end.
        if (*c == kDle) {
            body.push_back(kDle);
        } else if (*c == kEtx) {
            break;
        } else {
            lastError_ = "DLE before an ordinary byte";
            return std::nullopt;
        }
    }
    // Taken as it comes: its place right after DLE ETX identifies it, so a value of 0x10 is no
    // control byte here.
    auto lrcByte = NextByte(until);
    if (!lrcByte) {
        lastError_ = "LRC missing";
        return std::nullopt;
    }
    unsigned char lrc = kDle ^ kEtx;
    for (unsigned char b : body) {
        lrc ^= b;
    }
    if (lrc != *lrcByte) {
        lastError_ = "bad LRC";
        return std::nullopt;
    }
    return body;
}

std::optional<Bytes> FakeTerminal::ExpectFrame(std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    auto message = ParseFrame(until);
    // A bad frame leaves before the counter and the reply script are touched, so scripted replies
    // are matched to good frames only.
    if (!message) {
        return std::nullopt;
    }
    ++framesSeen_;
    Reply reply = defaultReply_;
    // With Nak, Ack scripted, the first good frame gets NAK, the second ACK, and later ones the
    // default.
    if (!replies_.empty()) {
        reply = replies_.front();
        replies_.pop_front();
    }
    if (reply == Reply::Ack) {
        SendRaw({kAck});
        if (framing_ == Framing::Dle) {
            auto eot = NextByte(until);
            // A missing EOT shows only in lastError_; the message is still returned. The wait
            // shares the deadline with the frame, and a wrong byte read here is used up.
            if (!eot || *eot != kEot) {
                lastError_ = "no EOT after our ACK";
            }
        }
    } else if (reply == Reply::Nak) {
        SendRaw({kNak});
    }
    // A frame answered with NAK or silence is returned and counted too, so a repeat from the
    // engine needs another ExpectFrame and raises FramesSeen again.
    return message;
}

}  // namespace kp::test
