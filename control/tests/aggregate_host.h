#pragma once
// A host object that aggregates the control, as a COM host builds one: it
// answers the unknown interface and an interface of its own itself, passes
// every other query to the control's inner unknown, and releases that
// unknown when its own last reference goes (what its destructor would do).
#include <cstdint>

#include "KaveloPAY/KaveloPayApi.h"

namespace kp::test {

// The outer object's own interface; the control knows nothing of it.
inline constexpr Guid IID_ITestOuter = {0x0BADF00D, 0x1234, 0x4321, {0x80, 0, 0, 0, 0, 0, 0, 0x25}};

class OuterObject : public IKpUnknown {
public:
    OuterObject() = default;
    virtual ~OuterObject() = default;
    OuterObject(const OuterObject&) = delete;
    OuterObject& operator=(const OuterObject&) = delete;

    HRESULT QueryInterface(const Guid& iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        ++queries;
        if (iid == IID_IKpUnknown || iid == IID_ITestOuter) {
            *object = static_cast<IKpUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner != nullptr ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override
    {
        const std::uint32_t left = --refs;
        if (left == 0 && inner != nullptr) {
            IKpUnknown* last = inner;
            inner = nullptr;
            last->Release();
        }
        return left;
    }

    // The control's inner unknown, as creation gave it; null once released.
    IKpUnknown* inner = nullptr;
    // The test holds the first reference.
    std::uint32_t refs = 1;
    int queries = 0;
};

}  // namespace kp::test
