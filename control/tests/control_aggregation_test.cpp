// The control as part of a host's aggregate: the outer object holds the
// control's inner unknown and reaches the control's interfaces through it,
// every interface of the control counts and queries on the outer object,
// releasing the outer object frees the control, what the aggregation rule
// forbids is refused, and the events reach a sink connected through the
// aggregate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestEnv.h"
#include "KaveloPAY/KaveloPayApi.h"
#include "aggregate_host.h"
#include "control/ApiHandler.h"
#include "control/KaveloPayApi.h"
#include "events_host.h"

namespace {

using kp::test::ControlTestEnv;
using kp::test::IID_ITestOuter;
using kp::test::OuterObject;
using kp::test::RecordingSink;

constexpr kp::Guid kNoSuchInterface = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

class AggregationTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A failed test may leave references; the control must go either way.
        if (outer.inner != nullptr) {
            outer.refs = 1;
            outer.Release();
        }
    }

    // The control made as part of `outer`.
    void Aggregate()
    {
        void* object = nullptr;
        ASSERT_EQ(CKaveloPayApi::CreateInstance(&outer, kp::IID_IKpUnknown, &object), kp::S_OK);
        ASSERT_NE(object, nullptr);
        outer.inner = static_cast<kp::IKpUnknown*>(object);
    }

    template <class Interface>
    Interface* Query(kp::IKpUnknown* from, const kp::Guid& iid)
    {
        void* object = nullptr;
        EXPECT_EQ(from->QueryInterface(iid, &object), kp::S_OK);
        return static_cast<Interface*>(object);
    }

    ControlTestEnv env;
    OuterObject outer;
};

TEST_F(AggregationTest, TheOuterObjectReachesTheControlAndHoldsItsCount)
{
    ASSERT_NO_FATAL_FAILURE(Aggregate());
    EXPECT_EQ(outer.refs, 1u) << "creation does not count on the outer object";
    EXPECT_EQ(outer.queries, 0);
    kp::IKpUnknown* inner = outer.inner;

    // The inner unknown is the control's own: it answers the unknown with
    // itself and counts on the control, not on the outer object.
    auto* innerAgain = Query<kp::IKpUnknown>(inner, kp::IID_IKpUnknown);
    EXPECT_EQ(innerAgain, inner);
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(inner->AddRef(), 3u);
    EXPECT_EQ(inner->Release(), 2u);
    EXPECT_EQ(innerAgain->Release(), 1u);

    // Each interface of the control, asked of the outer object: the control
    // answers it, the reference is the outer object's, and through it the
    // outer object stays the one identity.
    const kp::Guid controlInterfaces[] = {kp::IID_IKaveloPayApi, kp::IID_IKpDispatch,
                                          kp::IID_IKpConnectionPointContainer, kp::IID_IKpViewObject};
    for (const kp::Guid& iid : controlInterfaces) {
        auto* got = Query<kp::IKpUnknown>(&outer, iid);
        ASSERT_NE(got, nullptr);
        EXPECT_NE(got, inner);
        EXPECT_NE(got, static_cast<kp::IKpUnknown*>(&outer));
        EXPECT_EQ(outer.refs, 2u);
        EXPECT_EQ(Query<kp::IKpUnknown>(got, kp::IID_IKpUnknown), static_cast<kp::IKpUnknown*>(&outer));
        EXPECT_EQ(Query<kp::IKpUnknown>(got, IID_ITestOuter), static_cast<kp::IKpUnknown*>(&outer));
        EXPECT_EQ(outer.refs, 4u);
        outer.refs -= 2;  // the two references to the outer object itself
        got->Release();
        EXPECT_EQ(outer.refs, 1u);
    }
    void* nothing = reinterpret_cast<void*>(1);
    EXPECT_EQ(outer.QueryInterface(kNoSuchInterface, &nothing), kp::E_NOINTERFACE);
    EXPECT_EQ(nothing, nullptr);

    // The members work through the aggregate, called and late-bound; the
    // control's interface counts are the outer object's.
    auto* api = Query<kp::IKaveloPayApi>(&outer, kp::IID_IKaveloPayApi);
    EXPECT_EQ(api->AddRef(), 3u);
    EXPECT_EQ(api->Release(), 2u);
    std::int32_t r = -1;
    EXPECT_EQ(api->kpOpen("1234567", "", 0, 1, &r), kp::S_OK);
    EXPECT_EQ(r, kp::ERR_BAD_VERSION);
    kp::Variant result;
    EXPECT_EQ(api->Invoke(kp::DISPID_result, {}, &result), kp::S_OK);
    EXPECT_EQ(result.i, '!');
    // The control's other objects find their way back through the outer one.
    auto* container = Query<kp::IKpConnectionPointContainer>(api, kp::IID_IKpConnectionPointContainer);
    kp::IKpConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(kp::IID_IKaveloPayApiEvents, &point), kp::S_OK);
    EXPECT_EQ(Query<kp::IKaveloPayApi>(container, kp::IID_IKaveloPayApi), api);
    kp::IKpConnectionPointContainer* fromPoint = nullptr;
    ASSERT_EQ(point->GetConnectionPointContainer(&fromPoint), kp::S_OK);
    EXPECT_EQ(Query<kp::IKpUnknown>(fromPoint, kp::IID_IKpUnknown), static_cast<kp::IKpUnknown*>(&outer));
    // api, container, point, the api from the container, fromPoint and the
    // outer object asked of it: all on the outer object.
    EXPECT_EQ(outer.refs, 7u);
    outer.Release();
    fromPoint->Release();
    api->Release();
    point->Release();
    container->Release();
    EXPECT_EQ(outer.refs, 2u);
    EXPECT_NE(g_pPayApi, nullptr);

    // The host's last reference goes: the outer object lets go of the
    // control, which is freed with its handler.
    api->Release();
    EXPECT_EQ(outer.Release(), 0u);
    EXPECT_EQ(outer.inner, nullptr);
    EXPECT_EQ(g_pPayApi, nullptr);
    EXPECT_EQ(g_pApiHandler, nullptr);
    void* plain = nullptr;
    ASSERT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &plain), kp::S_OK);
    static_cast<kp::IKaveloPayApi*>(plain)->Release();
}

TEST_F(AggregationTest, AnOuterObjectMayAskForTheUnknownOnly)
{
    const kp::Guid refused[] = {kp::IID_IKaveloPayApi, kp::IID_IKpDispatch, kp::IID_IKpConnectionPointContainer,
                                kp::IID_IKpViewObject, kNoSuchInterface};
    void* factoryObject = nullptr;
    ASSERT_EQ(DllGetClassObject(kp::CLSID_KaveloPayApi, kp::IID_IKpClassFactory, &factoryObject), kp::S_OK);
    auto* factory = static_cast<kp::IKpClassFactory*>(factoryObject);
    for (const kp::Guid& iid : refused) {
        for (bool throughFactory : {false, true}) {
            SCOPED_TRACE(throughFactory ? "through the class factory" : "CKaveloPayApi::CreateInstance");
            void* object = reinterpret_cast<void*>(1);
            EXPECT_EQ(throughFactory ? factory->CreateInstance(&outer, iid, &object)
                                     : CKaveloPayApi::CreateInstance(&outer, iid, &object),
                      kp::CLASS_E_NOAGGREGATION);
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(g_pPayApi, nullptr) << "no control was made";
        }
    }
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(outer.queries, 0) << "the outer object was not touched";

    // With a control in the process the aggregate is refused as any second
    // control is, and the first stays whole.
    void* first = nullptr;
    ASSERT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &first), kp::S_OK);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(&outer, kp::IID_IKpUnknown, &object), kp::KP_E_CONTROL_EXISTS);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(&outer, kp::IID_IKaveloPayApi, &object), kp::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(g_pPayApi, static_cast<CKaveloPayApi*>(static_cast<kp::IKaveloPayApi*>(first)));
    EXPECT_EQ(static_cast<kp::IKaveloPayApi*>(first)->Release(), 0u);
    factory->Release();
}

TEST_F(AggregationTest, EventsReachASinkConnectedThroughTheAggregate)
{
    ASSERT_NO_FATAL_FAILURE(Aggregate());
    auto* api = Query<kp::IKaveloPayApi>(&outer, kp::IID_IKaveloPayApi);
    auto* container = Query<kp::IKpConnectionPointContainer>(&outer, kp::IID_IKpConnectionPointContainer);
    kp::IKpConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(kp::IID_IKaveloPayApiEvents, &point), kp::S_OK);
    container->Release();

    RecordingSink sink;
    std::vector<std::string> displays;
    // The handler reads the property the event announces, through the
    // aggregate's interface.
    sink.onEvent = [&](std::int32_t dispid) {
        std::string text = "<not read>";
        if (dispid == kp::DISPID_OnKaveloStatus) {
            EXPECT_EQ(api->get_display(&text), kp::S_OK);
        }
        displays.push_back(text);
    };
    std::uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(&sink, {}, &cookie), kp::S_OK);
    EXPECT_NE(cookie, 0u);
    g_pApiHandler->CallOnKaveloStatus();
    g_pApiHandler->CallOnKaveloReturn();
    EXPECT_EQ(sink.statusCount, 1);
    EXPECT_EQ(sink.resultCount, 1);
    EXPECT_EQ(sink.badCalls, 0);
    EXPECT_EQ(displays.size(), 2u);

    kp::IKpEnumConnections* connections = nullptr;
    ASSERT_EQ(point->EnumConnections(&connections), kp::S_OK);
    kp::KpConnectData entry{};
    std::uint32_t fetched = 0;
    EXPECT_EQ(connections->Next(1, &entry, &fetched), kp::S_OK);
    EXPECT_EQ(entry.cookie, cookie);
    entry.unknown->Release();
    connections->Release();
    EXPECT_EQ(point->Unadvise(cookie), kp::S_OK);
    g_pApiHandler->CallOnKaveloStatus();
    EXPECT_EQ(sink.statusCount, 1);

    // A sink still connected when the outer object lets go is released
    // with the control.
    RecordingSink late;
    ASSERT_EQ(point->Advise(&late, {}, &cookie), kp::S_OK);
    EXPECT_EQ(late.refs, 2);
    point->Release();
    api->Release();
    EXPECT_EQ(outer.Release(), 0u);
    EXPECT_EQ(g_pPayApi, nullptr);
    EXPECT_EQ(late.refs, 1);
    EXPECT_EQ(sink.refs, 1);
}

}  // namespace
