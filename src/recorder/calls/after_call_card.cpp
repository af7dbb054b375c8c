#include "recorder/calls/after_call_card.h"

#include "recorder/state/later_surfaces.h"

namespace tessaril::recorder {

void AfterCallCardRoutine::reset_card(RecorderCore& core) {
  track_ = CardTrack{};
  companion_windows_of(core).put_away_card();
}

}  // namespace tessaril::recorder
