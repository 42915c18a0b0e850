// Destroying the engine without a close stops what it started.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "engine/TerminalCom.h"

namespace kp {
namespace {

TEST(CoreLifetimeMt, DestructorEndsAThreadStillWaitingForItsExitAndTheTimer)
{
    auto engine = std::make_unique<CTerminalCom>();
    std::atomic<bool> sawExit{false};
    CTerminalCom* e = engine.get();
    // Stands in for the protocol thread, whose exit case has precedence.
    engine->thread = std::thread([e, &sawExit] {
        if (e->exitEvent.Wait(10000)) {
            sawExit = e->exitThread.load() == 1;
        }
    });
    ASSERT_TRUE(engine->bankModeTimer.Start(60000));
    engine.reset();
    EXPECT_TRUE(sawExit) << "the thread was asked to end and joined before the engine went";
}

}  // namespace
}  // namespace kp
