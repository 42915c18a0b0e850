#pragma once
// A small fixture for the engine-core tests: an engine with a log in a fresh
// temporary directory, both on a fake clock in UTC, and helpers to read what
// the engine queued and logged.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/Log.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"

namespace kp::coretest {

// 2009-08-28 11:41:52.123 UTC.
inline constexpr platform::WallTime kStart{1251459712, 123};

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kpcoreXXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets (or, with nullptr, removes) an environment variable for its own
// lifetime and puts back what was there before, so no test leaks its
// setting into the next one.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Local time is UTC while it lives; the zone in force before comes back.
class ScopedUtc {
public:
    ScopedUtc() { tzset(); }
    ~ScopedUtc()
    {
        tz_.reset();
        tzset();
    }
    ScopedUtc(const ScopedUtc&) = delete;
    ScopedUtc& operator=(const ScopedUtc&) = delete;

private:
    std::unique_ptr<ScopedEnv> tz_ = std::make_unique<ScopedEnv>("TZ", "UTC");
};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        utc = std::make_unique<ScopedUtc>();
        log = std::make_unique<CLog>("1.2.3", dir.Path().c_str(), &clock);
        log->SetLevel(LOG_DEBUG);
        g_pLog = log.get();
        engine = std::make_unique<CTerminalCom>();
        engine->SetClock(&clock);
        g_pTerminalCom = engine.get();
        engine->SetBax("123456");
        engine->SetTermId("T1234567");
        std::copy_n("kavelo", 6, engine->clientVersion.begin());
        engine->open = 1;
        // Far from the bank-mode period stamped at construction.
        clock.Advance(5000);
        transLogAtStart = TransLog();
    }

    void TearDown() override
    {
        engine.reset();
        g_pTerminalCom = nullptr;
        g_pLog = nullptr;
        log.reset();
        utc.reset();
    }

    std::string MainLog() const
    {
        std::fflush(nullptr);
        return ReadFile(dir.File(kMainLogName));
    }
    std::string TransLog() const
    {
        return ReadFile(dir.File(kTransLogName));
    }
    // What the transaction log gained since SetUp.
    std::string NewTransLog() const
    {
        const std::string all = TransLog();
        return all.substr(transLogAtStart.size());
    }

    // The oldest queued request as text; "" when none is queued.
    std::string TakeQueued(bool* isCancel = nullptr)
    {
        OutgoingMessage out;
        if (!engine->TakeRequest(out)) {
            return {};
        }
        if (isCancel) {
            *isCancel = out.isCancel;
        }
        return std::string(out.bytes.begin(), out.bytes.end());
    }

    std::unique_ptr<ScopedUtc> utc;
    TempDir dir;
    platform::FakeClock clock{kStart};
    std::unique_ptr<CLog> log;
    std::unique_ptr<CTerminalCom> engine;
    std::string transLogAtStart;
};

}  // namespace kp::coretest
