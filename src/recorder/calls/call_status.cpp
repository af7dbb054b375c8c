#include "recorder/calls/call_status.h"

#include "runtime/log.h"

namespace tessaril::recorder {

void set_detected(app::AppState& shared, detect::CallApp app, std::string via, std::uint64_t start_delay,
                  std::uint64_t seconds_since) {
  shared.status.with([&](app::DesktopState& s) {
    s.phase = app::RecorderPhase::detected;
    s.app = app;
    s.via = std::move(via);
    s.starts_in = start_delay > seconds_since ? start_delay - seconds_since : 0;
  });
}

void clear_starts_in(app::AppState& shared) {
  shared.status.with([](app::DesktopState& s) { s.starts_in.reset(); });
}

void set_ends_in(app::AppState& shared, const app::Settings& settings, std::uint64_t seconds_over) {
  const auto delay = settings.end_after_seconds;
  shared.status.with([&](app::DesktopState& s) { s.ends_in = delay > seconds_over ? delay - seconds_over : 0; });
}

void clear_ends_in(app::AppState& shared) {
  shared.status.with([](app::DesktopState& s) { s.ends_in.reset(); });
}

void set_held_flag(app::AppState& shared) {
  shared.status.with([](app::DesktopState& s) { s.held = true; });
}

void clear_recording_view(app::DesktopState& s) {
  s.session_id.reset();
  s.started_at.reset();
  s.stream.reset();
  s.levels = app::Levels{};
  s.mic.reset();
  s.after_call = false;
  s.paused = false;
  s.muted = false;
}

void reset_to_idle(app::AppState& shared) {
  shared.status.with([](app::DesktopState& s) {
    s.calls.clear();
    s.phase = app::RecorderPhase::idle;
    s.app.reset();
    s.via.reset();
    s.starts_in.reset();
    s.held = false;
    s.waiting.reset();
  });
}

bool save_held_app(app::AppState& shared, std::optional<detect::CallApp> previous, std::optional<detect::CallApp> held) {
  if (held == previous) return false;
  if (held)
    log::get("recorder")->info("the {} call is left alone until it is over: nothing starts in it by itself",
                               detect::call_app_name(*held));
  std::optional<std::string> key;
  if (held) key = std::string(detect::call_app_key(*held));
  app::local_state::change_and_save(shared.local_state, [&](app::LocalState& l) { l.held_app = key; });
  shared.status.with([&](app::DesktopState& s) { s.held = held.has_value(); });
  return true;
}

}  // namespace tessaril::recorder
