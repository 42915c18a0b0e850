// The control's placeholder, drawn on a canvas that records what it is told.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ControlTestEnv.h"
#include "KaveloPAY/KaveloPayApi.h"
#include "control/Drawing.h"
#include "control/KaveloPayApi.h"

namespace {

// Each call becomes one line of text, kept in call order, so a test can compare the whole drawing
// with a single list. A missing, extra or swapped call then fails as plainly as a wrong
// coordinate.
class RecordingCanvas : public kp::IKpCanvas {
public:
    virtual ~RecordingCanvas() = default;
    void Rectangle(const kp::KpRect& r) override
    {
        ops.push_back("rect " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                      "," + std::to_string(r.bottom));
    }
    void SetTextAlign(std::uint32_t align) override { ops.push_back("align " + std::to_string(align)); }
    void TextOut(std::int32_t x, std::int32_t y, const char* text) override
    {
        ops.push_back("text " + std::to_string(x) + "," + std::to_string(y) + " " + text);
    }
    std::vector<std::string> ops;
};

TEST(Drawing, RectangleOverTheBoundsAndTheNameCentredOnItsBaseLine)
{
    // The text belongs at the midpoint of the bounds, with halves cut toward zero: (0 + 101) / 2
    // gives 50, and (-101 + 0) / 2 gives -50, where rounding down would give -51. In the last case
    // left + right is 4294967293, more than a 32-bit int holds, so the midpoint has to be found
    // without overflow.
    struct Case {
        kp::KpRect bounds;
        const char* textAt;
    } cases[] = {
        {{0, 0, 101, 51}, "50,25"},
        {{0, 0, 5080, 5080}, "2540,2540"},
        {{-101, -51, 0, 0}, "-50,-25"},  // toward zero
        {{10, 20, 10, 20}, "10,20"},
        {{INT_MAX - 1, INT_MAX - 3, INT_MAX, INT_MAX}, "2147483646,2147483645"},
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas;
        EXPECT_EQ(OnDraw(&canvas, c.bounds), kp::S_OK);
        const std::string rect = "rect " + std::to_string(c.bounds.left) + "," + std::to_string(c.bounds.top) + "," +
                                 std::to_string(c.bounds.right) + "," + std::to_string(c.bounds.bottom);
        // The alignment must come before the text, because text is placed by the alignment in
        // force when it is drawn.
        const std::vector<std::string> expected = {rect, "align 30",
                                                   std::string("text ") + c.textAt + " ATL 3.0 : KaveloPayApi"};
        EXPECT_EQ(canvas.ops, expected);
    }
    EXPECT_EQ(OnDraw(nullptr, {0, 0, 1, 1}), kp::E_POINTER);
}

TEST(Drawing, TheControlDrawsThroughItsViewObject)
{
    kp::test::ControlTestEnv env;
    void* object = nullptr;
    ASSERT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
    auto* api = static_cast<kp::IKaveloPayApi*>(object);
    void* viewObject = nullptr;
    ASSERT_EQ(api->QueryInterface(kp::IID_IKpViewObject, &viewObject), kp::S_OK);
    auto* view = static_cast<kp::IKpViewObject*>(viewObject);
    api->Release();  // the view object keeps the control

    RecordingCanvas canvas;
    EXPECT_EQ(view->Draw(&canvas, {0, 0, 101, 51}), kp::S_OK);
    ASSERT_EQ(canvas.ops.size(), 3u);
    EXPECT_EQ(canvas.ops[2], "text 50,25 ATL 3.0 : KaveloPayApi");

    // Asking the view for the control's interface must give the very pointer that creation gave,
    // since both interfaces belong to one object. The query adds a reference, which is released on
    // its own.
    void* back = nullptr;
    ASSERT_EQ(view->QueryInterface(kp::IID_IKaveloPayApi, &back), kp::S_OK);
    EXPECT_EQ(back, object);
    static_cast<kp::IKaveloPayApi*>(back)->Release();
    view->Release();
    // The view held the last reference, so its release destroys the control, and the global
    // pointer must then be null.
    EXPECT_EQ(g_pPayApi, nullptr);
}

}  // namespace
