#pragma once
// The two system-wide shortcuts: Ctrl+Alt+Shift+R records (as the setting
// `shortcut_enabled` allows) and Ctrl+Alt+Shift+S takes a screen moment
// (while the status publisher wants it). Two watchers bring the facility in
// line, one run at a time under the shortcut lock, and tell the recorder how
// each shortcut stands; presses become recorder requests.
// Log lines: tessaril_desktop_lib::shortcut.
#include "app/shortcut_status.h"
#include "platform/global_shortcuts.h"
#include "recorder/recorder.h"
#include "runtime/channel.h"
#include "runtime/result.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tessaril::app {
class AppState;
}

namespace tessaril::shortcut {

inline constexpr const char* record_key = "Ctrl+Alt+Shift+R";
inline constexpr const char* capture_key = "Ctrl+Alt+Shift+S";

// What the watchers and the press handler reach.
struct ShortcutContext {
  std::function<std::shared_ptr<app::AppState>()> app_state;  // none until the setup step stored it
  runtime::Sender<recorder::RecorderRequest> recorder;        // the recorder's request channel
  std::function<platform::GlobalShortcuts*()> facility;        // none: the facility is missing
  std::mutex* lock = nullptr;                                  // the shortcut lock (process-wide)
  const std::atomic<bool>* capture_wanted = nullptr;           // written by the status publisher only
};

// on; taken when the error says "already registered"; else unavailable (with a warning).
app::ShortcutStatus classify_register_error(const runtime::Result<>& result);

// The record shortcut follows `shortcut_enabled`; runs once (blocking pool).
void watch(const ShortcutContext& context);
// The capture shortcut follows the wanted flag; runs once (blocking pool).
void watch_capture(const ShortcutContext& context);
// The facility's handler: a press of either shortcut becomes its request; releases do nothing.
void on_pressed(const ShortcutContext& context, const std::string& shortcut, platform::ShortcutEvent event);

// The recorder's capture-shortcut surface: each call hands a run of the
// capture watcher to `run_blocking` (the blocking pool) and returns at once.
class PooledCaptureShortcut final : public recorder::CaptureShortcut {
 public:
  PooledCaptureShortcut(ShortcutContext context, std::function<void(std::function<void()>)> run_blocking)
      : context_(std::move(context)), run_blocking_(std::move(run_blocking)) {}
  void watch_capture() override {
    run_blocking_([context = context_] { shortcut::watch_capture(context); });
  }

 private:
  ShortcutContext context_;
  std::function<void(std::function<void()>)> run_blocking_;
};

}  // namespace tessaril::shortcut
