#pragma once
// The two system-wide shortcuts: Ctrl+Alt+Shift+R records (as the setting
// `shortcut_enabled` allows) and Ctrl+Alt+Shift+S takes a screen moment
// (while the status publisher wants it). Two watchers bring the facility in
// line on the blocking pool and tell the recorder how each shortcut stands;
// presses become recorder requests.
//
// Bringing a shortcut in line waits for the main thread (up to 10 s each).
// So each watcher has at most one run on its way at a time, holding no lock
// while it waits: a change asked meanwhile makes that run go round once more
// and read the latest wanted state. However many changes come while the main
// thread is stalled, the watchers hold at most one pool thread each.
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

// The runs of one watcher: one on its way at most.
class WatcherRuns {
 public:
  // True when no run is on its way: the caller starts one. Otherwise the run
  // on its way goes round once more.
  bool ask();
  // Said by the run on its way as it ends: true when it was asked again
  // meanwhile and goes round once more, false when it has ended.
  bool again();

 private:
  std::mutex mutex_;  // held only to read and change the two flags
  bool on_its_way_ = false;
  bool asked_again_ = false;
};

// The two watchers' runs, process-wide.
struct Watchers {
  WatcherRuns record;
  WatcherRuns capture;
};

// What the watchers and the press handler reach.
struct ShortcutContext {
  std::function<std::shared_ptr<app::AppState>()> app_state;  // none until the setup step stored it
  runtime::Sender<recorder::RecorderRequest> recorder;        // the recorder's request channel
  std::function<platform::GlobalShortcuts*()> facility;        // none: the facility is missing
  Watchers* watchers = nullptr;                                // the runs on their way (process-wide)
  const std::atomic<bool>* capture_wanted = nullptr;           // written by the status publisher only
  std::function<void(std::function<void()>)> run_blocking;     // hands a job to the blocking pool
};

// on; taken when the error says "already registered"; else unavailable (with a warning).
app::ShortcutStatus classify_register_error(const runtime::Result<>& result);

// One run of a watcher, in place: the record shortcut follows
// `shortcut_enabled`, the capture shortcut the wanted flag. Called on the
// blocking pool by the posts below, which keep one run of each on its way.
void watch(const ShortcutContext& context);
void watch_capture(const ShortcutContext& context);
// Brings the shortcut in line on the blocking pool and returns at once: a
// run is started unless one is on its way already, which then goes round
// once more.
void post_watch(const ShortcutContext& context);
void post_watch_capture(const ShortcutContext& context);
// The facility's handler: a press of either shortcut becomes its request; releases do nothing.
void on_pressed(const ShortcutContext& context, const std::string& shortcut, platform::ShortcutEvent event);

// The recorder's capture-shortcut surface: each call brings the capture
// shortcut in line on the blocking pool (`post_watch_capture`) and returns at once.
class PooledCaptureShortcut final : public recorder::CaptureShortcut {
 public:
  explicit PooledCaptureShortcut(ShortcutContext context) : context_(std::move(context)) {}
  void watch_capture() override { post_watch_capture(context_); }

 private:
  ShortcutContext context_;
};

}  // namespace tessaril::shortcut
