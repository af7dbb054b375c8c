#pragma once
// The recorder's deference to the account's notetaker: the watch on whether
// the notetaker records the call the recorder sees (kept by the detection
// tick), the question task and its answers, and the `notetaker` key of the
// status computed from the answers and the waiting call.
#include "recorder/state/core.h"
#include "recorder/state/request.h"
#include "service/net/net_context.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::recorder {

inline constexpr std::chrono::seconds notetaker_ask_delay{20};
inline constexpr std::chrono::seconds notetaker_unknown_delay{300};  // the service does not say (404)
inline constexpr std::chrono::seconds notetaker_lost_answer{60};      // a question out this long is asked again
inline constexpr std::size_t ended_notetaker_limit = 10;

// The watch upkeep: `drop` removes it; no call keeps only a watch opened by a
// start; the same call keeps its timers (and is the tick's from now on);
// another call opens a new watch with a fresh number.
void watch_notetaker_for(std::optional<NotetakerQuestion>& watch, const std::optional<TrackedCall>& call, bool drop,
                         std::uint64_t fresh_number);

// A start by hand that met the account's notetaker recording the call: the
// watch on that call (kept when it is the same call, else opened by the
// start) takes the notetaker's session as its answer, to be asked about at
// once. A session the user ended changes nothing.
void watch_deferred_start(std::optional<NotetakerQuestion>& watch, const TrackedCall& call,
                          const std::string& session_id, const std::vector<std::string>& ended_sessions,
                          std::uint64_t fresh_number);

// The tick's step: the watch for the held call or the call waiting for the
// notetaker (none while a session runs or signed out), the `notetaker` key
// refreshed, and a question sent when one is due.
// The question task runs on `executor`.
void keep_notetaker_question(RecorderCore& core, const app::Settings& settings, bool signed_in,
                             const boost::asio::any_io_executor& executor);

// What an answer did to the watch.
enum class NotetakerPoll { dropped, applied, remove_watch };
// Applies an answer to the question out with that number.
NotetakerPoll poll_notetaker(NotetakerQuestion& watch, std::uint64_t question_id,
                             const tl::expected<std::optional<api::NotetakerSeen>, api::ApiError>& answer,
                             const std::vector<std::string>& ended_sessions, runtime::MonoTime now);

// Recomputes the status's `notetaker` (none while a session runs); whether it changed.
bool apply_notetaker_answer(RecorderCore& core);

// The request handler's side.
void on_notetaker_answer(RecorderCore& core, request::NotetakerAnswer answer);
void on_notetaker_session(RecorderCore& core, const request::NotetakerSession& confirmed);

// A bar dismissed for the handed-over recording stays dismissed for the
// notetaker's meeting that goes on with it (the waiting record's confirmed
// session, when its hand-over pair names that session).
void move_bar_dismissal(app::ProcessWide& process, const WaitingRecord& waiting);

// Adds an ended notetaker meeting (no duplicates; the oldest goes past ten).
void remember_ended_notetaker(std::vector<std::string>& ended, const std::string& session_id);
// After the user ended the notetaker's meeting: a watch opened by a start
// goes, any other asks again from scratch in 20 s.
void reset_notetaker_question(std::optional<NotetakerQuestion>& watch, runtime::MonoTime now,
                              std::uint64_t fresh_number);

// After a call: asks whether this account's notetaker recorded it and, only
// when it did, tells the recorder with the two numbers it was given.
boost::asio::awaitable<void> ask_notetaker_after_call(net::NetContext net, std::string origin, std::string token,
                                                      detect::CallApp app, std::string call_started,
                                                      std::optional<std::string> meet_code,
                                                      std::uint64_t sign_in_generation, std::uint64_t card,
                                                      runtime::Sender<RecorderRequest> requests);

}  // namespace tessaril::recorder
