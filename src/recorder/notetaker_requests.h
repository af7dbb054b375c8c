#pragma once
// The recorder's requests about the account's notetaker that come from
// outside the detection tick: the hand-over of a running recording, the
// notetaker found after a call for the "Back to your work" card, the report
// link moved by the meeting check, and the user's Stop on the notetaker's bar.
#include "recorder/calls/notetaker.h"
#include "recorder/state/core.h"
#include "recorder/state/request.h"
#include "recorder/state/routines.h"
#include "service/net/net_context.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tessaril::recorder {

inline constexpr const char* nothing_to_stop_text = "Nothing to stop: your notetaker is not recording here.";
inline constexpr const char* notetaker_not_stopped_text = "Your notetaker could not be stopped. ";

// Ends the notetaker's meeting the status shows (only while nothing records
// here), then leaves the call alone until it is over; answers the reply.
boost::asio::awaitable<void> end_notetaker(RecorderCore& core, request::EndNotetaker request);

// A notetaker found after the call goes to the card, unless the sign-in changed since it was asked.
void notetaker_after_call(RecorderCore& core, const request::NotetakerAnswerAfterCall& answer);


// The routines above as the recorder's notetaker requests.
class NotetakerRequestsRoutine final : public NotetakerRequests {
 public:
  boost::asio::awaitable<void> notetaker_took_over(RecorderCore& core,
                                                   stream::stream_event::NotetakerTookOver event) override;
  boost::asio::awaitable<void> notetaker_answer_after_call(RecorderCore& core,
                                                           request::NotetakerAnswerAfterCall request) override;
  boost::asio::awaitable<void> end_notetaker(RecorderCore& core, request::EndNotetaker request) override;
  boost::asio::awaitable<void> report_link_moved(RecorderCore& core, request::ReportLinkMoved request) override;
};

}  // namespace tessaril::recorder
