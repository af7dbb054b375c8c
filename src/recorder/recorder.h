#pragma once
// The recorder: the one task that owns the recording state. It takes requests
// from every surface, runs the detection tick every 1.5 s and the refresh
// every 250 ms, and publishes the status snapshot after every change.
#include "recorder/core.h"
#include "recorder/end_notice.h"
#include "recorder/request.h"
#include "recorder/routines.h"
#include "runtime/channel.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::recorder {

inline constexpr std::chrono::milliseconds detection_period{1500};
inline constexpr std::chrono::milliseconds refresh_period{250};
inline constexpr std::chrono::seconds stop_arm_window{3};
inline constexpr std::chrono::seconds route_check_period{5};
inline constexpr std::chrono::seconds sign_in_recheck_delay{30};
inline constexpr float heard_level = 0.01f;  // a peak above it counts as sound
inline constexpr std::uint32_t capture_restart_limit = 2;

inline constexpr const char* record_key_text = "Ctrl+Alt+Shift+R";
inline constexpr const char* stop_armed_text = "Press Ctrl+Alt+Shift+R again to stop and save";
inline constexpr const char* nothing_recording_text = "Nothing is recording.";

// The task body. Returns only when the request channel is closed; a running
// session is then dropped without being stopped.
boost::asio::awaitable<void> run(AppHandle app, Routines routines, app::AppState& shared,
                                 runtime::Receiver<RecorderRequest> requests);

// One request, handled to its end.
boost::asio::awaitable<void> handle_request(RecorderCore& core, RecorderRequest request);

// The 250 ms refresh: the floating bar out of the way, and with a session the
// stop arm, device trouble, the microphone and route follow-up, the levels and
// the quiet end.
boost::asio::awaitable<void> refresh(RecorderCore& core);

// Shows the status: the capture shortcut, the tray, the floating bar and the
// portal's recording event when their inputs changed, and "recorder-state"
// with the whole snapshot every time.
void publish_status(RecorderCore& core);

// Stops the running session (nothing when none runs), then ends the program
// with code 0 when Quit was asked.
boost::asio::awaitable<void> stop_session(RecorderCore& core, std::optional<EndNotice> notice);

// Forgets the record shortcut's pending stop and clears `stop_armed`.
void clear_stop_arm(RecorderCore& core);

// Asks the service who the stored token belongs to and shows it; a refused
// token signs out, an unanswered check is repeated 30 s later.
boost::asio::awaitable<void> check_sign_in(RecorderCore& core);

// Copies the settings the pages need into the status and lets go of the
// waiting and the lobby microphone that the settings no longer allow.
void forget_waiting(RecorderCore& core);

// The sound route of the call, read on the blocking pool.
boost::asio::awaitable<Route> read_route(RecorderCore& core, std::string choice, std::optional<detect::CallApp> app);

struct OpenedMicrophone {
  std::unique_ptr<AudioEngine> engine;
  bool fell_back = false;  // the chosen microphone did not open; the call's was opened instead
};
// Opens the capture on the route; when the chosen microphone is present but
// does not open, opens the call's own microphone instead.
boost::asio::awaitable<tl::expected<OpenedMicrophone, std::string>> open_microphone(
    RecorderCore& core, Route route, std::shared_ptr<audio::SampleRings> rings, std::string choice,
    std::optional<detect::CallApp> app);

// Stores the notice (bar false); the caller publishes.
void set_notice(app::AppState& shared, app::NoticeKind kind, std::string text);

// Sends a script into the portal page, guarded to the portal's host; nothing
// when the portal web view does not exist.
void dispatch_in_portal(RecorderCore& core, std::string_view script);
// The plain "focus" event, so that the portal refreshes what it shows.
void focus_portal(RecorderCore& core);

// Answers a reply sender that is present; a requester that has gone is not told.
void reply(RecorderReply& sender, ReplyResult result);

enum class ShortcutDecision { start, signed_out, left_alone, arm, stop };
// The record shortcut's choice: starting or stopping leaves it alone;
// recording stops when the arm is at most 3 s old and arms otherwise; every
// other phase starts when signed in.
ShortcutDecision shortcut_decision(RecorderPhase phase, bool signed_in, std::optional<runtime::MonoTime> armed_at,
                                   runtime::MonoTime now);

// The meeting the status is about: the session while a recording is on, the
// notetaker's session otherwise.
std::optional<std::string> meeting_id_of_status(const app::DesktopState& status);
// The floating bar is in use: a recording is on, or the notetaker records and
// its bar is wanted.
bool bar_wanted(const app::DesktopState& status);

// Whether a call is the one saved in state.json: same origin, app, meet code
// and browser, seen 0 to 180,000 ms before `moment_ms`.
bool same_call(const app::ActiveCall& saved, std::string_view origin, std::string_view app_key,
               const std::optional<std::string>& meet_code, const std::optional<std::string>& browser,
               std::int64_t moment_ms);

// `minutes` × 60, saturating.
std::uint64_t quiet_end_seconds(std::uint64_t minutes);

}  // namespace tessaril::recorder
