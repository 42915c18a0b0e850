// A host as the desk program is one: it registers the library, creates the
// control by its ProgID, connects a sink that runs on its own thread, and
// runs a whole purchase against the loopback fake terminal, reading the
// properties inside its handlers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ControlTestEnv.h"
#include "FakeTcpPeer.h"
#include "KaveloPAY/KaveloPayApi.h"
#include "KaveloPAY/Loader.h"
#include "events_host.h"
#include "registration_support.h"

namespace {

using namespace kp::test;

struct ResultSeen {
    std::int16_t result = -1;
    std::int16_t accumulator = -1;
    std::int16_t issuer = -1;
    std::string printNormal;
    std::string printSignature;
    std::string issuerName;
    std::string localModeData;
};

TEST(HostPurchase, ByNameWithEventsOnTheHostThread)
{
    ControlTestEnv env;
    ControlTestEnv::WriteFile(env.Cwd() + "/KaveloPAY.ini", "[CONFIG]\r\nSivra=2\r\n");
    Library library(KP_LIBRARY_FILE);
    ASSERT_EQ(library.registerServer(), kp::S_OK);

    RecordingSink sink;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> displays;
    std::vector<ResultSeen> results;
    HostThread host;
    kp::IKaveloPayApi* api = nullptr;
    kp::IKpConnectionPoint* point = nullptr;
    std::uint32_t cookie = 0;

    sink.onEvent = [&](std::int32_t dispid) {
        if (dispid == kp::DISPID_OnKaveloStatus) {
            std::string text;
            EXPECT_EQ(api->get_display(&text), kp::S_OK);
            std::lock_guard<std::mutex> lock(m);
            displays.push_back(text);
            return;
        }
        ResultSeen seen;
        EXPECT_EQ(api->get_result(&seen.result), kp::S_OK);
        EXPECT_EQ(api->get_accumulator(&seen.accumulator), kp::S_OK);
        EXPECT_EQ(api->get_issuer(&seen.issuer), kp::S_OK);
        EXPECT_EQ(api->get_printNormal(&seen.printNormal), kp::S_OK);
        EXPECT_EQ(api->get_printSignature(&seen.printSignature), kp::S_OK);
        EXPECT_EQ(api->get_issuerName(&seen.issuerName), kp::S_OK);
        EXPECT_EQ(api->get_localModeData(&seen.localModeData), kp::S_OK);
        std::lock_guard<std::mutex> lock(m);
        results.push_back(seen);
        cv.notify_all();
    };

    ScriptedEcrTerminal peer(ScriptedEcrTerminal::ApprovedPurchase());
    peer.Start();
    std::string version;
    ASSERT_TRUE(host.RunSync([&] {
        void* object = nullptr;
        ASSERT_EQ(kp::loader::CreateInstanceByProgId(kp::kProgIdKaveloPayApi, kp::IID_IKaveloPayApi, &object),
                  kp::S_OK);
        api = static_cast<kp::IKaveloPayApi*>(object);
        EXPECT_EQ(api->get_ver(&version), kp::S_OK);
        void* container = nullptr;
        ASSERT_EQ(api->QueryInterface(kp::IID_IKpConnectionPointContainer, &container), kp::S_OK);
        auto* cpc = static_cast<kp::IKpConnectionPointContainer*>(container);
        ASSERT_EQ(cpc->FindConnectionPoint(kp::IID_IKaveloPayApiEvents, &point), kp::S_OK);
        cpc->Release();
        ASSERT_EQ(point->Advise(&sink, host.Runner(), &cookie), kp::S_OK);
        std::int32_t r = -1;
        ASSERT_EQ(api->kpOpen("tester", peer.PortText().c_str(), 0, 0, &r), kp::S_OK);
        EXPECT_EQ(r, 0);
    }));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(version, ShownVersion(KAVELOPAY_VERSION_TEXT));

    // The link counts as open once the engine's thread runs; there is no
    // event for that, so the host looks again, bounded in count and time.
    bool open = false;
    const auto openBy = std::chrono::steady_clock::now() + kTestDeadline;
    for (int i = 0; i < 10000 && !open && std::chrono::steady_clock::now() < openBy; ++i) {
        ASSERT_TRUE(host.RunSync([&] {
            std::int16_t isOpen = 0;
            api->get_isOpen(&isOpen);
            open = isOpen == 1;
        }));
        if (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(open);

    ASSERT_TRUE(host.RunSync([&] {
        std::int32_t r = -1;
        ASSERT_EQ(api->startTransaction('0', 10000, 0, '0', nullptr, &r), kp::S_OK);
        EXPECT_EQ(r, 0);
    }));
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kTestDeadline, [&] { return !results.empty(); }));
    }
    ASSERT_TRUE(host.RunSync([&] {
        // Bank mode ends before the last "[00]" is on its way.
        const auto until = std::chrono::steady_clock::now() + kTestDeadline;
        for (int i = 0; i < 10000 && peer.Received().size() < 4 && std::chrono::steady_clock::now() < until; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::int32_t r = -1;
        EXPECT_EQ(api->kpClose(&r), kp::S_OK);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(point->Unadvise(cookie), kp::S_OK);
        point->Release();
        api->Release();
    }));
    EXPECT_TRUE(peer.Finish()) << peer.Failure();

    ASSERT_EQ(results.size(), 1u);
    const ResultSeen& seen = results[0];
    EXPECT_EQ(seen.result, '0');
    EXPECT_EQ(seen.accumulator, '0');
    EXPECT_EQ(seen.issuer, 3);
    EXPECT_EQ(seen.printNormal, "  KVITTERING\nKJ");
    EXPECT_EQ(seen.printSignature, "P  100,00 ");
    EXPECT_NE(seen.issuerName, "");
    EXPECT_EQ(seen.localModeData, "0003;0000;************1234;20260101120000;0;001;123456ABCDEF;0000;00000010000");
    // Events fired close together may read the display after the next
    // message has replaced it (the print texts replace "Vent..."), so any
    // text of the terminal's dialogue shows that its status reached the host.
    bool sawTerminalText = false;
    for (const std::string& text : displays)
        sawTerminalText = sawTerminalText || text == "Vent..." || text == "Mottar utskrift" ||
                          text == "Utskrift mottatt";
    EXPECT_TRUE(sawTerminalText);
    EXPECT_EQ(sink.resultCount, 1);
    EXPECT_EQ(g_handlerOverlaps, 0);
    for (std::thread::id id : sink.Threads())
        EXPECT_EQ(id, host.Id());
    EXPECT_EQ(sink.refs, 1);
}

}  // namespace
