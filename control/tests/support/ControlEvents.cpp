/*
 * Creates a control, asks it for its connection point container and takes the event point from
 * there; the caller releases both the control and the point.
 */
#include "ControlEvents.h"

#include <gtest/gtest.h>

#include "control/KaveloPayApi.h"

namespace kp::test {

void CreateControlWithEventPoint(kp::IKaveloPayApi*& api, kp::IKpConnectionPoint*& point)
{
    void* object = nullptr;
    ASSERT_EQ(CKaveloPayApi::CreateInstance(nullptr, kp::IID_IKaveloPayApi, &object), kp::S_OK);
    api = static_cast<kp::IKaveloPayApi*>(object);
    void* container = nullptr;
    ASSERT_EQ(api->QueryInterface(kp::IID_IKpConnectionPointContainer, &container), kp::S_OK);
    auto* cpc = static_cast<kp::IKpConnectionPointContainer*>(container);
    ASSERT_EQ(cpc->FindConnectionPoint(kp::IID_IKaveloPayApiEvents, &point), kp::S_OK);
    // Only the container reference ends here; the point holds its own.
    cpc->Release();
}

}  // namespace kp::test
