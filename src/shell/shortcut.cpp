#include "shell/shortcut.h"

#include "app/app_state.h"
#include "app/settings.h"
#include "runtime/log.h"

namespace tessaril::shortcut {
namespace {

using app::ShortcutStatus;
namespace rq = recorder::request;

auto logger() { return log::get("shortcut"); }

bool send(app::AppState& state, recorder::RecorderRequest request) {
  return state.requests.try_send(std::move(request)) == runtime::SendResult::sent;
}

// Lets go of `key` when it is held: the state is off either way.
void let_go(platform::GlobalShortcuts& facility, const char* key) {
  if (!facility.is_registered(key)) return;
  if (auto done = facility.unregister(key); done) {
    logger()->info("keyboard shortcut {} is off", key);
  } else {
    logger()->warn("keyboard shortcut {} could not be let go: {}", key, done.error());
  }
}

}  // namespace

ShortcutStatus classify_register_error(const tl::expected<void, std::string>& result) {
  if (result) return ShortcutStatus::on;
  if (result.error().find("already registered") != std::string::npos) return ShortcutStatus::taken;
  logger()->warn("keyboard shortcut refused: {}", result.error());
  return ShortcutStatus::unavailable;
}

void watch(const ShortcutContext& context) {
  auto state = context.app_state ? context.app_state() : nullptr;
  if (!state) return;
  ShortcutStatus status = ShortcutStatus::off;
  {
    std::lock_guard lock(*context.lock);
    // Read under the lock: the run that gets it last applies the latest setting.
    const bool enabled = app::settings::snapshot(state->settings).shortcut_enabled;
    platform::GlobalShortcuts* facility = context.facility ? context.facility() : nullptr;
    if (!facility) {
      status = enabled ? ShortcutStatus::unavailable : ShortcutStatus::off;
    } else if (enabled) {
      if (facility->is_registered(record_key)) {
        status = ShortcutStatus::on;
      } else {
        status = classify_register_error(facility->register_shortcut(record_key));
        switch (status) {
          case ShortcutStatus::on: logger()->info("keyboard shortcut {} is on", record_key); break;
          case ShortcutStatus::taken:
            logger()->warn("keyboard shortcut {} is taken by another app; pressing it does nothing in Tessaril",
                           record_key);
            break;
          default: logger()->warn("keyboard shortcut {} could not be set up", record_key); break;
        }
      }
    } else {
      let_go(*facility, record_key);
    }
  }
  if (!send(*state, rq::ShortcutChanged{status}))
    logger()->warn("the recorder did not hear how the keyboard shortcut stands");
}

void watch_capture(const ShortcutContext& context) {
  std::lock_guard lock(*context.lock);
  const bool wanted = context.capture_wanted && context.capture_wanted->load();
  platform::GlobalShortcuts* facility = context.facility ? context.facility() : nullptr;
  ShortcutStatus status = ShortcutStatus::off;
  if (!facility) {
    status = wanted ? ShortcutStatus::unavailable : ShortcutStatus::off;
  } else if (wanted) {
    if (facility->is_registered(capture_key)) {
      status = ShortcutStatus::on;
    } else {
      status = classify_register_error(facility->register_shortcut(capture_key));
      switch (status) {
        case ShortcutStatus::on: logger()->info("keyboard shortcut {} is on for this meeting", capture_key); break;
        case ShortcutStatus::taken: logger()->warn("keyboard shortcut {} is taken by another app", capture_key); break;
        default: logger()->warn("keyboard shortcut {} could not be set up", capture_key); break;
      }
    }
  } else {
    let_go(*facility, capture_key);
  }
  // Sent under the lock, so reports of two runs reach the recorder in order.
  auto state = context.app_state ? context.app_state() : nullptr;
  if (state && !send(*state, rq::CaptureKeyChanged{status}))
    logger()->warn("the recorder did not hear how the capture shortcut stands");
}

void on_pressed(const ShortcutContext& context, const std::string& shortcut, platform::ShortcutEvent event) {
  if (event != platform::ShortcutEvent::pressed) return;
  auto state = context.app_state ? context.app_state() : nullptr;
  if (!state) return;
  // A message the recorder has no room for is dropped without a word.
  if (shortcut == capture_key) {
    (void)send(*state, rq::CaptureScreen{});
  } else {
    (void)send(*state, rq::ShortcutPressed{});
  }
}

}  // namespace tessaril::shortcut
