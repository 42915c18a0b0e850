// The message handling writes the output texts on the protocol thread while
// the control's consuming reads run on the caller's thread: every write must
// be under the output lock (ThreadSanitizer checks), and no text may come
// out torn.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Recorder.h"
#include "engine/TerminalCom.h"
#include "platform/Clock.h"

namespace kp {
namespace {

using test::Dispatch;
using test::Recorder;

TEST(DialogueReadersTest, ConsumingReadsRunAgainstTheMessageHandling)
{
    platform::FakeClock clock;
    CTerminalCom engine;
    engine.SetClock(&clock);
    engine.optSplitSignature = 1;
    Recorder recorder(engine);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};

    std::thread reader([&] {
        for (int i = 0; i < 200000 && !done; ++i) {
            const std::string display = engine.TakeDisplay();
            // Every display text the terminal sends is ten equal letters.
            if (display.size() == 10 && display.find_first_not_of(display[0]) != std::string::npos) {
                ++torn;
            }
            (void)engine.TakePrintNormal();
            (void)engine.TakePrintSignature();
            (void)engine.TakeIssuerName();
            (void)engine.GetLocalModeData();
        }
    });

    const std::string sep(1, static_cast<char>(SIGNATURE_SEPARATOR));
    for (int round = 0; round < 40; ++round) {
        engine.SetBankMode(1);
        for (int i = 0; i < 20; ++i) {
            Dispatch(engine, "A000" + std::string(10, static_cast<char>('a' + i % 26)));
            // Large enough to move into the large buffer after a few parts.
            Dispatch(engine, "B '*" + std::string(900, 'p') + "\f");
        }
        Dispatch(engine, "B '*KUNDE\n.....RIV HER...." + sep + "SIGNATUR\f");
        Dispatch(engine, "D  03;" + std::to_string(round));
    }
    done = true;
    reader.join();
    EXPECT_TRUE(engine.WaitForEventThreads(10000));
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(recorder.Count("RESULT"), 40);
}

}  // namespace
}  // namespace kp
