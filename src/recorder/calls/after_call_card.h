#pragma once
// The recorder's record of the current call for the "Back to your work" card,
// the card's step after every detection pass, and the card's reset after a
// change of settings or of the account. The step follows a call from its
// first sighting, takes the snapshot of work windows when it begins, works
// out which meeting belongs to it, offers the card once the call has been
// gone for 8 s (when it lasted at least a minute and left work windows),
// puts the card away after 180 s or when a new call comes, and during a long
// call that nothing here records asks whether the account's notetaker does.
#include "recorder/state/core.h"
#include "recorder/state/later_surfaces.h"
#include "recorder/state/routines.h"
#include "runtime/clock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::recorder {

// One window listed for the card.
using WorkWindow = platform::WorkWindow;

inline constexpr std::chrono::seconds card_gone_after{8};
inline constexpr std::chrono::seconds card_call_at_least{60};
inline constexpr std::chrono::seconds card_put_away_after{180};
inline constexpr std::chrono::seconds card_question_after{60};
inline constexpr std::chrono::seconds card_question_every{300};
inline constexpr std::size_t card_windows_at_most = 6;

struct CardTrack {
  std::vector<std::string> known_meetings;        // meetings known when the call was first seen
  std::optional<std::vector<WorkWindow>> before;  // the work windows when the call began
  std::optional<std::string> meeting;             // the meeting that belongs to this call
  std::optional<std::string> last_meeting;        // the previous call's meeting
  std::optional<runtime::MonoTime> call_since;
  std::optional<runtime::MonoTime> gone_since;
  std::optional<runtime::MonoTime> offered_at;  // present while a card is out
  std::optional<runtime::MonoTime> asked_at;    // the notetaker question for this call
  std::uint64_t call_key = 0;                   // 0 while no call is followed
  bool was_on = false;                          // `resume_work` as the previous step saw it
  bool carry_known = false;
  bool operator==(const CardTrack&) const = default;
};

enum class CardAction { none, snapshot, offer, put_away, carry_over };

struct TrackStep {
  CardAction action = CardAction::none;
  std::vector<WorkWindow> offered;  // for an offer: the windows of the call's start
};

// The first part of the step: follows the call in `track` and chooses what
// to do. `next_key` draws a new call key.
TrackStep track_call(CardTrack& track, bool resume_work, bool call_on, runtime::MonoTime now,
                     const std::function<std::uint64_t()>& next_key);

// Keeps `windows` as the call's snapshot while a call is followed and no card is out.
void keep_before(CardTrack& track, std::vector<WorkWindow> windows);

// When a call followed for `since` began, by the wall clock reading `wall`:
// `wall` itself when `since` reaches back past the clock's epoch.
runtime::WallTime call_started(runtime::WallTime wall, runtime::MonoTime::duration since);

class AfterCallCardRoutine final : public AfterCallCard {
 public:
  // Empties the whole record, the last meeting too, and puts the card away.
  void reset_card(RecorderCore& core) override;
  boost::asio::awaitable<void> open_card(RecorderCore& core, const app::Settings& settings,
                                         const detect::CallScan& scan) override;
  // The notetaker recorded the call of key `card`: its meeting, while the
  // track still follows that call and the meeting is not one known before it.
  void keep_notetaker_after_call(RecorderCore& core, std::uint64_t card, const std::string& session_id) override;
  CardTrack& track() { return track_; }

 private:
  void ask_notetaker(RecorderCore& core, const detect::CallScan& scan, runtime::MonoTime now,
                     const boost::asio::any_io_executor& executor);
  CardTrack track_;
  std::atomic<std::uint64_t> call_keys_{1};  // the first call's key is 1; never reset
};

}  // namespace tessaril::recorder
