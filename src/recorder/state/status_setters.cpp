#include "recorder/state/status_setters.h"

#include <utility>

namespace tessaril::recorder {
namespace {
using app::DesktopState;

bool store_if_changed(app::ShortcutStatus& stored, app::ShortcutStatus status) {
  if (stored == status) return false;
  stored = status;
  return true;
}
}  // namespace

void set_paused_flag(app::AppState& shared, bool paused) {
  shared.status.with([&](DesktopState& s) { s.paused = paused; });
}

void set_muted_flag(app::AppState& shared, bool muted) {
  shared.status.with([&](DesktopState& s) { s.muted = muted; });
}

bool set_shortcut_state(app::AppState& shared, app::ShortcutStatus status) {
  return shared.status.with([&](DesktopState& s) { return store_if_changed(s.shortcut, status); });
}

bool set_capture_key_state(app::AppState& shared, app::ShortcutStatus status) {
  return shared.status.with([&](DesktopState& s) { return store_if_changed(s.capture_key, status); });
}

std::optional<app::StreamState> set_stream_state(app::AppState& shared, app::StreamState state) {
  return shared.status.with([&](DesktopState& s) { return std::exchange(s.stream, state); });
}

void set_live_after_call(app::AppState& shared) {
  shared.status.with([](DesktopState& s) {
    s.after_call = true;
    if (s.live != app::LiveState::off && !s.live_local) s.live = app::LiveState::after_call;
  });
}

void set_live_on(app::AppState& shared, std::uint64_t seconds_left) {
  shared.status.with([&](DesktopState& s) {
    s.live = app::LiveState::on;
    s.live_remaining = seconds_left;
  });
}

void set_live_used_up(app::AppState& shared) {
  shared.status.with([](DesktopState& s) { s.live = app::LiveState::used_up; });
}

void mark_signed_out(app::AppState& shared) {
  shared.status.with([](DesktopState& s) {
    s.signed_in = false;
    s.email.reset();
  });
}

ShortcutView status_for_shortcut(const app::AppState& shared) {
  return shared.status.with([](const DesktopState& s) { return ShortcutView{s.signed_in, s.phase, s.session_id}; });
}

void set_notice(app::AppState& shared, app::NoticeKind kind, std::string text) {
  shared.status.with([&](app::DesktopState& s) { s.notice = app::Notice{kind, std::move(text), false}; });
}

}  // namespace tessaril::recorder
