#pragma once
// The "Back to your work" card's life outside its page: the snapshot of
// work windows the recorder's card step asks for, the offer (the pending card
// stored, its report followed, its window opened beside the user's work
// without taking the keyboard) and the card put away with its window. The
// pending card ends with the window that was opened for it.
// Log target: tessaril_desktop_lib::resume.
#include "companion/pending_card.h"
#include "companion/resume_call.h"
#include "recorder/recorder.h"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaril::resume {

inline constexpr const char* card_label = "resume";
inline constexpr const char* card_title = "Back to your work";
inline constexpr std::chrono::seconds follow_interval{15};
// Run in the card's main frame before its page, so a dark portal gives a dark card from the first paint.
inline constexpr const char* dark_theme_script = "window.__TESSARIL_THEME__ = \"dark\";";
inline constexpr platform::Rgba dark_background{13, 17, 15, 255};

struct CardLinks {
  platform::Shell& shell;
  CardDesk& desk;
  platform::WorkWindows& windows;
  std::atomic<bool>& portal_dark;
  resume_call::FollowLinks follow;     // what the report follow-up reaches
  boost::asio::any_io_executor tasks;  // where the follow-up runs
  std::string page_url;                // the card's page, resume.html on the local origin
  std::uint32_t own_process = 0;       // whose windows are never listed
};

// `head` first, then the windows open now, each handle once, filtered for a
// call of `apps`, at most 6. Blocking: the blocking pool.
std::vector<WorkWindow> card_snapshot(CardLinks& links, std::vector<WorkWindow> head,
                                      const std::vector<detect::CallApp>& apps);
// The pending card's windows not brought back yet, in card order.
std::vector<WorkWindow> card_windows_left(CardDesk& desk);
// Makes and stores the pending card, starts its follow-up and posts the
// opening of its window. Any thread; never waits for the main thread.
void offer_card(CardLinks& links, recorder::CardOffer offer);
// Takes the pending card away and posts the closing of its window.
void put_away(CardLinks& links);

// The card step's companion windows: the card, and the other windows as
// `rest` has them.
class CardWindows final : public recorder::CompanionWindows {
 public:
  CardWindows(CardLinks links, recorder::CompanionWindows& rest) : links_(std::move(links)), rest_(rest) {}
  void open_capture_window(recorder::CaptureOrder order) override { rest_.open_capture_window(std::move(order)); }
  void put_away_card() override { put_away(links_); }
  void report_ready(recorder::ReportsHeld held, std::string meeting_id, std::uint64_t generation) override {
    rest_.report_ready(held, std::move(meeting_id), generation);
  }
  std::vector<WorkWindow> card_snapshot(std::vector<WorkWindow> head, std::vector<detect::CallApp> apps) override {
    return resume::card_snapshot(links_, std::move(head), apps);
  }
  std::vector<WorkWindow> card_windows_left() override { return resume::card_windows_left(links_.desk); }
  void offer_card(recorder::CardOffer offer) override { resume::offer_card(links_, std::move(offer)); }

 private:
  CardLinks links_;
  recorder::CompanionWindows& rest_;
};

}  // namespace tessaril::resume
