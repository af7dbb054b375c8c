#pragma once
// The session routines of a recorder given no links to the service's
// sessions: every start is refused with recording_unbuilt_text, and a stop
// only lets the session record go.
#include "recorder/state/routines.h"

namespace tessaril::recorder {

class WithoutSessions final : public SessionStart, public SessionStop, public StartByHand {
 public:
  boost::asio::awaitable<std::optional<std::string>> start_session(RecorderCore& core, std::optional<CallToRecord> call,
                                                                  std::optional<std::string> hand_title,
                                                                  StartOrigin origin) override;
  boost::asio::awaitable<void> stop_session(RecorderCore& core, std::optional<EndNotice> notice) override;
  boost::asio::awaitable<runtime::Result<>> start_by_hand(RecorderCore& core, std::optional<std::string> title,
                                                          StartOrigin origin) override;
};

}  // namespace tessaril::recorder
