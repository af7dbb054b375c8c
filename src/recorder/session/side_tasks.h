#pragma once
// The small tasks and steps around a recording session: the forwarders that
// turn the stream's and the transcript's events into the recorder's requests,
// the answer to a start that could not record, and the live transcript's
// reset for a new session.
#include "app/live_line.h"
#include "recorder/state/core.h"
#include "recorder/state/request.h"
#include "runtime/channel.h"
#include "runtime/unbounded_channel.h"
#include "stream/stream_event.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tessaril::recorder {

// Hands each event of the session's audio stream to the recorder, in order,
// waiting for room; ends when the stream's side or the recorder is gone.
boost::asio::awaitable<void> forward_stream_events(std::string session_id,
                                                   runtime::UnboundedReceiver<stream::StreamEvent> events,
                                                   runtime::Sender<RecorderRequest> requests);
// The same for the transcript's events (the service's or the local engine's).
boost::asio::awaitable<void> forward_transcript(std::string session_id,
                                                runtime::UnboundedReceiver<live::LiveEvent> events,
                                                runtime::Sender<RecorderRequest> requests);

// Lets a capture go on the blocking pool: the engine first (no new samples
// arrive), then the pump's thread is told to stop and joined. What fails on
// the way is given up.
boost::asio::awaitable<void> close_capture(RecorderCore& core, std::unique_ptr<AudioEngine> engine,
                                           std::optional<audio::PumpHandle> pump);
// The same on `blocking` (the blocking pool), not awaited: for whoever must
// not wait for the devices (a hand-over, a held capture that is dropped).
void stop_capture_async(const boost::asio::any_io_executor& blocking, std::unique_ptr<AudioEngine> engine,
                        std::optional<audio::PumpHandle> pump);

// A start that records nothing: the warning, and for an automatic start the
// call held and the notification; the waiting view shown. Gives the text back.
std::string could_not_record(RecorderCore& core, std::string text, bool by_hand,
                             const std::optional<CallToRecord>& call);

// The transcript for a new session: kept for this very session, carried on
// for another session of the same call, reset otherwise; then "live-reset"
// with the result. Whether it was reset.
bool align_transcript(RecorderCore& core, const std::string& session_id, bool same_call);

}  // namespace tessaril::recorder
