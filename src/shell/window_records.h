#pragma once
// The window code's process-wide records: how the main window is divided, what
// the portal web view shows, and the marks its navigation leaves. They live for
// the whole run beside the application state, handed down in the AppHandle.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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

struct WindowRecords {
  PortalLayout layout;
  PortalAddress portal;
  NavigationMarks navigation;
  std::atomic<bool> close_notice_shown{false};     // "Tessaril is still running", once a run
  std::atomic<std::uint64_t> placement_changes{0};  // a delayed save writes only if it is still the last
};

}  // namespace tessaril::shell
