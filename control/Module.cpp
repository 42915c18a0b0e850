// The library's four exports and the class factory of KaveloPayApi.
#include <atomic>

#include "KaveloPAY/KaveloPayApi.h"
#include "control/KaveloPayApi.h"
#include "control/Registration.h"

using kp::HRESULT;

namespace {

// LockServer raises and lowers this count and DllCanUnloadNow reads it; being atomic, it loses no
// update when threads call at the same time.
std::atomic<int> g_serverLocks{0};

// One factory for the process; its references do not keep the library
// loaded, LockServer does.
class KaveloPayApiFactory : public kp::IKpClassFactory {
public:
    virtual ~KaveloPayApiFactory() = default;

    // No AddRef on success: the factory is a static object with fixed counts, so handing out a
    // pointer changes nothing.
    HRESULT QueryInterface(const kp::Guid& iid, void** object) override
    {
        if (object == nullptr)
            return kp::E_POINTER;
        if (iid == kp::IID_IKpUnknown || iid == kp::IID_IKpClassFactory) {
            *object = static_cast<kp::IKpClassFactory*>(this);
            return kp::S_OK;
        }
        *object = nullptr;
        return kp::E_NOINTERFACE;
    }
    // The constant counts never reach zero and Release deletes nothing, so g_factory outlives
    // whatever hosts do with their references.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }

    HRESULT CreateInstance(kp::IKpUnknown* outer, const kp::Guid& iid, void** object) override
    {
        if (object == nullptr)
            return kp::E_POINTER;
        *object = nullptr;
        return CKaveloPayApi::CreateInstance(outer, iid, object);
    }
    HRESULT LockServer(bool lock) override
    {
        if (lock)
            ++g_serverLocks;
        else
            --g_serverLocks;
        return kp::S_OK;
    }
};

KaveloPayApiFactory g_factory;

}  // namespace

extern "C" {

KP_EXPORT HRESULT DllGetClassObject(const kp::Guid& clsid, const kp::Guid& iid, void** object)
{
    if (object == nullptr)
        return kp::E_POINTER;
    *object = nullptr;
    // Only this one class is served; checking iid is left to the factory, and *object is null when
    // either step refuses.
    if (!(clsid == kp::CLSID_KaveloPayApi))
        return kp::CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, object);
}

KP_EXPORT HRESULT DllCanUnloadNow()
{
    // A non-null g_pPayApi or one outstanding lock is enough for S_FALSE, which tells the host to
    // keep the library loaded.
    return (g_pPayApi == nullptr && g_serverLocks.load() <= 0) ? kp::S_OK : kp::S_FALSE;
}

KP_EXPORT HRESULT DllRegisterServer()
{
    return kp::RegisterServer(kp::ModuleFileName());
}

KP_EXPORT HRESULT DllUnregisterServer()
{
    return kp::UnregisterServer();
}

}  // extern "C"
