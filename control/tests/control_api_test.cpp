// The control through its public interface: member answers without engine
// objects, the consuming reads, the version text, late-bound calls and the
// one-control-per-process rule.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ControlTestEnv.h"
#include "KaveloPAY/KaveloPayApi.h"
#include "control/ApiHandler.h"
#include "control/ConnectionPoint.h"
#include "control/KaveloPayApi.h"
#include "engine/HostCom.h"
#include "engine/Log.h"
#include "engine/TerminalCom.h"

// Allocation failures of the engine's objects: the nothrow allocation of an
// object of the armed size fails once, after g_skipMatches allocations of
// that size went through (objects made earlier that happen to be as big).
namespace {
// Tests the control in-process, calling its members both directly and through Invoke by member id.
// The fixture holds the current control in api and releases it in TearDown; a test that needs
// another one releases the first and clears the pointer, since a second control is refused while
// one lives. Create can arm the replaced nothrow operator new through two shared atomics, so that
// creation goes on with one engine object missing. A size of 0 here means that nothing is armed.
std::atomic<std::size_t> g_failSize{0};
// Counts down on each allocation of the armed size. With 1, the first match reads 1 and goes
// through, the second reads 0 and fails.
std::atomic<int> g_skipMatches{0};
}

// Replaces the nothrow form for the whole test program; plain new is not affected. Memory still
// comes from the ordinary operator new, so the matching delete stays valid.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    std::size_t armed = g_failSize.load();
    if (armed != 0 && size == armed) {
        // The exchange disarms in the same step that decides to fail, so two threads allocating at
        // once cannot both get null.
        if (g_skipMatches.fetch_sub(1) <= 0 && g_failSize.compare_exchange_strong(armed, 0)) return nullptr;
    }
    // The function is noexcept, so a bad_alloc leaving it would end the program; it becomes the
    // null that nothrow callers expect.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using kp::Variant;
using kp::test::ControlTestEnv;

class ApiTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so the next test does not meet a leftover control.
    void TearDown() override {
        if (api) api->Release();
    }
    // Fails the nothrow allocation of the object at this place in the
    // order in which creation makes them; 0 fails nothing.
    enum Object { None = -1, Handler = 2, Engine = 3, Link = 4, Log = 5 };
    // The enum value is an index into sizes, which must follow the order in which creation
    // allocates. Objects are told apart by size alone, so earlier ones of equal size are counted
    // and let through: if the connection point were as big as the engine, Engine would give a skip
    // of 1.
    void Create(Object fail = None) {
        const std::size_t sizes[] = {sizeof(CKaveloPayApi), sizeof(CGitConnectionPoint), sizeof(CApiHandler),
                                     sizeof(kp::CTerminalCom), sizeof(kp::CHostCom), sizeof(kp::CLog)};
        const std::size_t failSize = fail == None ? 0 : sizes[fail];
        int skip = 0;
        for (int i = 0; i < fail; ++i)
            if (sizes[i] == failSize) ++skip;
        // Set before the size, because storing the size is what arms the operator.
        g_skipMatches = skip;
        g_failSize = failSize;
        void* object = nullptr;
        ASSERT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
        // Disarmed once creation is done, so a failure that found no match cannot hit a later
        // allocation.
        g_failSize = 0;
        api = static_cast<kp::IKaveloPayApi*>(object);
    }
    // Two answers are kept apart: Invoke's HRESULT says whether the call was made, and the
    // returned number is the member's own code, such as ERR_NOT_OPEN.
    std::int32_t Call(std::int32_t dispid, std::vector<Variant> args = {}) {
        Variant out;
        EXPECT_EQ(api->Invoke(dispid, args, &out), kp::S_OK) << "member " << dispid;
        EXPECT_EQ(out.type, Variant::Type::I4) << "member " << dispid;
        return out.i;
    }
    // Reading can use the text up: a second call for the same member may give an empty string.
    std::string Text(std::int32_t dispid) {
        Variant out;
        EXPECT_EQ(api->Invoke(dispid, {}, &out), kp::S_OK) << "member " << dispid;
        EXPECT_EQ(out.type, Variant::Type::Str) << "member " << dispid;
        return out.s;
    }
    int Small(std::int32_t dispid) {
        Variant out;
        EXPECT_EQ(api->Invoke(dispid, {}, &out), kp::S_OK) << "member " << dispid;
        EXPECT_EQ(out.type, Variant::Type::I2) << "member " << dispid;
        return out.i;
    }

    // Built before any control and destroyed after TearDown has released it, so the control's
    // whole life falls inside the test environment.
    ControlTestEnv env;
    kp::IKaveloPayApi* api = nullptr;
};

TEST_F(ApiTest, AnswersWhenAnEngineObjectIsMissing) {
    struct Case {
        const char* name;
        Object fail;
        // kpOpen differs from the others without a handler: it names the missing IP link while
        // they name the missing engine. Without the link the engine is there, so closing succeeds
        // and requests are merely not open.
        std::int32_t open, close, request;  // request: the four request members
    } cases[] = {
        {"no handler", Handler, kp::ERR_NO_IP_LINK, kp::ERR_NO_ENGINE, kp::ERR_NO_ENGINE},
        {"no engine", Engine, kp::ERR_NO_ENGINE, kp::ERR_NO_ENGINE, kp::ERR_NO_ENGINE},
        {"no TCP link", Link, kp::ERR_NO_IP_LINK, kp::ERR_OK, kp::ERR_NOT_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Creation itself has to succeed with the object missing; the ASSERT in Create checks
        // that.
        Create(c.fail);
        EXPECT_EQ(Call(kp::DISPID_kpOpen, {Variant::MakeStr("kavelo"), Variant::MakeStr("COM1"), Variant::MakeI4(0),
                                           Variant::MakeI2(0)}),
                  c.open);
        EXPECT_EQ(Call(kp::DISPID_startTransaction,
                       {Variant::MakeI2('0'), Variant::MakeI4(100), Variant::MakeI4(0), Variant::MakeI2('0')}),
                  c.request);
        EXPECT_EQ(Call(kp::DISPID_startAdmin, {Variant::MakeI2(0x3130)}), c.request);
        EXPECT_EQ(Call(kp::DISPID_startTestCom), c.request);
        EXPECT_EQ(Call(kp::DISPID_cancelRequest), c.request);
        EXPECT_EQ(Call(kp::DISPID_kpClose), c.close);
        // Zero and empty are the answers with no engine to ask. A working engine starts with other
        // values, for instance '!' for the result.
        if (c.request == kp::ERR_NO_ENGINE) {
            for (std::int32_t id : {kp::DISPID_isInBankMode, kp::DISPID_isOpen, kp::DISPID_result,
                                    kp::DISPID_accumulator, kp::DISPID_issuer})
                EXPECT_EQ(Small(id), 0) << "member " << id;
            for (std::int32_t id : {kp::DISPID_printNormal, kp::DISPID_display, kp::DISPID_printSignature,
                                    kp::DISPID_localModeData, kp::DISPID_issuerName})
                EXPECT_EQ(Text(id), "") << "member " << id;
            EXPECT_EQ(api->setOptConfig(2), kp::S_OK);
            EXPECT_EQ(api->setPrintWidth(40), kp::S_OK);
            EXPECT_EQ(api->setTransData("x"), kp::S_OK);
        }
        // The next case needs a new control, and the cleared pointer keeps TearDown from releasing
        // this one twice.
        api->Release();
        api = nullptr;
    }
}

TEST_F(ApiTest, WithoutALogTheControlWorks) {
    Create(Log);
    // Seven characters where six are expected, so the open ends at the version check.
    EXPECT_EQ(Call(kp::DISPID_kpOpen,
                   {Variant::MakeStr("toolong"), Variant::MakeStr("COM1"), Variant::MakeI4(0), Variant::MakeI2(1)}),
              kp::ERR_BAD_VERSION);
    EXPECT_EQ(Call(kp::DISPID_kpClose), kp::ERR_OK);
    EXPECT_FALSE(ControlTestEnv::Exists(env.Cwd() + "/KaveloPAY.log"));
}

TEST_F(ApiTest, ResultDefaultsAndConsumingReads) {
    Create();
    EXPECT_EQ(Small(kp::DISPID_result), '!');
    EXPECT_EQ(Small(kp::DISPID_accumulator), '0');
    EXPECT_EQ(Small(kp::DISPID_issuer), 0);
    EXPECT_EQ(Small(kp::DISPID_isOpen), 0);
    EXPECT_EQ(Small(kp::DISPID_isInBankMode), 0);
    // A text, then empty.
    EXPECT_EQ(Text(kp::DISPID_display), "Vent");
    // The first read took the text away; issuerName below behaves the same.
    EXPECT_EQ(Text(kp::DISPID_display), "");
    EXPECT_EQ(Text(kp::DISPID_issuerName), "UTSTEDER xx");
    EXPECT_EQ(Text(kp::DISPID_issuerName), "");
    EXPECT_EQ(Text(kp::DISPID_printNormal), "");
    EXPECT_EQ(Text(kp::DISPID_printSignature), "");
    EXPECT_EQ(Text(kp::DISPID_localModeData), "");
    EXPECT_EQ(Text(kp::DISPID_localModeData), "");
}

TEST_F(ApiTest, RequestsBeforeOpenAreRefusedByTheEngine) {
    Create();
    // The refusal comes back in r while the HRESULT stays S_OK, so both are checked for each call.
    std::int32_t r = -1;
    EXPECT_EQ(api->startTransaction('0', 100, 0, '0', nullptr, &r), kp::S_OK);
    EXPECT_EQ(r, kp::ERR_NOT_OPEN);
    EXPECT_EQ(api->startAdmin(0x3130, &r), kp::S_OK);
    EXPECT_EQ(r, kp::ERR_NOT_OPEN);
    EXPECT_EQ(api->startTestCom(&r), kp::S_OK);
    EXPECT_EQ(r, kp::ERR_NOT_OPEN);
    EXPECT_EQ(api->cancelRequest(&r), kp::S_OK);
    EXPECT_EQ(r, kp::ERR_NOT_OPEN);
    EXPECT_EQ(api->kpClose(&r), kp::S_OK);
    EXPECT_EQ(r, kp::ERR_OK);
    EXPECT_EQ(api->kpOpen("1234567", "COM1", 0, 0, &r), kp::S_OK);
    EXPECT_EQ(r, kp::ERR_BAD_VERSION);
    // An empty version has the wrong length, hence the same refusal as for seven characters.
    EXPECT_EQ(api->kpOpen(nullptr, nullptr, 0, 0, &r), kp::S_OK);
    EXPECT_EQ(r, kp::ERR_BAD_VERSION) << "a null text is empty";
    // Null result places are refused, not written through.
    EXPECT_EQ(api->kpClose(nullptr), kp::E_POINTER);
    EXPECT_EQ(api->get_display(nullptr), kp::E_POINTER);
    EXPECT_EQ(api->get_result(nullptr), kp::E_POINTER);
}

TEST_F(ApiTest, VersionTextWithoutRegistration) {
    Create();
    std::string version;
    EXPECT_EQ(api->get_ver(&version), kp::S_OK);
    EXPECT_EQ(version, "0.0.0");
    // Unlike the display text, the version is still there on a second read.
    EXPECT_EQ(Text(kp::DISPID_ver), "0.0.0");
}

TEST_F(ApiTest, LateBoundCallsCheckTheirArguments) {
    Create();
    Variant out;
    const Variant i2 = Variant::MakeI2(1);
    const Variant s = Variant::MakeStr("kavelo");
    struct Case {
        const char* name;
        std::int32_t dispid;
        std::vector<Variant> args;
        // The HRESULT of Invoke, not the member's code: startTransaction wants S_OK here although
        // nothing is open.
        kp::HRESULT want;
    } cases[] = {
        {"unknown member", 21, {}, kp::DISP_E_MEMBERNOTFOUND},
        {"member 0", 0, {}, kp::DISP_E_MEMBERNOTFOUND},
        {"property with an argument", kp::DISPID_display, {i2}, kp::DISP_E_BADPARAMCOUNT},
        {"too few", kp::DISPID_kpOpen, {s, s, Variant::MakeI4(0)}, kp::DISP_E_BADPARAMCOUNT},
        {"too many", kp::DISPID_startTransaction, {i2, i2, i2, i2, s, s}, kp::DISP_E_BADPARAMCOUNT},
        {"text for a number", kp::DISPID_startAdmin, {Variant::MakeStr("ten")}, kp::DISP_E_TYPEMISMATCH},
        {"too big for 16 bits", kp::DISPID_setPrintWidth, {Variant::MakeI4(40000)}, kp::DISP_E_OVERFLOW},
        {"too big for 32 bits", kp::DISPID_setOptConfig, {Variant::MakeStr("4294967296")}, kp::DISP_E_OVERFLOW},
        {"decimal text for a number", kp::DISPID_setPrintWidth, {Variant::MakeStr(" 40 ")}, kp::S_OK},
        {"optional operator id left out", kp::DISPID_startTransaction, {i2, i2, i2, i2}, kp::S_OK},
        {"optional operator id given", kp::DISPID_startTransaction, {i2, i2, i2, i2, s}, kp::S_OK},
    };
    // Arguments are checked by count, type and range: 40000 is above 32767, 4294967296 is 2 to the
    // power 32, and " 40 " converts in spite of its blanks.
    for (const Case& c : cases) EXPECT_EQ(api->Invoke(c.dispid, c.args, &out), c.want) << c.name;

    EXPECT_EQ(api->Invoke(kp::DISPID_setTransData, {Variant::MakeStr("AB")}, &out), kp::S_OK);
    // The last table case left a number in out, so Empty shows that the old value was cleared.
    EXPECT_EQ(out.type, Variant::Type::Empty) << "setters give nothing back";
    EXPECT_EQ(api->Invoke(kp::DISPID_kpClose, {}, nullptr), kp::S_OK) << "no place for a result";

    std::int32_t id = 0;
    // Names match without regard to case but only in full: "issuerNam" is unknown.
    EXPECT_EQ(api->GetIDsOfNames("STARTTRANSACTION", &id), kp::S_OK);
    EXPECT_EQ(id, kp::DISPID_startTransaction);
    EXPECT_EQ(api->GetIDsOfNames("issuerName", &id), kp::S_OK);
    EXPECT_EQ(id, kp::DISPID_issuerName);
    EXPECT_EQ(api->GetIDsOfNames("issuerNam", &id), kp::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(api->GetIDsOfNames(nullptr, &id), kp::E_POINTER);
}

TEST_F(ApiTest, OneControlPerProcess) {
    Create();
    // Starts non-null so that the check below proves the refusal cleared it.
    void* second = reinterpret_cast<void*>(1);
    EXPECT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &second), kp::KP_E_CONTROL_EXISTS);
    EXPECT_EQ(second, nullptr);
    // The first control still has its engine.
    std::int32_t r = -1;
    // A bad version is the engine's answer; a lost engine would give ERR_NO_ENGINE instead.
    EXPECT_EQ(api->kpOpen("1234567", "", 0, 1, &r), kp::S_OK);
    EXPECT_EQ(r, kp::ERR_BAD_VERSION);
    api->Release();
    api = nullptr;
    EXPECT_NE(ControlTestEnv::ReadFile(env.Cwd() + "/KaveloPAY.log").find("Second control refused"),
              std::string::npos);
    // Once released, a new one may be made.
    Create();
    EXPECT_NE(api, nullptr);
}

TEST_F(ApiTest, CreationRules) {
    void* object = nullptr;
    EXPECT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, nullptr), kp::E_POINTER);
    // An outer object may ask for the unknown interface only; refused before
    // the outer object is touched (control_aggregation_test has the rest).
    auto* outer = reinterpret_cast<kp::IKpUnknown*>(&object);
    EXPECT_EQ(CKaveloPayApi::CreateInstance(outer, kp::IID_IKaveloPayApi, &object), kp::CLASS_E_NOAGGREGATION);
    const kp::Guid unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CKaveloPayApi::CreateInstance(nullptr, unknown, &object), kp::E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The refused query released the control again: a new one can be made.
    ASSERT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKpUnknown, &object), kp::S_OK);
    auto* identity = static_cast<kp::IKpUnknown*>(object);
    void* dispatch = nullptr;
    EXPECT_EQ(identity->QueryInterface(kp::IID_IKpDispatch, &dispatch), kp::S_OK);
    EXPECT_EQ(dispatch, object);
    EXPECT_EQ(identity->Release(), 1u);
    EXPECT_EQ(identity->Release(), 0u);
}

}  // namespace
