#pragma once
// The two log files of the control: the main log, one line per event, and the
// transaction log, one ";"-separated record per request with its result.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/Clock.h"

namespace kp {

inline constexpr int LOG_DEBUG = 0;
inline constexpr int LOG_INFO = 1;
inline constexpr int LOG_WARNING = 2;
inline constexpr int LOG_ERROR = 3;
inline constexpr int LOG_OFF = 4;    // a threshold only
inline constexpr int LOG_HOST = 50;  // host relay dumps, written only in host-trace mode

// The reserved level value that switches host-trace mode on.
inline constexpr int kHostTraceLevel = 7539;

inline constexpr char kMainLogName[] = "KaveloPAY.log";
inline constexpr char kTransLogName[] = "KaveloPAYtrans.log";
inline constexpr char kMainLogOldName[] = "KaveloPAY_old.log";
inline constexpr char kTransLogOldName[] = "KaveloPAYtrans_old.log";

// A file is moved aside once it is longer than this.
inline constexpr long long kRotateAbove = 0x9FFFFF;
// Longest text of one main-log line.
inline constexpr std::size_t kMaxLogText = 2000;
inline constexpr std::size_t kMaxPathLength = 250;
// The logs hold card data, however masked: a file the log creates is
// readable by its owner and group only, whatever the umask.
inline constexpr unsigned kLogFileMode = 0640;

class CLog {
public:
    // clock: the time stamps' source, the system clock when null (tests fix it).
    CLog(const char* version, const char* homeDir, platform::Clock* clock = nullptr);
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    void SetLevel(int value);
    void SetFlush(int value);
    int IsOn(int level) const;
    // Every card number the text holds is masked (MaskCardNumbers).
    void Write(int level, const char* text, int flush);
    // For a text whose variable parts are masked already (message dumps
    // through MaskMessageForLog), which a second pass would only spoil.
    void WriteMasked(int level, const char* text, int flush);
    void TransWrite(const char* text, int newRecord, int force);
    void RotateMainLog();
    void RotateTransLog();

    std::string MainTimeStamp() const;
    std::string TransTimeStamp() const;
    static std::string LevelName(int level);

    // Test seam: the clock that stamps the lines (default the system clock).
    void SetClock(platform::Clock* clock);
    const std::string& MainPath() const { return mainPath; }
    const std::string& TransPath() const { return transPath; }

private:
    struct LocalTime {
        int year, month, day, hour, minute, second, millisecond;
    };
    LocalTime Now() const;
    bool Passes(int level) const;
    void WriteLine(int level, std::string body, int flush);
    // Date and time of now, joined by between (the logs differ only there).
    std::string TimeStamp(char between) const;
    void Rotate(std::mutex& lock, std::FILE*& file, const std::string& path, const char* oldName);

    std::FILE* mainFile = nullptr;
    std::FILE* transFile = nullptr;
    std::mutex mainLock;
    std::mutex transLock;
    std::atomic<int> threshold{LOG_WARNING};
    std::atomic<int> hostTrace{0};
    std::string mainPath;
    std::string transPath;
    std::string homeDir;
    int transRecordOpen = 0;  // guarded by transLock
    std::atomic<int> flushEveryLine{0};
    std::atomic<platform::Clock*> clock;
};

extern CLog* g_pLog;

}  // namespace kp
