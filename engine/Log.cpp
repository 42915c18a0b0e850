#include "engine/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "engine/CardMask.h"
#include "engine/FilePath.h"
#include "engine/MessageMask.h"
#include "engine/TerminalCom.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"

namespace kp {

// Each entry below copies the pointer once and uses the copy, so its test and its call see the
// same object; that object must outlive the call.
CLog* g_pLog = nullptr;

namespace {

// Each line break of the formats is written as CR LF.
constexpr char kLineBreak[] = "\r\n";

std::FILE* OpenForAppend(const std::string& path)
{
    // The mode applies to a file created here; the umask may narrow it, never widen it.
    // A log replaced by a FIFO or a device is not opened (no log then): it could block the caller.
    const int fd = platform::OpenRegularForAppend(path, static_cast<mode_t>(kLogFileMode), O_WRONLY).fd;
    if (fd < 0) {
        return nullptr;
    }
    // Binary, so that the CR LF line breaks and Windows-1252 bytes go out as they are.
    std::FILE* file = ::fdopen(fd, "ab");
    if (!file) {
        ::close(fd);
    }
    return file;
}

void WriteText(std::FILE* file, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), file);
}

// Transaction records must survive a crash or a power cut of the till.
void CommitToDisk(std::FILE* file)
{
    // fflush hands the buffered text to the kernel and fdatasync then brings it to the disk; the
    // other way round, the newest text would miss the sync.
    std::fflush(file);
    ::fdatasync(fileno(file));
}

std::string PadRight(std::string text, std::size_t width)
{
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

// Like PadRight it never cuts: text at or over the width comes back unchanged.
std::string PadLeft(std::string text, std::size_t width)
{
    if (text.size() < width) {
        text.insert(0, width - text.size(), ' ');
    }
    return text;
}

}  // namespace

CLog::CLog(const char* version, const char* home, platform::Clock* stampClock)
    : clock(stampClock ? stampClock : &platform::SystemClock())
{
    const std::string versionText = version ? version : "";
    homeDir = home ? std::string(home).substr(0, kMaxPathLength) : std::string();
    mainPath = BuildFilePath(homeDir.c_str(), kMainLogName, 0);
    transPath = BuildFilePath(homeDir.c_str(), kTransLogName, 0);
    mainFile = OpenForAppend(mainPath);
    // The transaction log is opened only if the main log could be, and the start lines are written
    // only when both are open.
    if (mainFile) {
        transFile = OpenForAppend(transPath);
    }
    if (mainFile && transFile) {
        {
            std::lock_guard<std::mutex> lock(mainLock);
            WriteText(mainFile, MainTimeStamp() + "         ***Started KaveloPAY activeX " + versionText + "***" +
                                    kLineBreak);
            std::fflush(mainFile);
        }
        std::lock_guard<std::mutex> lock(transLock);
        // A record starts with its line break and ends without one, so later text can join the
        // same line. Version "1.2.3" is padded to eight characters, which makes the START field 16
        // wide like the STOP field.
        WriteText(transFile, kLineBreak + TransTimeStamp() + ";*;***START" + PadLeft(versionText, 8) + ";");
        CommitToDisk(transFile);
    }
}

CLog::~CLog()
{
    {
        std::lock_guard<std::mutex> lock(mainLock);
        if (mainFile) {
            WriteText(mainFile, MainTimeStamp() + "         ***Stopped KaveloPAY activeX***" + kLineBreak);
            std::fflush(mainFile);
            std::fclose(mainFile);
            mainFile = nullptr;
        }
    }
    std::lock_guard<std::mutex> lock(transLock);
    if (transFile) {
        WriteText(transFile, kLineBreak + TransTimeStamp() + ";*;" + PadRight("***STOP", 16) + ";");
        CommitToDisk(transFile);
        std::fclose(transFile);
        transFile = nullptr;
    }
}

void CLog::SetLevel(int value)
{
    // Host trace lowers the threshold to LOG_DEBUG as well; a later ordinary level changes the
    // threshold only and leaves hostTrace set.
    if (value == kHostTraceLevel) {
        threshold = LOG_DEBUG;
        hostTrace = 1;
        return;
    }
    threshold = value;
}

void CLog::SetFlush(int value)
{
    flushEveryLine = value;
}

// A quick test before formatting, looser than Passes: LOG_HOST (50) is above every named threshold
// and so counts as on here, yet without host trace Passes still drops it.
int CLog::IsOn(int level) const
{
    return (level >= threshold || hostTrace) ? 1 : 0;
}

void CLog::Write(int level, const char* text, int flush)
{
    if (!Passes(level)) {
        return;
    }
    // Masking comes before WriteLine cuts the text to 2000 bytes, because a card number cut
    // through first might not be recognised as one.
    WriteLine(level, MaskCardNumbers(text ? text : ""), flush);
}

void CLog::WriteMasked(int level, const char* text, int flush)
{
    if (!Passes(level)) {
        return;
    }
    WriteLine(level, text ? text : "", flush);
}

bool CLog::Passes(int level) const
{
    // With threshold LOG_WARNING (2), an error (3) passes, but LOG_HOST (50) is above LOG_ERROR
    // and needs host trace too.
    return level >= threshold && (level <= LOG_ERROR || hostTrace);
}

void CLog::WriteLine(int level, std::string body, int flush)
{
    if (body.size() > kMaxLogText) {
        body.resize(kMaxLogText);
    }
    std::string line;
    {
        std::lock_guard<std::mutex> lock(mainLock);
        // Tested under the lock because Rotate replaces the file; it is null if opening or
        // reopening failed, and the line is then dropped.
        if (!mainFile) {
            return;
        }
        // The stamp is taken inside the lock, so the lines stand in the file in the order they
        // were stamped.
        line = MainTimeStamp() + " " + LevelName(level) + " " + body + kLineBreak;
        WriteText(mainFile, line);
        if (flush || flushEveryLine) {
            std::fflush(mainFile);
        }
    }
    // Done after the lock is released, so slow debug output does not hold up other writers.
    platform::DebugOutput(line);
}

// A new record starts a stamped line and leaves it open; the next text without newRecord joins
// that line and closes it. Further text is then dropped unless force is set, which is how the
// "TD;" part still follows a result that closed the record.
void CLog::TransWrite(const char* text, int newRecord, int force)
{
    if (threshold >= LOG_OFF && !hostTrace) {
        return;
    }
    const std::string body = MaskCardNumbers(text ? text : "");
    std::string written;
    {
        std::lock_guard<std::mutex> lock(transLock);
        if (!transFile || (!newRecord && !transRecordOpen && !force)) {
            return;
        }
        if (newRecord) {
            written = kLineBreak + TransTimeStamp() + ";" + body;
            transRecordOpen = 1;
        } else {
            written = body;
            transRecordOpen = 0;
        }
        WriteText(transFile, written);
        CommitToDisk(transFile);
    }
    platform::DebugOutput(written);
}

void CLog::RotateMainLog()
{
    Rotate(mainLock, mainFile, mainPath, kMainLogOldName);
}

void CLog::RotateTransLog()
{
    Rotate(transLock, transFile, transPath, kTransLogOldName);
}

void CLog::Rotate(std::mutex& lock, std::FILE*& file, const std::string& path, const char* oldName)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!file) {
        return;
    }
    // The size is read from the file system, which does not count text still in the stream's
    // buffer.
    std::fflush(file);
    std::error_code ec;
    const auto length = std::filesystem::file_size(path, ec);
    // The limit is 10,485,759 bytes, so a file of 10,485,760 is moved. If the size cannot be read,
    // the file stays in use.
    if (ec || length <= static_cast<std::uintmax_t>(kRotateAbove)) {
        return;
    }
    // Closed before the rename, since an open stream would go on writing to the renamed file. The
    // earlier old file is removed, so one old generation is kept.
    std::fclose(file);
    const std::string oldPath = BuildFilePath(homeDir.c_str(), oldName, 0);
    std::remove(oldPath.c_str());
    std::rename(path.c_str(), oldPath.c_str());
    // file refers to the member itself, so the writers pick up the new stream; null here makes
    // them drop their text.
    file = OpenForAppend(path);
}

CLog::LocalTime CLog::Now() const
{
    const platform::WallTime now = clock.load()->Now();
    const std::time_t seconds = now.seconds;
    std::tm tm{};
    // The two logs stamp under different mutexes, so two threads can be here at once; localtime_r
    // fills the caller's own tm instead of a shared one.
    localtime_r(&seconds, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, now.milliseconds};
}

std::string CLog::TimeStamp(char between) const
{
    const LocalTime t = Now();
    char text[40];
    std::snprintf(text, sizeof text, "%d-%02d-%02d%c%02d:%02d:%02d.%03d", t.year, t.month, t.day, between, t.hour,
                  t.minute, t.second, t.millisecond);
    return text;
}

std::string CLog::MainTimeStamp() const
{
    return TimeStamp(' ');
}

std::string CLog::TransTimeStamp() const
{
    return TimeStamp(';');
}

std::string CLog::LevelName(int level)
{
    const char* name = "";
    switch (level) {
    case LOG_DEBUG: name = "DEBUG"; break;
    case LOG_INFO: name = "INFO"; break;
    case LOG_WARNING: name = "WARNING"; break;
    case LOG_ERROR: name = "ERROR"; break;
    case LOG_HOST: name = "HOST"; break;
    default: break;
    }
    // Seven is the length of "WARNING", so the texts after it line up; an unknown level gives
    // seven blanks.
    return PadRight(name, 7);
}

void CLog::SetClock(platform::Clock* newClock)
{
    clock = newClock ? newClock : &platform::SystemClock();
}

// ---------------------------------------------------------------- engine entries

void CTerminalCom::Log(int level, const char* text)
{
    if (CLog* log = g_pLog) {
        log->Write(level, text, level == LOG_ERROR);
    }
}

namespace {

// False when the format cannot be used.
bool FormatText(std::string& out, const char* format, va_list args)
{
    // Measuring uses up an argument list, so the first pass works on a copy and the second on the
    // original. "n=%d" with 12 measures 4 and gets a buffer of 5 for the NUL.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        return false;
    }
    std::vector<char> text(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    out.assign(text.data(), static_cast<std::size_t>(n));
    return true;
}

}  // namespace

void CTerminalCom::Logf(int level, const char* format, ...)
{
    CLog* log = g_pLog;
    if (!log || !log->IsOn(level)) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text;
    const bool formatted = FormatText(text, format, args);
    va_end(args);
    if (formatted) {
        Log(level, text.c_str());
    }
}

void CTerminalCom::LogMaskedf(int level, const char* format, ...)
{
    CLog* log = g_pLog;
    if (!log || !log->IsOn(level)) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text;
    const bool formatted = FormatText(text, format, args);
    va_end(args);
    if (formatted) {
        log->WriteMasked(level, text.c_str(), level == LOG_ERROR);
    }
}

void CTerminalCom::TransLog(const char* text, int newRecord, int force)
{
    if (CLog* log = g_pLog) {
        log->TransWrite(text, newRecord, force);
    }
}

std::string CTerminalCom::TransactionNameForLog(int code)
{
    return g_pLog ? TransactionName(code) : std::string();
}

std::string CTerminalCom::OperatorIdForLog() const
{
    // strnlen stops at four characters even without a NUL; id "7" becomes "7" and three blanks.
    std::string id(operatorId.data(), strnlen(operatorId.data(), 4));
    return PadRight(id, 4);
}

std::string CTerminalCom::MaskForLog(const unsigned char* bytes, int length)
{
    return MaskMessageForLog(bytes, length, MessageSource::Terminal);
}

}  // namespace kp
