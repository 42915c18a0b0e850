/*
 * Draws the placeholder and hands out a view object whose Draw runs the same OnDraw, so drawing
 * through the interface and calling the function directly give the same picture.
 */
#include "control/Drawing.h"

#include <new>

#include "control/KaveloPayApi.h"
#include "control/TearOff.h"

using kp::HRESULT;

HRESULT OnDraw(kp::IKpCanvas* canvas, const kp::KpRect& bounds)
{
    if (canvas == nullptr)
        return kp::E_POINTER;
    canvas->Rectangle(bounds);
    // The text point is the middle of the bounds: centred across, with the baseline rather than
    // the letters' middle at half height.
    canvas->SetTextAlign(kp::TA_CENTER | kp::TA_BASELINE);
    // Sums in 64 bits so that extreme bounds cannot overflow; the division
    // rounds toward zero.
    auto middle = [](std::int32_t a, std::int32_t b) {
        // Bounds of -3 and 0 give -1, and 10 and 21 give 15.
        return static_cast<std::int32_t>((static_cast<std::int64_t>(a) + b) / 2);
    };
    canvas->TextOut(middle(bounds.left, bounds.right), middle(bounds.top, bounds.bottom), kPlaceholderText);
    return kp::S_OK;
}

namespace {

class ViewObject : public TearOff<kp::IKpViewObject, kp::IID_IKpViewObject> {
public:
    using TearOff::TearOff;

    HRESULT Draw(kp::IKpCanvas* canvas, const kp::KpRect& bounds) override { return OnDraw(canvas, bounds); }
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
