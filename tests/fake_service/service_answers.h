#pragma once
// The answers the fake gives when it stands in for the service by hand (the
// standalone program): a signed-in account, and an answer of the service's
// own form to every request the desktop program makes (its meetings, their
// transcripts and reports, the account's switches, the follow-up, the log).
// Tests script their own answers instead.
#include "fake_service/fake_service.h"

namespace tessaril::fake {

void answer_like_the_service(FakeService& service);

}  // namespace tessaril::fake
