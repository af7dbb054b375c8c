#pragma once
// What the detection tick mirrors of its call records into the status
// snapshot and state.json. Each status change takes the status mutex for its
// own fields only; publishing is the caller's.
#include "app/app_state.h"
#include "detect/call.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessaril::recorder {

// Phase detected with the call's app and `via`; `starts_in` the start delay
// less the whole seconds since the call was first seen, 0 when past.
void set_detected(app::AppState& shared, detect::CallApp app, std::string via, std::uint64_t start_delay,
                  std::uint64_t seconds_since);
void clear_starts_in(app::AppState& shared);
// `ends_in`: the end delay of the settings less how long the call has looked over, 0 when past.
void set_ends_in(app::AppState& shared, const app::Settings& settings, std::uint64_t seconds_over);
void clear_ends_in(app::AppState& shared);
void set_held_flag(app::AppState& shared);
// Drops what a running recording shows, inside the caller's status change:
// its session id and start, the stream state, the levels and microphone, and
// the paused, muted and after-call flags.
void clear_recording_view(app::DesktopState& s);
// No calls, phase idle, no app, `via` and `starts_in`, not held, not waiting.
void reset_to_idle(app::AppState& shared);

// When the held app differs from the one held before: logs the hold, saves
// `held_app` to state.json and sets `held`. True when it did.
bool save_held_app(app::AppState& shared, std::optional<detect::CallApp> previous, std::optional<detect::CallApp> held);

}  // namespace tessaril::recorder
