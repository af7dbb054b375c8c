#pragma once
// The recorder's record of the current call for the "Back to your work" card,
// and the card's reset after a change of settings or of the account.
#include "recorder/state/core.h"
#include "recorder/state/routines.h"
#include "runtime/clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::recorder {

// One window listed for the card.
struct WorkWindow {
  std::string program;  // the program's file name
  std::string title;
  std::uint64_t handle = 0;
  std::uint32_t process_id = 0;
  bool operator==(const WorkWindow&) const = default;
};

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

class AfterCallCardRoutine final : public AfterCallCard {
 public:
  // Empties the whole record, the last meeting too, and puts the card away.
  void reset_card(RecorderCore& core) override;
  // The card itself is not part of this version: nothing is followed or offered.
  boost::asio::awaitable<void> open_card(RecorderCore&, const app::Settings&, const detect::CallScan&) override {
    co_return;
  }
  CardTrack& track() { return track_; }

 private:
  CardTrack track_;
};

}  // namespace tessaril::recorder
