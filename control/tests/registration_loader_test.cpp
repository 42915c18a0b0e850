// Creating the control by name as a host does: ProgID to class id to the
// registered library, its class factory, the version read back from the
// registered file; and the Windows errors for what cannot be created.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ControlTestEnv.h"
#include "KaveloPAY/Loader.h"
#include "aggregate_host.h"
#include "platform/tests/support/ChildCheck.h"
#include "registration_support.h"

namespace {

using namespace kp::test;
using kp::platform::HKEY_CLASSES_ROOT;

const std::string kClassKey = std::string("CLSID\\") + kClsidText;
constexpr kp::Guid kOtherClass = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// The same id as text: the first two bytes of the array form the fourth group, 0123, and the other
// six form the fifth. The two constants have to be changed together.
constexpr char kOtherClassText[] = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

// The environment is declared before the library, so it is set up first and torn down last.
// Opening the same file again gives the module already loaded, so its count of live objects
// carries over from test to test: an object left unreleased here would upset a later check of
// canUnloadNow.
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
    // The plain and the versioned name must lead to the same class.
    for (const char* progId : {kp::kProgIdKaveloPayApi, kp::kProgIdKaveloPayApiVersioned}) {
        kp::Guid clsid{};
        ASSERT_EQ(kp::loader::CLSIDFromProgID(progId, &clsid), kp::S_OK) << progId;
        EXPECT_TRUE(clsid == kp::CLSID_KaveloPayApi);
        void* object = nullptr;
        ASSERT_EQ(kp::loader::CreateInstanceByProgId(progId, kp::IID_IKaveloPayApi, &object), kp::S_OK) << progId;
        auto* api = static_cast<kp::IKaveloPayApi*>(object);
        EXPECT_EQ(Version(api), ShownVersion(KAVELOPAY_VERSION_TEXT));
        // The loader opens the library by its registered path and the fixture by the build's path,
        // but both reach one loaded module. That is why the fixture's export sees the object the
        // loader made.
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
    // The factory comes straight from the export, not through the loader, so this works while the
    // registry has no entry for the class.
    ASSERT_EQ(library.getClassObject(kp::CLSID_KaveloPayApi, kp::IID_IKpClassFactory, &factoryObject), kp::S_OK);
    auto* factory = static_cast<kp::IKpClassFactory*>(factoryObject);
    EXPECT_EQ(factory->LockServer(true), kp::S_OK);
    EXPECT_EQ(library.canUnloadNow(), kp::S_FALSE);
    EXPECT_EQ(factory->LockServer(false), kp::S_OK);
    // The factory is still held here, yet the library may unload: only the server lock counted,
    // not the reference to the factory.
    EXPECT_EQ(library.canUnloadNow(), kp::S_OK);

    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
    factory->Release();
    auto* api = static_cast<kp::IKaveloPayApi*>(object);
    EXPECT_EQ(Version(api), "0.0.0");  // nothing registered yet
    ASSERT_EQ(library.registerServer(), kp::S_OK);
    // The same object answers differently once the library is registered, so the earlier "0.0.0"
    // was not kept as the final answer. After unregistering, the version already found must
    // remain.
    EXPECT_EQ(Version(api), ShownVersion(KAVELOPAY_VERSION_TEXT));
    ASSERT_EQ(library.unregisterServer(), kp::S_OK);
    EXPECT_EQ(Version(api), ShownVersion(KAVELOPAY_VERSION_TEXT));
    api->Release();
}

TEST_F(LoaderTest, WhatCannotBeCreatedGivesTheWindowsError)
{
    ASSERT_EQ(library.registerServer(), kp::S_OK);
    // A pointer that is not null to begin with, so that finding null afterwards proves the failing
    // call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(library.getClassObject(kOtherClass, kp::IID_IKpClassFactory, &object), kp::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // The class is known here but its factory does not offer the control's own interface, hence
    // another error than for an unknown class.
    EXPECT_EQ(library.getClassObject(kp::CLSID_KaveloPayApi, kp::IID_IKaveloPayApi, &object), kp::E_NOINTERFACE);
    EXPECT_EQ(library.getClassObject(kp::CLSID_KaveloPayApi, kp::IID_IKpClassFactory, nullptr), kp::E_POINTER);

    std::string libc;
    // Asks which file holds getpid, which gives a real library that loads but has no
    // DllGetClassObject. If the lookup fails, libc stays empty and its case below runs as an
    // unregistered class.
    if (Dl_info info{}; dladdr(reinterpret_cast<void*>(&getpid), &info) != 0 && info.dli_fname != nullptr)
        libc = info.dli_fname;
    // Two ProgIDs for the cases: one whose class id cannot be parsed, and one that leads to a
    // valid class id whose server path each case sets for itself.
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, "KaveloPay.BadClassId\\CLSID", nullptr, "not a class id"));
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, "KaveloPay.Other\\CLSID", nullptr, kOtherClassText));
    const std::string otherServer = std::string("CLSID\\") + kOtherClassText + "\\InprocServer32";

    // The cases follow the order of the loader's work, each failing about one step later: finding
    // the ProgID, reading the class id, finding the server, accepting its path, loading the file,
    // finding the export, asking for the class.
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
        // Removes the server left by the case before, or a case with an empty server would still
        // find it. The result is not checked, as before the first case there is nothing to delete.
        kp::platform::RegDeleteTree(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + kOtherClassText).c_str());
        if (!c.server.empty()) {
            ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, otherServer, nullptr, c.server));
        }
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(kp::loader::CreateInstanceByProgId(c.progId, kp::IID_IKaveloPayApi, &object), c.expected) << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
    // The ProgID is registered and valid, so only the null out pointer can cause the error.
    EXPECT_EQ(kp::loader::CreateInstanceByProgId(kp::kProgIdKaveloPayApi, kp::IID_IKaveloPayApi, nullptr),
              kp::E_POINTER);
}

// The end of the library's last loadable segment in its file.
std::size_t LoadableEnd(const std::string& image)
{
    ElfW(Ehdr) header{};
    std::memcpy(&header, image.data(), sizeof header);
    std::size_t end = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD)
            end = std::max<std::size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// An ELF header of a shared object as another architecture's linker writes
// it, followed by zeros.
template <typename Header>
std::string ForeignHeader(unsigned char elfClass, unsigned machine)
{
    Header header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elfClass;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = static_cast<decltype(header.e_machine)>(machine);
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.resize(16384, '\0');
    return bytes;
}

TEST_F(LoaderTest, ALibraryFileThatIsNotACompleteLibraryIsRefusedWithItsOwnError)
{
    const std::string image = ControlTestEnv::ReadFile(RealPath(KP_LIBRARY_FILE));
    const std::size_t end = LoadableEnd(image);
    ASSERT_GT(end, 8192u);
#if defined(__aarch64__)
    const unsigned otherMachine = EM_X86_64;
#else
    const unsigned otherMachine = EM_AARCH64;
#endif
    const unsigned char otherClass = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
    const std::string otherClassHeader = sizeof(void*) == 8 ? ForeignHeader<Elf32_Ehdr>(otherClass, EM_386)
                                                            : ForeignHeader<Elf64_Ehdr>(otherClass, EM_X86_64);
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"the first 8192 bytes", image.substr(0, 8192), "cut short: 8192 bytes, a loadable segment ends at "},
        {"one byte short of its last segment", image.substr(0, end - 1), "cut short: "},
        {"empty", "", "empty file"},
        {"a text file", "Kvitteringsskriver\r\nKasse 1\r\n", "too short for an ELF header"},
        {"a longer text file", std::string(4096, 'x'), "not an ELF file"},
        {"another machine", ForeignHeader<ElfW(Ehdr)>(sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32, otherMachine),
         "ELF file for another machine"},
        {"the other word size", otherClassHeader, sizeof(void*) == 8 ? "not a 64-bit ELF file" : "not a 32-bit ELF file"},
    };
    ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, "KaveloPay.Other\\CLSID", nullptr, kOtherClassText));
    const std::string server = std::string("CLSID\\") + kOtherClassText + "\\InprocServer32";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = env.Root() + "/damaged-" + std::to_string(++n) + ".so";
        ControlTestEnv::WriteFile(file, c.bytes);
        ASSERT_TRUE(SetValue(HKEY_CLASSES_ROOT, server, nullptr, file));
        // In a child: a file mapped past its end ends the process there.
        EXPECT_EQ(RunInChild(
                      [&]() -> std::string {
                          void* object = reinterpret_cast<void*>(1);
                          const kp::HRESULT hr =
                              kp::loader::CreateInstanceByProgId("KaveloPay.Other", kp::IID_IKaveloPayApi, &object);
                          if (hr != kp::loader::HRESULT_BAD_EXE_FORMAT)
                              return "created with " + std::to_string(static_cast<std::uint32_t>(hr));
                          if (object != nullptr)
                              return "object set";
                          const std::string why = kp::loader::LastLoadError();
                          if (why.rfind(file + ": " + c.reason, 0) != 0)
                              return "load error: " + why;
                          return "";
                      },
                      false, 10),
                  "");
    }
}

}  // namespace
