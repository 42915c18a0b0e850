// The event connection point and its sink table: slots and cookies, the log
// lines of a firing, the connection errors, the enumeration, and that the
// control lets go of every sink. Events are fired here on the test's own
// thread to sinks connected without a host thread, so they run directly.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ControlTestEnv.h"
#include "KaveloPAY/KaveloPayApi.h"
#include "control/ApiHandler.h"
#include "control/ConnectionPoint.h"
#include "control/KaveloPayApi.h"
#include "engine/Log.h"
#include "events_host.h"

namespace {

using kp::test::RecordingSink;

// Each test builds a real control, gets its event connection point through the container, connects
// recording sinks and fires events straight through g_pApiHandler. Results are read from the
// sinks' counters and reference counts, from the size of the sink table and, once the control is
// released, from its log. The sinks are locals of the test body and die before TearDown runs, so a
// test that leaves one connected has to release the control first; otherwise the table would still
// point at dead objects.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        void* object = nullptr;
        ASSERT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
        api = static_cast<kp::IKaveloPayApi*>(object);
        void* container = nullptr;
        ASSERT_EQ(api->QueryInterface(kp::IID_IKpConnectionPointContainer, &container), kp::S_OK);
        auto* cpc = static_cast<kp::IKpConnectionPointContainer*>(container);
        // An unknown interface id is asked for first, to show that a failed lookup leaves the
        // pointer null before the real lookup fills it.
        EXPECT_EQ(cpc->FindConnectionPoint(kp::IID_IKpClassFactory, &point), kp::CONNECT_E_NOCONNECTION);
        EXPECT_EQ(point, nullptr);
        ASSERT_EQ(cpc->FindConnectionPoint(kp::IID_IKaveloPayApiEvents, &point), kp::S_OK);
        cpc->Release();
    }
    // Tests whose sinks stay connected release the control themselves
    // before their sinks go out of scope.
    void TearDown() override { ReleaseControl(); }

    // Nulling both pointers makes a second call do nothing, so a test may release early and
    // TearDown can still run. The control goes only when both references are given back.
    void ReleaseControl()
    {
        if (point != nullptr)
            point->Release();
        point = nullptr;
        if (api != nullptr)
            api->Release();
        api = nullptr;
    }

    // The empty second argument of Advise means no host thread: the handler has returned by the
    // time the firing call does, so tests check counters right after it without waiting.
    std::uint32_t Connect(RecordingSink& sink)
    {
        std::uint32_t cookie = 0;
        EXPECT_EQ(point->Advise(&sink, {}, &cookie), kp::S_OK);
        EXPECT_NE(cookie, 0u);
        return cookie;
    }

    // Counts the slots of the array, empty ones included, not the live connections. Gives -1 once
    // the control is released.
    int Slots() { return api != nullptr ? static_cast<CKaveloPayApi*>(api)->eventPoint->sinks.GetSize() : -1; }

    // The firing lines of the main log, as "LEVEL text"; complete once the
    // control is released.
    std::vector<std::string> FiringLog()
    {
        std::ifstream in(env.Cwd() + "/" + kp::kMainLogName);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            // getline splits at the line feed only, so a carriage return before it would stay and
            // break the comparison with the expected text.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find("Could not Invoke") == std::string::npos && line.find("(Connections:") == std::string::npos)
                continue;
            // "<time stamp> <LEVEL, padded> <text>"
            for (std::string level : {"WARNING", "ERROR"}) {
                std::size_t at = line.find(" " + level + " ");
                if (at != std::string::npos) {
                    // The match starts at the space before the level, so at + size + 1 is the
                    // space after it: with ERROR found at 23, the search starts at 29 and skips
                    // the padding up to the text. A line with neither level is left out.
                    std::size_t text = line.find_first_not_of(' ', at + level.size() + 1);
                    lines.push_back(level + " " + line.substr(text));
                    break;
                }
            }
        }
        return lines;
    }

    // Constructed before SetUp creates the control and destroyed after TearDown releases it, so
    // the control lives entirely within this environment.
    kp::test::ControlTestEnv env;
    kp::IKaveloPayApi* api = nullptr;
    kp::IKpConnectionPoint* point = nullptr;
};

TEST_F(ConnectionTest, FiringServesEverySlotAndLogsEmptyOnesAndTheCount)
{
    RecordingSink a;
    RecordingSink b;
    g_pApiHandler->CallOnKaveloStatus();  // nobody connected
    std::uint32_t cookieA = Connect(a);
    EXPECT_EQ(Slots(), 1);
    g_pApiHandler->CallOnKaveloStatus();  // one sink: no count line
    EXPECT_EQ(a.statusCount, 1);

    std::uint32_t cookieB = Connect(b);
    EXPECT_NE(cookieA, cookieB);
    // The second connection grows the table from one slot to four, so two sinks now leave two
    // empty slots, and each firing logs both.
    EXPECT_EQ(Slots(), 4);
    g_pApiHandler->CallOnKaveloStatus();
    g_pApiHandler->CallOnKaveloReturn();
    EXPECT_EQ(a.statusCount, 2);
    EXPECT_EQ(b.statusCount, 1);
    EXPECT_EQ(a.resultCount, 1);
    EXPECT_EQ(b.resultCount, 1);
    EXPECT_EQ(a.badCalls + b.badCalls, 0);

    // Both gone: the array stays with four empty slots.
    EXPECT_EQ(point->Unadvise(cookieA), kp::S_OK);
    EXPECT_EQ(point->Unadvise(cookieB), kp::S_OK);
    EXPECT_EQ(Slots(), 4);
    g_pApiHandler->CallOnKaveloReturn();
    // a has had two status events and one result, b one of each: five in all, so the last firing
    // reached nobody.
    EXPECT_EQ(a.Events() + b.Events(), 5);

    ReleaseControl();
    // Twelve lines: one for the firing without a table, none for the single full slot, three each
    // for the two firings with two empty slots, and five for the last with four. The count in the
    // closing line is that of slots, so it says 4 even when nobody is connected.
    const std::vector<std::string> expected = {
        "ERROR OnKaveloStatus (Connections: 0)",
        "WARNING Could not Invoke 0x2 - OnKaveloStatus",
        "WARNING Could not Invoke 0x2 - OnKaveloStatus",
        "WARNING OnKaveloStatus (Connections: 4)",
        "WARNING Could not Invoke 0x1 - OnKaveloReturn",
        "WARNING Could not Invoke 0x1 - OnKaveloReturn",
        "WARNING OnKaveloReturn (Connections: 4)",
        "WARNING Could not Invoke 0x1 - OnKaveloReturn",
        "WARNING Could not Invoke 0x1 - OnKaveloReturn",
        "WARNING Could not Invoke 0x1 - OnKaveloReturn",
        "WARNING Could not Invoke 0x1 - OnKaveloReturn",
        "WARNING OnKaveloReturn (Connections: 4)",
    };
    EXPECT_EQ(FiringLog(), expected);
}

// A table of one slot shrinks to nothing when its sink leaves, unlike one of four, which keeps its
// empty slots. The next firing therefore logs the error with count 0 instead of warnings about
// empty slots.
TEST_F(ConnectionTest, TheOnlySinkGoneEmptiesTheTable)
{
    RecordingSink a;
    std::uint32_t cookie = Connect(a);
    EXPECT_EQ(point->Unadvise(cookie), kp::S_OK);
    EXPECT_EQ(Slots(), 0);
    g_pApiHandler->CallOnKaveloStatus();
    EXPECT_EQ(a.Events(), 0);
    ReleaseControl();
    EXPECT_EQ(FiringLog(), std::vector<std::string>{"ERROR OnKaveloStatus (Connections: 0)"});
}

TEST_F(ConnectionTest, SlotsDoubleWhenFullAndRefillTheFirstGap)
{
    RecordingSink sinks[6];
    std::vector<std::uint32_t> cookies;
    // Slots after each connection: one for the first, four from the second on, and eight when the
    // fifth finds all four taken.
    const int expectedSlots[] = {1, 4, 4, 4, 8, 8};
    for (int i = 0; i < 6; ++i) {
        cookies.push_back(Connect(sinks[i]));
        EXPECT_EQ(Slots(), expectedSlots[i]) << "after sink " << i;
    }
    // Unadvise the second; the next connection takes its slot.
    ASSERT_EQ(point->Unadvise(cookies[1]), kp::S_OK);
    RecordingSink late;
    std::uint32_t lateCookie = Connect(late);
    {
        // The cookie is read under the table's lock, and the block ends that lock before the event
        // is fired below.
        CGitSinkArray& table = static_cast<CKaveloPayApi*>(api)->eventPoint->sinks;
        std::lock_guard<std::mutex> lock(table.lock);
        EXPECT_EQ(table.CookieAt(1), lateCookie);
    }
    g_pApiHandler->CallOnKaveloStatus();
    // Sink 1 left before the only firing, so it alone stays at zero; its slot now serves the late
    // sink.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sinks[i].statusCount, i == 1 ? 0 : 1) << "sink " << i;
    EXPECT_EQ(late.statusCount, 1);
    EXPECT_EQ(Slots(), 8);
    ReleaseControl();  // before the sinks go
}

TEST_F(ConnectionTest, ConnectionErrors)
{
    RecordingSink notASink;
    notASink.answersEvents = false;
    RecordingSink failing;
    failing.queryFailure = kp::E_FAIL;
    RecordingSink good;
    // 77 is no expected result: finding 0 afterwards proves that a failed Advise clears the cookie
    // instead of leaving it untouched.
    std::uint32_t cookie = 77;
    EXPECT_EQ(point->Advise(nullptr, {}, &cookie), kp::E_POINTER);
    EXPECT_EQ(point->Advise(&good, {}, nullptr), kp::E_POINTER);
    EXPECT_EQ(point->Advise(&notASink, {}, &cookie), kp::CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    cookie = 77;
    // A sink that merely lacks the events interface gives CONNECT_E_CANNOTCONNECT, while any other
    // failure of its query, as here, comes back unchanged.
    EXPECT_EQ(point->Advise(&failing, {}, &cookie), kp::E_FAIL);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(notASink.refs, 1);
    EXPECT_EQ(Slots(), 0);

    std::uint32_t valid = Connect(good);
    EXPECT_EQ(point->Unadvise(0), kp::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(valid + 1000), kp::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(valid), kp::S_OK);
    // A cookie is good for one Unadvise; using it again fails just like one that was never given
    // out.
    EXPECT_EQ(point->Unadvise(valid), kp::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(good.refs, 1);

    kp::Guid iid{};
    EXPECT_EQ(point->GetConnectionInterface(nullptr), kp::E_POINTER);
    EXPECT_EQ(point->GetConnectionInterface(&iid), kp::S_OK);
    EXPECT_TRUE(iid == kp::IID_IKaveloPayApiEvents);

    void* object = nullptr;
    EXPECT_EQ(point->QueryInterface(kp::IID_IKpConnectionPoint, nullptr), kp::E_POINTER);
    EXPECT_EQ(point->QueryInterface(kp::IID_IKaveloPayApi, &object), kp::E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(point->QueryInterface(kp::IID_IKpUnknown, &object), kp::S_OK);
    EXPECT_EQ(object, static_cast<void*>(point));
    // Gives back the reference that QueryInterface added. The fixture keeps its own, and a
    // leftover one would keep the control alive past ReleaseControl.
    point->Release();

    kp::IKpConnectionPointContainer* container = nullptr;
    ASSERT_EQ(point->GetConnectionPointContainer(&container), kp::S_OK);
    kp::IKpConnectionPoint* again = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(kp::IID_IKaveloPayApiEvents, &again), kp::S_OK);
    EXPECT_EQ(again, point);
    again->Release();
    container->Release();
}

TEST_F(ConnectionTest, EnumerationGivesTheLiveConnectionsWithTheirCookies)
{
    RecordingSink sinks[4];
    std::uint32_t cookies[4];
    for (int i = 0; i < 4; ++i)
        cookies[i] = Connect(sinks[i]);
    ASSERT_EQ(point->Unadvise(cookies[0]), kp::S_OK);
    ASSERT_EQ(point->Unadvise(cookies[2]), kp::S_OK);

    EXPECT_EQ(point->EnumConnections(nullptr), kp::E_POINTER);
    kp::IKpEnumConnections* connections = nullptr;
    ASSERT_EQ(point->EnumConnections(&connections), kp::S_OK);
    kp::KpConnectData data[3] = {};
    std::uint32_t fetched = 0;
    // Three are asked for but only sinks 1 and 3 are still connected, so the result is S_FALSE
    // with two fetched, in slot order and without gaps for the empty slots.
    EXPECT_EQ(connections->Next(3, data, &fetched), kp::S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].cookie, cookies[1]);
    EXPECT_EQ(data[1].cookie, cookies[3]);
    EXPECT_EQ(data[0].unknown, static_cast<kp::IKpUnknown*>(&sinks[1]));
    EXPECT_EQ(data[1].unknown, static_cast<kp::IKpUnknown*>(&sinks[3]));
    // Next hands out each sink with a reference that the caller owns and must release.
    data[0].unknown->Release();
    data[1].unknown->Release();

    kp::IKpEnumConnections* copy = nullptr;
    EXPECT_EQ(connections->Reset(), kp::S_OK);
    EXPECT_EQ(connections->Skip(1), kp::S_OK);
    // The clone takes over the position: after Reset and Skip(1) it stands at the second live
    // connection, so its Next yields sink 3 and a further Skip finds nothing left. Asking for a
    // single entry allows a null count.
    ASSERT_EQ(connections->Clone(&copy), kp::S_OK);
    EXPECT_EQ(copy->Next(1, data, nullptr), kp::S_OK);
    EXPECT_EQ(data[0].cookie, cookies[3]);
    data[0].unknown->Release();
    EXPECT_EQ(copy->Skip(1), kp::S_FALSE);
    copy->Release();
    connections->Release();
    // The enumerators held references of their own, all given back.
    EXPECT_EQ(sinks[1].refs, 2);
    EXPECT_EQ(sinks[3].refs, 2);
    ReleaseControl();
}

TEST_F(ConnectionTest, ReleaseLetsGoOfEverySinkAndThePointKeepsTheControlAlive)
{
    RecordingSink a;
    RecordingSink b;
    Connect(a);
    Connect(b);
    EXPECT_EQ(a.refs, 2);
    // Released in the opposite order to ReleaseControl, to show that the point alone holds the
    // control. Both pointers are nulled so that TearDown releases nothing twice.
    api->Release();
    api = nullptr;
    EXPECT_NE(g_pPayApi, nullptr) << "the connection point still holds the control";
    point->Release();
    point = nullptr;
    EXPECT_EQ(g_pPayApi, nullptr);
    // Neither sink was disconnected; the count falls from 2 to the sink's own 1 because the dying
    // control drops its connections.
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);
}

TEST_F(ConnectionTest, HandlersMayCallMembersDisconnectThemselvesAndFail)
{
    RecordingSink selfRemoving;
    RecordingSink failing;
    failing.invokeResult = kp::E_FAIL;
    RecordingSink throwing;
    throwing.throwInHandler = true;
    RecordingSink last;
    std::uint32_t selfCookie = Connect(selfRemoving);
    Connect(failing);
    Connect(throwing);
    Connect(last);
    // Both start values differ from what a successful handler leaves, so a handler that never ran,
    // or a member call that failed, shows up in the checks.
    std::string display = "unset";
    kp::HRESULT unadvised = kp::E_FAIL;
    // Runs inside the firing call on the same thread, so reading a property and changing the table
    // from here must not block on anything the firing holds.
    selfRemoving.onEvent = [&](std::int32_t) {
        api->get_display(&display);
        unadvised = point->Unadvise(selfCookie);
    };
    g_pApiHandler->CallOnKaveloStatus();
    EXPECT_EQ(unadvised, kp::S_OK);
    EXPECT_NE(display, "unset");
    // A failing or throwing handler neither stops the others nor repeats.
    EXPECT_EQ(failing.statusCount, 1);
    EXPECT_EQ(throwing.statusCount, 1);
    EXPECT_EQ(last.statusCount, 1);
    // The second firing reaches the later sinks again but not the one that removed itself. That
    // sink's count is back to 1, so the reference held for its running call was returned as well.
    g_pApiHandler->CallOnKaveloStatus();
    EXPECT_EQ(selfRemoving.statusCount, 1);
    EXPECT_EQ(last.statusCount, 2);
    EXPECT_EQ(selfRemoving.refs, 1);
    ReleaseControl();
}

}  // namespace
