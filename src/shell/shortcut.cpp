#include "shell/shortcut.h"

#include "app/app_state.h"
#include "app/settings.h"
#include "runtime/log.h"

namespace tessaril::shortcut {
namespace {

using app::ShortcutStatus;
namespace rq = recorder::request;


bool send(const ShortcutContext& context, recorder::RecorderRequest request) {
  return context.recorder.try_send(std::move(request)) == runtime::SendResult::sent;
}

// Lets go of `key` when it is held: the state is off either way.
void let_go(platform::GlobalShortcuts& facility, const char* key) {
  if (!facility.is_registered(key)) return;
  if (auto done = facility.unregister(key); done) {
    log::get("shortcut")->info("keyboard shortcut {} is off", key);
  } else {
    log::get("shortcut")->warn("keyboard shortcut {} could not be let go: {}", key, done.error());
  }
}

// What a watcher logs when its registration is on or taken.
struct RegisterLines {
  const char* on;
  const char* taken;
};

// Registers or lets go of `key` as `wanted` says; one run of its watcher at a time.
ShortcutStatus bring_in_line(platform::GlobalShortcuts* facility, const char* key, bool wanted,
                             const RegisterLines& lines) {
  if (!facility) return wanted ? ShortcutStatus::unavailable : ShortcutStatus::off;
  if (!wanted) {
    let_go(*facility, key);
    return ShortcutStatus::off;
  }
  if (facility->is_registered(key)) return ShortcutStatus::on;
  const ShortcutStatus status = classify_register_error(facility->register_shortcut(key));
  switch (status) {
    case ShortcutStatus::on: log::get("shortcut")->info(fmt::runtime(lines.on), key); break;
    case ShortcutStatus::taken: log::get("shortcut")->warn(fmt::runtime(lines.taken), key); break;
    default: log::get("shortcut")->warn("keyboard shortcut {} could not be set up", key); break;
  }
  return status;
}

// Starts a run of one watcher on the blocking pool unless one is on its way,
// which then goes round once more.
void post_runs(const ShortcutContext& context, WatcherRuns& runs, void (*run)(const ShortcutContext&)) {
  if (!runs.ask()) return;
  context.run_blocking([context, &runs, run] {
    do {
      run(context);
    } while (runs.again());
  });
}

}  // namespace

bool WatcherRuns::ask() {
  std::lock_guard lock(mutex_);
  if (on_its_way_) {
    asked_again_ = true;
    return false;
  }
  on_its_way_ = true;
  return true;
}

bool WatcherRuns::again() {
  std::lock_guard lock(mutex_);
  if (asked_again_) {
    asked_again_ = false;
    return true;
  }
  on_its_way_ = false;
  return false;
}

void post_watch(const ShortcutContext& context) { post_runs(context, context.watchers->record, &watch); }

void post_watch_capture(const ShortcutContext& context) {
  post_runs(context, context.watchers->capture, &watch_capture);
}

ShortcutStatus classify_register_error(const runtime::Result<>& result) {
  if (result) return ShortcutStatus::on;
  if (result.error().find("already registered") != std::string::npos) return ShortcutStatus::taken;
  log::get("shortcut")->warn("keyboard shortcut refused: {}", result.error());
  return ShortcutStatus::unavailable;
}

void watch(const ShortcutContext& context) {
  auto state = context.app_state ? context.app_state() : nullptr;
  if (!state) return;
  // Read as the run begins: a change saved after this asks for another run.
  const bool enabled = app::settings::snapshot(state->settings).shortcut_enabled;
  const ShortcutStatus status =
      bring_in_line(context.facility ? context.facility() : nullptr, record_key, enabled,
                    {"keyboard shortcut {} is on",
                     "keyboard shortcut {} is taken by another app; pressing it does nothing in Tessaril"});
  if (!send(context, rq::ShortcutChanged{status}))
    log::get("shortcut")->warn("the recorder did not hear how the keyboard shortcut stands");
}

void watch_capture(const ShortcutContext& context) {
  const bool wanted = context.capture_wanted && context.capture_wanted->load();
  const ShortcutStatus status =
      bring_in_line(context.facility ? context.facility() : nullptr, capture_key, wanted,
                    {"keyboard shortcut {} is on for this meeting", "keyboard shortcut {} is taken by another app"});
  // One run at a time, so the reports of two runs reach the recorder in order.
  auto state = context.app_state ? context.app_state() : nullptr;
  if (state && !send(context, rq::CaptureKeyChanged{status}))
    log::get("shortcut")->warn("the recorder did not hear how the capture shortcut stands");
}

void on_pressed(const ShortcutContext& context, const std::string& shortcut, platform::ShortcutEvent event) {
  if (event != platform::ShortcutEvent::pressed) return;
  auto state = context.app_state ? context.app_state() : nullptr;
  if (!state) return;
  // A message the recorder has no room for is dropped without a word.
  if (shortcut == capture_key) {
    (void)send(context, rq::CaptureScreen{});
  } else {
    (void)send(context, rq::ShortcutPressed{});
  }
}

}  // namespace tessaril::shortcut
