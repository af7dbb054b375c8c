#pragma once
// The process-wide records besides the application state, kept together in one
// record that is handed down by reference: for whom the floating bar was
// dismissed, whether the capture shortcut is wanted, and whether the portal
// shows its dark theme.
#include "app/guarded.h"

#include <atomic>
#include <string>
#include <variant>

namespace tessaril::app {

namespace bar_dismissal {
struct NotDismissed {
  bool operator==(const NotDismissed&) const = default;
};
struct DismissedUnknown {  // dismissed while the meeting had no id yet
  bool operator==(const DismissedUnknown&) const = default;
};
struct DismissedFor {
  std::string meeting_id;
  bool operator==(const DismissedFor&) const = default;
};
}  // namespace bar_dismissal
using BarDismissal =
    std::variant<bar_dismissal::NotDismissed, bar_dismissal::DismissedUnknown, bar_dismissal::DismissedFor>;

struct ProcessWide {
  Guarded<BarDismissal> bar_dismissal;
  // Written by the status publisher (an exchange), read by the capture-shortcut watcher.
  std::atomic<bool> capture_key_wanted{false};
  // The portal theme flag: light at start, set by set_theme, read by get_theme
  // and by the pages that start dark (the recorder panel, the card).
  std::atomic<bool> portal_dark{false};
};

}  // namespace tessaril::app
