#pragma once
// The recorder's routines that the loop and the request handler call but that
// are built beside them: the detection tick, the session stop, the start by
// hand, and the handling of notetaker, update, screen-moment and report
// requests. Each runs on the recorder task with the recorder's record
// and is awaited to its end; a request that carries a reply is answered from
// inside, exactly once.
#include "recorder/state/core.h"
#include "recorder/state/request.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace tessaril::recorder {

class DetectionTick {
 public:
  virtual ~DetectionTick() = default;
  // One detection step: calls found, start and end rules, the sign-in recheck;
  // publishes when it changed what the pages show.
  virtual boost::asio::awaitable<void> tick(RecorderCore& core) = 0;
};

class SessionStart {
 public:
  virtual ~SessionStart() = default;
  // Opens the capture, asks the service for a session and puts the running
  // session in place (or keeps the call waiting when the service says so);
  // none on success, else the text for an error notice. The detection tick
  // gives the call; a start by hand gives none and perhaps a title.
  virtual boost::asio::awaitable<std::optional<std::string>> start_session(RecorderCore& core,
                                                                          std::optional<CallToRecord> call,
                                                                          std::optional<std::string> hand_title,
                                                                          StartOrigin origin) = 0;
};

class SessionStop {
 public:
  virtual ~SessionStop() = default;
  // Winds the running session (present when this is called) down, ends the
  // meeting with the service or keeps a pending end, leaves the end notice,
  // shows idle and publishes. Ending the program after a Quit is the caller's.
  virtual boost::asio::awaitable<void> stop_session(RecorderCore& core, std::optional<EndNotice> notice) = 0;
};

class StartByHand {
 public:
  virtual ~StartByHand() = default;
  // A start asked for by a press; success, or the failure text that the
  // start also left as an error notice.
  virtual boost::asio::awaitable<runtime::Result<>> start_by_hand(RecorderCore& core, std::optional<std::string> title,
                                                            StartOrigin origin) = 0;
};

class NotetakerRequests {
 public:
  virtual ~NotetakerRequests() = default;
  // The audio socket says the notetaker took the running session's call over.
  virtual boost::asio::awaitable<void> notetaker_took_over(RecorderCore& core,
                                                           stream::stream_event::NotetakerTookOver event) = 0;
  virtual boost::asio::awaitable<void> notetaker_answer_after_call(RecorderCore& core,
                                                                   request::NotetakerAnswerAfterCall request) = 0;
  virtual boost::asio::awaitable<void> end_notetaker(RecorderCore& core, request::EndNotetaker request) = 0;
  virtual boost::asio::awaitable<void> report_link_moved(RecorderCore& core, request::ReportLinkMoved request) = 0;
};

class UpdateRequests {
 public:
  virtual ~UpdateRequests() = default;
  virtual boost::asio::awaitable<void> update_offered(RecorderCore& core, request::UpdateOffered request) = 0;
  virtual boost::asio::awaitable<void> download_state(RecorderCore& core, request::DownloadState request) = 0;
  virtual boost::asio::awaitable<void> install_update(RecorderCore& core, request::InstallUpdate request) = 0;
  virtual boost::asio::awaitable<void> update_failed(RecorderCore& core, request::UpdateFailed request) = 0;
  virtual boost::asio::awaitable<void> update_now(RecorderCore& core, request::UpdateNow request) = 0;
};

class ScreenMoments {
 public:
  virtual ~ScreenMoments() = default;
  // A screen moment asked for by the capture shortcut or a page.
  virtual boost::asio::awaitable<void> screen_moment(RecorderCore& core) = 0;
};

class ReportNotifications {
 public:
  virtual ~ReportNotifications() = default;
  // Shows the report-ready notification, or holds it back while a recording is on.
  virtual void report_ready(RecorderCore& core, std::string meeting_id, std::uint64_t generation) = 0;
};

class WaitingCalls {
 public:
  virtual ~WaitingCalls() = default;
  // Shows the waiting call in the status (or idle when none waits) and
  // refreshes the `notetaker` key.
  virtual void show_waiting(RecorderCore& core) = 0;
  // Works out which session of the account's notetaker records the call and
  // writes the `notetaker` key; whether it changed.
  virtual bool apply_notetaker_answer(RecorderCore& core) = 0;
  // Forgets the waiting record's notetaker session and hand-over pair, stops
  // its lobby capture and gives it a new number.
  virtual void renew_waiting(WaitingRecord& waiting) = 0;
};

class AfterCallCard {
 public:
  virtual ~AfterCallCard() = default;
  // Empties the "Back to your work" card's record and puts the card away.
  virtual void reset_card(RecorderCore& core) = 0;
  // The card's step after every detection pass: it follows the call's start
  // and end and offers the card once a call is over.
  virtual boost::asio::awaitable<void> open_card(RecorderCore& core, const app::Settings& settings,
                                                 const detect::CallScan& scan) = 0;
  // The account's notetaker recorded the call of the card numbered `card`:
  // kept as the card's notetaker session while that card waits between its
  // two stages and the session is not one recorded here during the call.
  // A build without the card keeps nothing.
  virtual void keep_notetaker_after_call(RecorderCore& core, std::uint64_t card, const std::string& session_id) {
    (void)core;
    (void)card;
    (void)session_id;
  }
};

}  // namespace tessaril::recorder
