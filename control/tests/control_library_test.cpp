// The control as a host meets it: the shared library loaded by path, the
// class factory from its export, then only the public interface.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestEnv.h"
#include "KaveloPAY/KaveloPayApi.h"

namespace {

using kp::Variant;

// Loads the shared library at run time and drives the control through its exported function and
// interface pointers. SetUp goes from the library to the class factory and on to the control;
// TearDown goes back, releasing the control before dlclose, because its code lies in the library.
// Both pointers start as null, so TearDown also copes with a SetUp that stopped halfway. Tests
// then reach members through Invoke, which puts their results into a Variant.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves undefined symbols at once, so a missing one fails here with a text
        // from dlerror and not later in a call.
        library = ::dlopen(KP_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        auto get = reinterpret_cast<kp::DllGetClassObjectFn>(::dlsym(library, "DllGetClassObject"));
        ASSERT_NE(get, nullptr);
        void* object = nullptr;
        ASSERT_EQ(get(kp::CLSID_KaveloPayApi, kp::IID_IKpClassFactory, &object), kp::S_OK);
        auto* factory = static_cast<kp::IKpClassFactory*>(object);
        object = nullptr;
        // A failure is noted without leaving SetUp, so that the factory is still released; the
        // null check after it then stops the test.
        EXPECT_EQ(factory->CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
        factory->Release();
        api = static_cast<kp::IKaveloPayApi*>(object);
        ASSERT_NE(api, nullptr);
    }
    void TearDown() override {
        if (api) api->Release();
        if (library) ::dlclose(library);
    }
    Variant Get(std::int32_t dispid) {
        Variant out;
        EXPECT_EQ(api->Invoke(dispid, {}, &out), kp::S_OK) << "member " << dispid;
        return out;
    }

    kp::test::ControlTestEnv env;
    void* library = nullptr;
    kp::IKaveloPayApi* api = nullptr;
};

TEST_F(LibraryTest, AHostDrivesTheControlByMemberId) {
    std::int32_t id = 0;
    ASSERT_EQ(api->GetIDsOfNames("display", &id), kp::S_OK);
    Variant v = Get(id);
    EXPECT_EQ(v.type, Variant::Type::Str);
    EXPECT_EQ(v.s, "Vent");
    EXPECT_EQ(Get(id).s, "") << "reading the display empties it";
    EXPECT_EQ(Get(kp::DISPID_ver).s, "0.0.0");
    v = Get(kp::DISPID_result);
    EXPECT_EQ(v.type, Variant::Type::I2);
    EXPECT_EQ(v.i, '!');
    EXPECT_EQ(Get(kp::DISPID_accumulator).i, '0');
    EXPECT_EQ(Get(kp::DISPID_localModeData).s, "");

    Variant out;
    // Two results come back: S_OK says that the member was called, while out holds what kpOpen
    // itself returned, here 100.
    ASSERT_EQ(api->Invoke(kp::DISPID_kpOpen,
                          {Variant::MakeStr("tester"), Variant::MakeStr("/dev/kp-no-such-port"), Variant::MakeI4(9600),
                           Variant::MakeI2(1)},
                          &out),
              kp::S_OK);
    EXPECT_EQ(out.type, Variant::Type::I4);
    EXPECT_EQ(out.i, 100) << "port not found";
    ASSERT_EQ(api->Invoke(kp::DISPID_startTransaction,
                          {Variant::MakeI2('0'), Variant::MakeI4(100), Variant::MakeI4(0), Variant::MakeI2('0')}, &out),
              kp::S_OK);
    EXPECT_EQ(out.i, 107) << "not open";
    ASSERT_EQ(api->Invoke(kp::DISPID_kpClose, {}, &out), kp::S_OK);
    EXPECT_EQ(out.i, 0);
    // The main log went to the current directory.
    EXPECT_NE(kp::test::ControlTestEnv::ReadFile(env.Cwd() + "/KaveloPAY.log").find("Init of com"), std::string::npos);
}

TEST_F(LibraryTest, TheLibraryHoldsOneControl) {
    auto get = reinterpret_cast<kp::DllGetClassObjectFn>(::dlsym(library, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    void* object = nullptr;
    ASSERT_EQ(get(kp::CLSID_KaveloPayApi, kp::IID_IKpClassFactory, &object), kp::S_OK);
    auto* factory = static_cast<kp::IKpClassFactory*>(object);
    void* second = nullptr;
    // SetUp's control is still alive. The factory can be had again, but it refuses a second
    // control and leaves the pointer null.
    EXPECT_EQ(factory->CreateInstance(nullptr, kp::IID_IKaveloPayApi, &second), kp::KP_E_CONTROL_EXISTS);
    EXPECT_EQ(second, nullptr);
    factory->Release();
}

}  // namespace
