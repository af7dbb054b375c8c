#pragma once
// A screen moment asked for by the capture shortcut or a page: which meeting
// it belongs to, and the capture window opened for it.
#include "recorder/state/core.h"
#include "recorder/state/later_surfaces.h"
#include "recorder/state/routines.h"

#include <optional>

namespace tessaril::recorder {

// The meeting and title a moment goes to, read from the status: the
// recording's session while recording, none while a recording starts or
// stops, else the account's notetaker's session when one is shown. The title
// is the status's own, else the notetaker's.
struct MomentTarget {
  std::optional<std::string> session_id;
  std::optional<std::string> title;
  bool signed_in = false;
};
MomentTarget moment_target(const app::DesktopState& status);

class ScreenMomentsRoutine final : public ScreenMoments {
 public:
  // Starts the capture without waiting for it, tells a signed-out user to
  // sign in, or leaves the request alone when no meeting is on.
  boost::asio::awaitable<void> screen_moment(RecorderCore& core) override;
};

}  // namespace tessaril::recorder
