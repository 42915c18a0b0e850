#pragma once
// Creation of a control together with its event connection point, as a
// host that connects a sink does it.
#include "KaveloPAY/KaveloPayApi.h"

namespace kp::test {

// Creates the control and finds its event connection point on the calling
// thread; fails the current test when either step fails.
void CreateControlWithEventPoint(kp::IKaveloPayApi*& api, kp::IKpConnectionPoint*& point);

}  // namespace kp::test
