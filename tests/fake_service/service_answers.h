#pragma once
// The answers the fake gives when it stands in for the service by hand (the
// standalone program): a signed-in account and quiet successes for the
// requests the desktop program makes. Tests script their own answers instead.
#include "fake_service/fake_service.h"

namespace tessaril::fake {

void answer_like_the_service(FakeService& service);

}  // namespace tessaril::fake
