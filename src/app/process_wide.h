#pragma once
// The process-wide records besides the application state, kept together in one
// record that is handed down by reference: the writers of the program's files,
// for whom the floating bar was dismissed, the service's word on the bar's
// mascot, whether the capture shortcut is wanted, whether the portal shows its
// dark theme, and the update download's own values.
#include "app/capture_slot.h"
#include "app/guarded.h"
#include "app/seal_memory.h"
#include "runtime/file_writer.h"
#include "app/update_records.h"

#include <atomic>
#include <cstdint>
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
  // The one writer of each file the program owns and saves from several places.
  files::FileWriters files;
  Guarded<BarDismissal> bar_dismissal;
  // Whether the bar may show the seal, as the service last said (bar_seal).
  SealMemory seal;
  // Written by the status publisher (an exchange), read by the capture-shortcut watcher.
  std::atomic<bool> capture_key_wanted{false};
  // The portal theme flag: light at start, set by set_theme, read by get_theme
  // and by the pages that start dark (the recorder panel, the card).
  std::atomic<bool> portal_dark{false};
  // Whether a download of the update runs, and which one failed by itself.
  update::DownloadRecords download;
  // The numbers of waiting records and notetaker questions: each fresh one
  // is new, so an answer to an older one is told apart.
  std::atomic<std::uint64_t> record_numbers{0};
  std::uint64_t next_number() { return record_numbers.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The screen moment waiting in the capture window, and the capture task's counters.
  CaptureRecords capture;
};

}  // namespace tessaril::app
