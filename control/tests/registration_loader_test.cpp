// Creating the control by name as a host does: ProgID to class id to the
// registered library, its class factory, the version read back from the
// registered file; and the Windows errors for what cannot be created.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ControlTestEnv.h"
#include "KaveloPAY/Loader.h"
#include "aggregate_host.h"
#include "registration_support.h"

namespace {

using namespace kp::test;
using kp::platform::HKEY_CLASSES_ROOT;

const std::string kClassKey = std::string("CLSID\\") + kClsidText;
constexpr kp::Guid kOtherClass = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
constexpr char kOtherClassText[] = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

class LoaderTest : public ::testing::Test {
protected:
    std::string Version(kp::IKaveloPayApi* api)
    {
        std::string text;
        EXPECT_EQ(api->get_ver(&text), kp::S_OK);
        return text;
    }

    ControlTestEnv env;
    Library library{KP_LIBRARY_FILE};
};

TEST_F(LoaderTest, CreatesTheControlByEitherProgIdAndReadsItsVersion)
{
    ASSERT_EQ(library.registerServer(), kp::S_OK);
    for (const char* progId : {kp::kProgIdKaveloPayApi, kp::kProgIdKaveloPayApiVersioned}) {
        kp::Guid clsid{};
        ASSERT_EQ(kp::loader::CLSIDFromProgID(progId, &clsid), kp::S_OK) << progId;
        EXPECT_TRUE(clsid == kp::CLSID_KaveloPayApi);
        void* object = nullptr;
        ASSERT_EQ(kp::loader::CreateInstanceByProgId(progId, kp::IID_IKaveloPayApi, &object), kp::S_OK) << progId;
        auto* api = static_cast<kp::IKaveloPayApi*>(object);
        EXPECT_EQ(Version(api), ShownVersion(KAVELOPAY_VERSION_TEXT));
        EXPECT_EQ(library.canUnloadNow(), kp::S_FALSE);
        api->Release();
        EXPECT_EQ(library.canUnloadNow(), kp::S_OK);
    }
}

TEST_F(LoaderTest, CreatesTheControlByProgIdAsPartOfAnAggregate)
{
    ASSERT_EQ(library.registerServer(), kp::S_OK);
    OuterObject outer;
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(kp::loader::CreateInstanceByProgId(kp::kProgIdKaveloPayApi, &outer, kp::IID_IKaveloPayApi, &object),
              kp::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(library.canUnloadNow(), kp::S_OK) << "no control was made";

    ASSERT_EQ(kp::loader::CreateInstanceByProgId(kp::kProgIdKaveloPayApiVersioned, &outer, kp::IID_IKpUnknown, &object),
              kp::S_OK);
    outer.inner = static_cast<kp::IKpUnknown*>(object);
    EXPECT_EQ(outer.refs, 1u);
    void* found = nullptr;
    ASSERT_EQ(outer.QueryInterface(kp::IID_IKaveloPayApi, &found), kp::S_OK);
    auto* api = static_cast<kp::IKaveloPayApi*>(found);
    EXPECT_EQ(outer.refs, 2u);
    EXPECT_EQ(Version(api), ShownVersion(KAVELOPAY_VERSION_TEXT));
    EXPECT_EQ(api->Release(), 1u);
    EXPECT_EQ(library.canUnloadNow(), kp::S_FALSE);
    EXPECT_EQ(outer.Release(), 0u);
    EXPECT_EQ(outer.inner, nullptr);
    EXPECT_EQ(library.canUnloadNow(), kp::S_OK) << "the control went with the outer object";

    // Without an outer object the form creates the control plain.
    ASSERT_EQ(kp::loader::CreateInstanceByProgId(kp::kProgIdKaveloPayApi, nullptr, kp::IID_IKaveloPayApi, &object),
              kp::S_OK);
    EXPECT_EQ(static_cast<kp::IKaveloPayApi*>(object)->Release(), 0u);
    EXPECT_EQ(kp::loader::CreateInstanceByProgId(kp::kProgIdKaveloPayApi, &outer, kp::IID_IKpUnknown, nullptr),
              kp::E_POINTER);
}

TEST_F(LoaderTest, TheVersionComesFromTheRegisteredFileAndStaysWhenItGoes)
{
    void* factoryObject = nullptr;
    ASSERT_EQ(library.getClassObject(kp::CLSID_KaveloPayApi, kp::IID_IKpClassFactory, &factoryObject), kp::S_OK);
    auto* factory = static_cast<kp::IKpClassFactory*>(factoryObject);
    EXPECT_EQ(factory->LockServer(true), kp::S_OK);
    EXPECT_EQ(library.canUnloadNow(), kp::S_FALSE);
    EXPECT_EQ(factory->LockServer(false), kp::S_OK);
    EXPECT_EQ(library.canUnloadNow(), kp::S_OK);

    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
    factory->Release();
    auto* api = static_cast<kp::IKaveloPayApi*>(object);
    EXPECT_EQ(Version(api), "0.0.0");  // nothing registered yet
    ASSERT_EQ(library.registerServer(), kp::S_OK);
    EXPECT_EQ(Version(api), ShownVersion(KAVELOPAY_VERSION_TEXT));
    ASSERT_EQ(library.unregisterServer(), kp::S_OK);
    EXPECT_EQ(Version(api), ShownVersion(KAVELOPAY_VERSION_TEXT));
    api->Release();
}

TEST_F(LoaderTest, WhatCannotBeCreatedGivesTheWindowsError)
{
    ASSERT_EQ(library.registerServer(), kp::S_OK);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(library.getClassObject(kOtherClass, kp::IID_IKpClassFactory, &object), kp::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(library.getClassObject(kp::CLSID_KaveloPayApi, kp::IID_IKaveloPayApi, &object), kp::E_NOINTERFACE);
    EXPECT_EQ(library.getClassObject(kp::CLSID_KaveloPayApi, kp::IID_IKpClassFactory, nullptr), kp::E_POINTER);

    std::string libc;
    if (Dl_info info{}; dladdr(reinterpret_cast<void*>(&getpid), &info) != 0 && info.dli_fname != nullptr)
        libc = info.dli_fname;
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, "KaveloPay.BadClassId\\CLSID", nullptr, "not a class id"));
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, "KaveloPay.Other\\CLSID", nullptr, kOtherClassText));
    const std::string otherServer = std::string("CLSID\\") + kOtherClassText + "\\InprocServer32";

    struct Case {
        const char* what;
        const char* progId;
        std::string server;  // for the other class; empty: not registered
        kp::HRESULT expected;
    } cases[] = {
        {"unknown ProgID", "KaveloPay.Nothing", "", kp::loader::CO_E_CLASSSTRING},
        {"ProgID without a class id", "KaveloPay.BadClassId", "", kp::loader::CO_E_CLASSSTRING},
        {"class not registered", "KaveloPay.Other", "", kp::loader::REGDB_E_CLASSNOTREG},
        {"library named without its path", "KaveloPay.Other", "libKaveloPAY.so", kp::loader::REGDB_E_CLASSNOTREG},
        {"library file missing", "KaveloPay.Other", env.Root() + "/gone.so", kp::loader::HRESULT_MOD_NOT_FOUND},
        {"library without the export", "KaveloPay.Other", libc, kp::loader::CO_E_ERRORINDLL},
        {"our library, another class", "KaveloPay.Other", RealPath(KP_LIBRARY_FILE), kp::CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        kp::platform::RegDeleteTree(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + kOtherClassText).c_str());
        if (!c.server.empty()) {
            ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, otherServer, nullptr, c.server));
        }
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(kp::loader::CreateInstanceByProgId(c.progId, kp::IID_IKaveloPayApi, &object), c.expected) << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
    EXPECT_EQ(kp::loader::CreateInstanceByProgId(kp::kProgIdKaveloPayApi, kp::IID_IKaveloPayApi, nullptr),
              kp::E_POINTER);
}

}  // namespace
