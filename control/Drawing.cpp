#include "control/Drawing.h"

#include <new>

#include "control/KaveloPayApi.h"

using kp::HRESULT;

HRESULT OnDraw(kp::IKpCanvas* canvas, const kp::KpRect& bounds)
{
    if (canvas == nullptr)
        return kp::E_POINTER;
    canvas->Rectangle(bounds);
    canvas->SetTextAlign(kp::TA_CENTER | kp::TA_BASELINE);
    // Sums in 64 bits so that extreme bounds cannot overflow; the division
    // rounds toward zero.
    auto middle = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>((static_cast<std::int64_t>(a) + b) / 2);
    };
    canvas->TextOut(middle(bounds.left, bounds.right), middle(bounds.top, bounds.bottom), kPlaceholderText);
    return kp::S_OK;
}

namespace {

class ViewObject : public kp::IKpViewObject {
public:
    explicit ViewObject(CKaveloPayApi* owner) : owner_(owner) { owner_->AddRef(); }
    virtual ~ViewObject() { owner_->Release(); }
    ViewObject(const ViewObject&) = delete;
    ViewObject& operator=(const ViewObject&) = delete;

    HRESULT QueryInterface(const kp::Guid& iid, void** object) override
    {
        if (object == nullptr)
            return kp::E_POINTER;
        if (iid == kp::IID_IKpViewObject) {
            *object = static_cast<kp::IKpViewObject*>(this);
            AddRef();
            return kp::S_OK;
        }
        return owner_->QueryInterface(iid, object);
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override
    {
        std::uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT Draw(kp::IKpCanvas* canvas, const kp::KpRect& bounds) override { return OnDraw(canvas, bounds); }

private:
    CKaveloPayApi* owner_;
    std::uint32_t refs_ = 0;
};

}  // namespace

HRESULT CreateViewObject(CKaveloPayApi* owner, void** object)
{
    if (object == nullptr)
        return kp::E_POINTER;
    *object = nullptr;
    auto* view = new (std::nothrow) ViewObject(owner);
    if (view == nullptr)
        return kp::E_OUTOFMEMORY;
    return view->QueryInterface(kp::IID_IKpViewObject, object);
}
