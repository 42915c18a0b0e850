#pragma once
// The small objects the control hands out besides itself: each counts its
// own references and is deleted by its last Release.
#include <cstdint>

#include "KaveloPAY/KaveloPayApi.h"
#include "control/KaveloPayApi.h"

template <class Interface>
class Counted : public Interface {
public:
    Counted() = default;
    virtual ~Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override
    {
        std::uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::uint32_t refs_ = 0;
};

// A tear-off interface of the control: made when the host asks for it, it
// keeps the control alive while the host holds it, answers its own
// identifier and leaves every other one (IID_IKpUnknown included) to the
// control, so that the control stays the one identity.
template <class Interface, const kp::Guid& kIid>
class TearOff : public Counted<Interface> {
public:
    explicit TearOff(CKaveloPayApi* owner) : owner_(owner) { owner_->AddRef(); }
    ~TearOff() override { owner_->Release(); }

    kp::HRESULT QueryInterface(const kp::Guid& iid, void** object) override
    {
        if (object == nullptr)
            return kp::E_POINTER;
        if (iid == kIid) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return kp::S_OK;
        }
        return owner_->QueryInterface(iid, object);
    }

protected:
    CKaveloPayApi* owner_;
};
