#pragma once
// The window code's process-wide records: how the main window is divided, what
// the portal web view shows, and the marks its navigation leaves. They live for
// the whole run beside the application state, handed down in the AppHandle.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tessaril::shell {

// Whether the portal's own companion bar stands under the portal page.
enum class CompanionBar : std::uint8_t {
  unknown = 0,  // after every allowed navigation, until the page says or the strip timer decides
  stands = 1,   // the portal shows its bar: the status strip gives way
  absent = 2,   // it has none: the status strip is due
};

// The flags the one layout rule reads. Each is read and written on its own,
// without a lock; whoever changes one asks for a new layout.
struct PortalLayout {
  std::atomic<bool> panel_open{false};  // the recorder panel takes the right edge
  std::atomic<CompanionBar> companion_bar{CompanionBar::unknown};
  std::atomic<bool> offline_page{false};   // the offline page covers the portal area
  std::atomic<bool> portal_hidden{false};  // the portal web view is kept hidden
};

// What the portal web view shows.
struct PortalAddress {
  std::atomic<bool> foreign_page{false};  // neither the portal's nor the public website's
  void remember_own(std::string address);
  std::optional<std::string> last_own() const;  // the last page of the portal's own

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> last_own_;
};

// The portal navigation filter's marks.
struct NavigationMarks {
  std::atomic<std::uint64_t> generation{0};  // raised at every allowed navigation
  std::atomic<bool> refused{false};          // set at every refusal; the load hook reads and clears it
};

// Where the loading screen over the portal stands in the current build of
// the main window.
enum class LoadingStage : std::uint8_t {
  covering = 0,     // up, and the first page has not finished loading
  page_loaded = 1,  // up, while the website is given a moment to say it has drawn
  down = 2,         // down for good, until the next build
};

// The loading state; every field is read and changed under `mutex` (the
// loading lock), which is never held together with another lock.
struct LoadingRecord {
  std::mutex mutex;
  std::uint64_t generation = 0;  // the number of the current build of the main window
  LoadingStage stage = LoadingStage::down;
  std::optional<std::chrono::steady_clock::time_point> started;  // when the current window was built
  bool first_load_noted = false;    // "the first page loaded ..." was written for this build
  bool first_screen_noted = false;  // "the website drew its first screen ..." was written for this build
};

// The offline episode: the counters of the navigation hook and the way to
// wake the recovery task. Changed under `mutex` (the offline lock), which is
// held only for short changes, never across a wait, a log line or a layout;
// the counters are also read without it.
struct OfflineRecord {
  std::mutex mutex;
  std::atomic<std::uint32_t> reload_count{0};   // reloads at once made in a row (at most 3)
  std::atomic<std::uint64_t> reload_number{0};  // the latest reload at once, for its watchdog
  std::atomic<std::uint64_t> generation{0};     // +1 at every raise, lower and reset
  // Sends into the Try-again channel (true: a press on "Try again"; false: the
  // network came back); empty while no offline page is up. Dropping it ends
  // the episode's recovery task.
  std::function<bool(bool by_hand)> try_again;
  // Held while the offline web view is made, so it is made once.
  std::mutex show_mutex;
};

// The floating bar's size: opened into its pill towards one side, or at rest.
enum class BarSize : std::uint8_t { open_right = 0, open_left = 1, collapsed = 2 };

// The bar's size state, under its own lock: at rest at start and at every
// opening and closing of the window; its page opens and closes the pill.
// While it is open, where its circle rests: its corner when collapsed, and
// where the open window was put, so a drag of the open bar moves the corner
// by as much (both physical).
struct BarRecord {
  std::mutex mutex;
  BarSize size = BarSize::collapsed;
  std::optional<std::pair<int, int>> corner;
  std::pair<int, int> opened_at{0, 0};
};

// The meeting the live-coaching window shows, under its own lock.
struct CoachRecord {
  std::mutex mutex;
  std::optional<std::string> meeting;
};

struct WindowRecords {
  PortalLayout layout;
  LoadingRecord loading;
  OfflineRecord offline;
  PortalAddress portal;
  NavigationMarks navigation;
  BarRecord bar;
  CoachRecord coach;
  std::atomic<bool> close_notice_shown{false};     // "Tessaril is still running", once a run
  std::atomic<std::uint64_t> placement_changes{0};  // a delayed save writes only if it is still the last
};

}  // namespace tessaril::shell
