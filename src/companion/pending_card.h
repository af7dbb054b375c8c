#pragma once
// The "Back to your work" card between its offer and its end: the one pending
// card in its slot, the card-id counter, the sign-in key that ties a card to
// the sign-in it was made for, the card's place on the screen, and the view
// the card's page receives. Nothing of the card is stored on disk.
//
// The slot's lock is held only to store, copy, take or drop a card: the view
// is built from a copy, with the window questions asked outside the lock, so
// the main thread's window-end handler (which forgets the card) never waits
// behind a display round trip.
#include "companion/work_inventory.h"
#include "platform/shell.h"
#include "platform/work_windows.h"
#include "runtime/json_fwd.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaril::resume {

// One item of a call's follow-up; `kind` and `label` are fixed texts.
struct FollowUpItem {
  std::string_view kind;
  std::string_view label;
  std::string text;
  std::optional<std::string> detail;
  std::optional<std::string> quote;
  std::string link;
  bool operator==(const FollowUpItem&) const = default;
};

namespace follow_up {
struct NotRecorded {
  bool operator==(const NotRecorded&) const = default;
};
struct Preparing {
  std::string link;
  bool operator==(const Preparing&) const = default;
};
struct Ready {
  std::string link;
  std::vector<FollowUpItem> items;
  std::uint64_t more = 0;  // items there were beyond `items`
  bool partial = false;    // part of the follow-up was unreadable
  bool operator==(const Ready&) const = default;
};
struct NoReport {
  std::string link;
  std::string reason;  // the sentence the page shows
  bool operator==(const NoReport&) const = default;
};
struct Failed {
  std::string link;
  bool operator==(const Failed&) const = default;
};
}  // namespace follow_up
// The card's call section, in the order its states are listed to the page.
using CallFollowUp =
    std::variant<follow_up::NotRecorded, follow_up::Preparing, follow_up::Ready, follow_up::NoReport, follow_up::Failed>;

struct PendingCard {
  std::optional<std::uint64_t> sign_in_key;  // absent: made while signed out
  std::vector<WorkWindow> windows;           // 1 to 6, in snapshot order
  std::vector<bool> back;                    // one per window; set by a bring-back, never cleared
  CallFollowUp call;
  std::uint64_t card_id = 0;
  bool operator==(const PendingCard&) const = default;
};

struct ResumeRow {
  std::string app;
  std::string title;               // cleaned, from when the card was made; may be empty
  std::optional<std::string> now;  // the cleaned title now, when open and different
  bool open = false;
  bool back = false;
  bool operator==(const ResumeRow&) const = default;
};

struct ResumeView {
  std::vector<ResumeRow> rows;
  CallFollowUp call;
  bool operator==(const ResumeView&) const = default;
};

// The process's pending-card slot and card-id counter. One lives for the
// whole run and is handed down by reference. Any thread.
class CardDesk {
 public:
  // The next card id: 1 for the first card, never reset.
  std::uint64_t next_card_id() { return ids_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Stores the card, dropping the one the slot held.
  void store(PendingCard card);
  // Takes the pending card out and drops it; whether one was there.
  bool take_pending_card();
  // Drops the pending card only when it is the card `card_id`.
  void forget_card(std::uint64_t card_id);
  // A copy of the pending card, when there is one.
  std::optional<PendingCard> copy() const;
  // Runs `fn` on the slot under its lock; `fn` only copies or changes the
  // record (no window call, no wait, no log line).
  template <typename Fn>
  auto with_slot(Fn fn) {
    std::lock_guard lock(mutex_);
    return fn(slot_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<PendingCard> slot_;
  std::atomic<std::uint64_t> ids_{0};
};

// The first index of `rows`, in their order, that names a window of the card
// not yet brought back.
std::optional<std::size_t> next_row_to_bring(const std::vector<std::uint64_t>& rows, const PendingCard& card);

// The key of a sign-in: none without a token (or with blanks only); else the
// SipHash-1-3 (both keys zero) of the origin without trailing "/", 0xFF, the
// trimmed token, 0xFF. Only ever compared within one run; never stored,
// logged or sent.
std::optional<std::uint64_t> sign_in_key(std::string_view origin, const std::optional<std::string>& token);
// SipHash with `c` compression and `d` finalisation rounds; SipHash-1-3 with both keys zero.
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c, int d);
std::uint64_t siphash13(std::string_view bytes);

inline constexpr double card_width = 380;
inline constexpr double card_margin = 16;
inline constexpr double card_open_height = 360;
// The card's place for a card `height` high, in logical pixels: the bottom
// right of the primary monitor's work area (the monitor that holds the screen
// point (0, 0)) less the margin; (16, 16) when that monitor cannot be read.
platform::LogicalPoint card_position(const platform::Result<std::vector<platform::Monitor>>& monitors, double height);

// The card's view from a copy of the card; asks the windows as they are now.
ResumeView build_view(const PendingCard& card, platform::WorkWindows& windows);

// The view as the page receives it (null when there is none), every key in
// its fixed order.
json::Json view_json(const std::optional<ResumeView>& view);
json::Json call_json(const CallFollowUp& call);
// The same as compact JSON text.
std::string write_view(const std::optional<ResumeView>& view);

}  // namespace tessaril::resume
