// A writer thread standing in for the protocol thread fills the output texts
// under g_outputLock while the control's consuming reads take them: nothing
// written may be lost, read twice or read half-written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "engine/TerminalCom.h"

namespace kp {
namespace {

constexpr int kTokens = 20000;
constexpr auto kDeadline = std::chrono::seconds(60);

std::string Token(int i)
{
    return "<" + std::to_string(i) + ">";
}

TEST(CoreOutputMt, ConsumingReadsLoseNothingTheWriterAppends)
{
    CTerminalCom engine;
    engine.optSplitSignature = 1;  // the read also looks for the tear line
    std::snprintf(engine.signatureText.data(), engine.signatureText.size(), "sig");
    engine.display[0] = '\0';  // "Vent" from the construction is not the writer's
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::atomic<bool> done{false};
    std::atomic<bool> timedOut{false};

    std::thread writer([&] {
        for (int i = 0; i < kTokens; ++i) {
            const std::string token = Token(i);
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(g_outputLock);
                    const std::size_t used = std::strlen(engine.printText.data());
                    if (used + token.size() < engine.printText.size()) {
                        std::memcpy(engine.printText.data() + used, token.c_str(), token.size() + 1);
                        std::snprintf(engine.display.data(), engine.display.size(), "D%d", i);
                        break;
                    }
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    timedOut = true;
                    done = true;
                    return;
                }
                std::this_thread::yield();  // the reader empties the text
            }
            if (i % 64 == 0) {
                engine.ResetResult();  // writes issuerName and localModeData
            }
        }
        done = true;
    });

    std::string taken;
    int lastDisplay = -1;
    bool displayInOrder = true;
    bool displayWellFormed = true;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        taken += engine.TakePrintNormal();
        const std::string display = engine.TakeDisplay();
        if (!display.empty()) {
            int n = -1;
            displayWellFormed = displayWellFormed && std::sscanf(display.c_str(), "D%d", &n) == 1 &&
                                display == "D" + std::to_string(n);
            displayInOrder = displayInOrder && n >= lastDisplay;
            lastDisplay = n;
        }
        const std::string issuer = engine.TakeIssuerName();
        displayWellFormed = displayWellFormed && (issuer.empty() || issuer == "UTSTEDER xx");
        (void)engine.GetLocalModeData();
    }
    writer.join();
    taken += engine.TakePrintNormal();

    ASSERT_FALSE(timedOut);
    std::string written;
    for (int i = 0; i < kTokens; ++i) {
        written += Token(i);
    }
    EXPECT_EQ(taken.size(), written.size());
    EXPECT_TRUE(taken == written) << "the taken text differs from what was written";
    EXPECT_TRUE(displayWellFormed);
    EXPECT_TRUE(displayInOrder);
}

}  // namespace
}  // namespace kp
