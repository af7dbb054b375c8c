#pragma once
// When a new version on trial stands, and says so. It stands once it has
// shown itself (its main window has drawn its first frame, or, started
// without a window, its tray icon is shown) and has run `trial_settle_time`
// since its start without ending: a release that comes up and falls over in
// its first seconds (the page's first load, the recorder's first ticks) has
// not said so yet, and its watcher brings the version that ran back.
// A Quit once it has shown itself is the user's, no failed start: it says so
// then, before it ends. A Quit before anything was shown says nothing.
// Main thread only.
#include <chrono>
#include <functional>

namespace tessaril::program {

inline constexpr std::chrono::seconds trial_settle_time{10};

class TrialStanding {
 public:
  // `say` runs once, on the main thread, when it stands.
  explicit TrialStanding(std::function<void()> say) : say_(std::move(say)) {}
  void shown();     // the first frame is drawn, or the tray icon is shown
  void settled();   // it has run `trial_settle_time` since its start
  void quitting();  // a Quit: from the tray, or the session's end
  bool said() const { return said_; }

 private:
  void say_if(bool due);
  std::function<void()> say_;
  bool shown_ = false, settled_ = false, said_ = false;
};

}  // namespace tessaril::program
