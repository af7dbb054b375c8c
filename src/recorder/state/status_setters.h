#pragma once
// Small changes of the status snapshot made by the request handler. Each takes
// the status mutex for its own change only and never publishes; the caller
// publishes after the mutex is let go.
#include "app/app_state.h"
#include "app/status_types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessaril::recorder {

void set_paused_flag(app::AppState& shared, bool paused);
void set_muted_flag(app::AppState& shared, bool muted);
// Whether the stored value changed.
bool set_shortcut_state(app::AppState& shared, app::ShortcutStatus status);
bool set_capture_key_state(app::AppState& shared, app::ShortcutStatus status);
// Gives the state held before.
std::optional<app::StreamState> set_stream_state(app::AppState& shared, app::StreamState state);
// `after_call` true; `live` "after_call" unless it is "off" or the transcript is written here.
void set_live_after_call(app::AppState& shared);
void set_live_on(app::AppState& shared, std::uint64_t seconds_left);
void set_live_used_up(app::AppState& shared);
// Stores the notice (bar false); the caller publishes.
void set_notice(app::AppState& shared, app::NoticeKind kind, std::string text);
// `signed_in` false and no e-mail; the account language stays.
void mark_signed_out(app::AppState& shared);

struct ShortcutView {
  bool signed_in = false;
  app::RecorderPhase phase = app::RecorderPhase::idle;
  std::optional<std::string> session_id;
};
// What the record shortcut decides by, copied under the status mutex.
ShortcutView status_for_shortcut(const app::AppState& shared);

}  // namespace tessaril::recorder
