#pragma once
// Forgetting the portal's web session, when this computer signs out: the
// website data the portal web view keeps (its cookies and storage) is
// cleared, and the live-coaching window, which shows a portal page, closes.
#include <functional>

namespace tessaril::platform {
class Shell;
}

namespace tessaril::shell {

// Closes the live-coaching window and forgets the meeting it showed; the
// coaching window's own code. Until that is built, an empty function: nothing
// closes.
using CloseCoach = std::function<void()>;

// Asks the portal web view, when it exists, to clear its website data (a
// failure is logged when the clearing ends), then closes the coaching window.
// Returns once both are asked for; it cannot fail.
void forget_portal(platform::Shell& shell, const CloseCoach& close_coach);

}  // namespace tessaril::shell
