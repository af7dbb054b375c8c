#include "recorder/session/session_stop.h"

#include "platform/shell.h"
#include "recorder/state/routines.h"

namespace tessaril::recorder {

boost::asio::awaitable<void> stop_session(RecorderCore& core, std::optional<EndNotice> notice) {
  if (core.session) co_await core.routines.session_stop.stop_session(core, std::move(notice));
  if (core.quit_asked) core.needs.shell.exit(0);
}

void clear_stop_arm(RecorderCore& core) {
  core.stop_arm.reset();
  core.shared.status.with([](app::DesktopState& s) { s.stop_armed.reset(); });
}

}  // namespace tessaril::recorder
