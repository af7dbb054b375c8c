#pragma once
// The account's notetaker taking a running recording over: the session ends
// here without ending the meeting with the service, the call waits on the
// notetaker when it may be recorded again, and a meeting check asks the
// service whose meeting the notetaker records, so that the report link and
// the waiting call follow it when it is this account's.
#include "recorder/session/companions.h"
#include "recorder/state/core.h"
#include "recorder/state/request.h"
#include "service/net/net_context.h"
#include "stream/stream_event.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessaril::recorder {

// A handed-over call is asked about again this long after the hand-over.
inline constexpr std::chrono::seconds handover_ask_delay{20};

// Where the report of the handed-over recording is, and what follows it.
struct ReportLink {
  std::string url;                               // the post-meeting page when kept, else the history page
  std::optional<std::string> notetaker_session;  // only a valid id
  bool wait_again = false;                       // the call waits on the notetaker
  bool kept = false;                             // the service kept what was recorded here
  bool operator==(const ReportLink&) const = default;
};
ReportLink report_link(std::string_view origin, const std::string& session_id,
                       const std::optional<std::string>& notetaker_session, bool had_call, bool auto_record, bool kept);

// The waiting record of a handed-over call: "notetaker_recording" with its
// sentence, asked about again at `next_ask`, numbered `number`.
WaitingRecord notetaker_waiting_record(CallKey call, runtime::MonoTime next_ask, std::uint64_t number);
// The record with its hand-over pair (this computer's session, the
// notetaker's session) replaced.
WaitingRecord with_handover_pair(WaitingRecord record, std::optional<std::pair<std::string, std::string>> pair);
// Installs the waiting record in place of any other: the held call goes, and
// state.json's held app follows.
void enter_waiting(RecorderCore& core, WaitingRecord record);

// The status after a hand-over: no session keys, the report link, and the
// service's text as an info notice for the bar too.
void show_handover(app::AppState& shared, std::string link, std::string text);

// Raises the stop signal 10 s from now, from a task of its own.
void raise_stop_signal_later(const boost::asio::any_io_executor& executor, runtime::Clock& clock,
                             runtime::Watch<bool> stop);

// What one meeting check starts with.
struct MeetingCheck {
  std::optional<std::uint64_t> waiting_number;  // the waiting record's, when a call waits
  net::NetContext net;
  std::string origin;
  std::string token;
  std::string notetaker_session;  // a valid id
  std::string old_link;           // the report link the hand-over showed
  std::optional<std::string> kept_session;
  std::optional<ReportWatch> watch;  // the report watcher's start, without its session
  CompanionWatchers* watchers = nullptr;
  runtime::Sender<RecorderRequest> requests;
};
// Asks the service for the notetaker's meeting: when it is this account's,
// the report link moves there and the waiting call learns the notetaker's
// session; the report watcher then follows the notetaker's meeting, else the
// kept session (when there is a watch to start).
boost::asio::awaitable<void> notetaker_meeting_check(MeetingCheck check);

// The hand-over of the running session (none running: nothing happens).
boost::asio::awaitable<void> hand_over(RecorderCore& core, stream::stream_event::NotetakerTookOver event);
// The meeting check's new link, shown only while the old one still is.
void move_report_link(RecorderCore& core, const request::ReportLinkMoved& moved);

}  // namespace tessaril::recorder
