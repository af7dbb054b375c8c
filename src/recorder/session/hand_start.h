#pragma once
// A recording started by a press of Record or by the record shortcut: the
// Recorder panel's note shown once before the first press records, the start
// itself, and the desktop notification for a start that went wrong where the
// user would not see its notice.
#include "recorder/state/core.h"
#include "recorder/state/request.h"
#include "recorder/state/routines.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace tessaril::recorder {

// Success, or the failure text that the start also left as an error notice.
// The first press outside the open panel only opens the panel (success, and
// nothing records).
boost::asio::awaitable<runtime::Result<>> start_by_hand(RecorderCore& core, std::optional<std::string> title,
                                                  StartOrigin origin);

// The start by hand as the recorder's routine: start_by_hand, which asks the
// session start in turn.
class StartByHandRoutine final : public StartByHand {
 public:
  boost::asio::awaitable<runtime::Result<>> start_by_hand(RecorderCore& core, std::optional<std::string> title,
                                                          StartOrigin origin) override;
};

// Whether the floating bar was dismissed for the meeting: one dismissed before
// its meeting had an id counts for any.
bool bar_dismissed_for(app::ProcessWide& process, const std::optional<std::string>& meeting_id);

}  // namespace tessaril::recorder
