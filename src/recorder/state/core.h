#pragma once
// Inside the recorder: its own record and the running session's record,
// grouped by the routine that writes each part. Only the recorder task
// touches them, so they carry no locks; shared values are reached through
// the application state. Other folders include recorder/recorder.h only.
#include "app/app_state.h"
#include "audio/local_inputs.h"
#include "audio/sample_rings.h"
#include "detect/call.h"
#include "detect/call_detector.h"
#include "recorder/state/call_records.h"
#include "audio/pump.h"
#include "recorder/state/needs.h"
#include "recorder/state/sign_in_reset.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "runtime/watch.h"
#include "service/api/api_types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::recorder {

class DetectionTick;
class SessionStart;
class SessionStop;
class StartByHand;
class NotetakerRequests;
class UpdateRequests;
class ScreenMoments;
class ReportNotifications;
class WaitingCalls;
class AfterCallCard;

// The routines of the recorder that live beside this core (recorder/state/routines.h).
struct Routines {
  DetectionTick& detection;
  SessionStart& session_start;
  SessionStop& session_stop;
  StartByHand& start_by_hand;
  NotetakerRequests& notetaker;
  UpdateRequests& updates;
  ScreenMoments& screen_moments;
  ReportNotifications& reports;
  WaitingCalls& waiting_calls;
  AfterCallCard& card;
};

// One call as the call detector identifies it across passes.
using CallKey = detect::DetectedCall;

// Who starts a session.
enum class StartOrigin { tick, record_press, shortcut };

// The call a session is started for: the detected or the waiting call, and
// when its record was made (what the service is told as the call's start).
struct CallToRecord {
  CallKey call;
  std::optional<std::string> title;
  runtime::WallTime call_started{};
};

// A manual start that met the account's notetaker recording this call; a
// second press within a minute records alongside it.
struct SecondPress {
  std::optional<TrackedCall> call;
  runtime::MonoTime pressed_at{};
};

// What a stop leaves for the pages: a kind and, when there is one, a message.
struct EndNotice {
  app::NoticeKind kind = app::NoticeKind::info;
  std::optional<std::string> message;
};

// The call that counts towards an automatic start.
struct DetectedRecord {
  CallKey call;
  runtime::MonoTime first_seen{};
  bool signin_notice_shown = false;
  runtime::WallTime since{};  // when the record was made: the call's start a session sends
};

// The call left alone until it is over. A held app restored from state.json
// has no call details.
struct HeldRecord {
  detect::CallApp app = detect::CallApp::teams;
  std::optional<CallKey> call;
  runtime::MonoTime held_at{};
  std::optional<runtime::MonoTime> over_since;
  runtime::WallTime since{};  // the call's start, kept from the record it was held from
  // The record the detection tick follows it by, with the start of its
  // browser's use of the microphone: a stopped session's own record, so the
  // call is compared with the use it was recorded in; made from the next
  // pass when the call was held without one. It goes with the held call.
  std::optional<TrackedCall> tracked{};
};

struct LobbyHold;

// The microphone kept open for a waiting call; destroying it stops it, never
// waiting for the devices: wherever a waiting call is let go, the recorder
// goes on at once.
class LobbyCapture {
 public:
  virtual ~LobbyCapture() = default;
  // The held audio a start takes over; none for a capture that holds nothing.
  virtual LobbyHold* hold() { return nullptr; }
};

// A call that waits to record because the service answered with a waiting status.
struct WaitingRecord {
  CallKey call;
  std::string code;     // "notetaker_recording", ...
  std::string message;  // the sentence shown for the wait
  std::optional<std::string> notetaker_session{};
  runtime::MonoTime retry_at{};
  std::optional<runtime::MonoTime> over_since{};
  std::uint64_t number = 0;  // identifies this record
  // (this computer's session id, the notetaker's session id)
  std::optional<std::pair<std::string, std::string>> handover{};
  std::unique_ptr<LobbyCapture> lobby{};
  runtime::WallTime since{};  // the call's start, kept from the start that made it wait: every ask sends it
};

// The watch on whether the account's notetaker records a call: the call
// (its `since` is the call start the question names), the last answer that
// applies (none: not seen), when to ask next, the question out and its number.
struct NotetakerQuestion {
  TrackedCall call;
  std::optional<api::NotetakerSeen> last_answer;
  std::optional<runtime::MonoTime> next_ask_at;  // none: at once
  std::optional<runtime::MonoTime> last_asked;   // none: no question is out
  std::uint64_t question_id = 0;
  bool opened_by_start = false;  // a start that deferred to the notetaker opened it
};

// The record shortcut's pending stop.
struct StopArm {
  runtime::MonoTime armed_at{};
  std::optional<std::string> session_id;  // the session it was armed for
};

// The capture of a running session and the route it was opened on.
struct SessionEngine {
  std::unique_ptr<AudioEngine> engine;
  Route route;
};

struct RecordingSession {
  std::string id;               // what the service gave for the session
  std::optional<CallKey> call;  // none: the session records no detected call
  std::optional<SessionEngine> engine;
  std::string microphone_choice;     // the `microphone` setting when the engine was opened
  bool microphone_fallback = false;  // the chosen microphone did not open; the call's is used
  std::optional<detect::CallApp> route_app;
  // The slides watcher of a Zoom or Google Meet session: it ends once its stop flag rises.
  std::optional<runtime::Watch<bool>> slides_stop;
  runtime::TaskHandle slides_task;
  std::uint32_t capture_restarts = 0;
  runtime::MonoTime last_heard{};        // sound was heard or the recording was paused
  runtime::MonoTime last_route_check{};  // the microphone choice and route were compared
  std::optional<runtime::MonoTime> call_gone_since;
  std::shared_ptr<audio::SampleRings> levels;
  runtime::MonoTime started{};
  runtime::WallTime call_started{};  // what state.json keeps as the call's start
  runtime::MonoTime active_call_saved_at{};

  // The audio path to the service: the pump cuts blocks from `levels` into
  // `blocks`, the stream task sends them; `stream_stop` tells it to finish.
  std::optional<audio::PumpHandle> pump;
  std::shared_ptr<audio::LocalInputsSlot> inputs;
  runtime::Sender<audio::AudioBlock> blocks;
  runtime::Watch<bool> stream_stop{false};
  runtime::TaskHandle stream_task;
  std::shared_ptr<std::atomic<std::uint64_t>> frames_sent;  // blocks the socket took
  runtime::TaskHandle events_task;                          // the stream's events to the recorder
  std::string stream_token;  // the token the audio socket opened with: a 4001 refuses only that one
  std::optional<runtime::Watch<bool>> live_stop;  // the service's live transcript, when it runs
  std::shared_ptr<local_asr::engine::LocalEngine> local_engine;  // the transcript written here, when it runs
  // Set by a spoken screen cue while a slides watcher runs; the watcher takes it.
  std::shared_ptr<std::atomic<bool>> slides_cue;
  bool lobby_audio_first = false;                 // it began with audio held while the notetaker got in
};

// What the floating bar and the portal's recording event depend on.
struct BarKey {
  std::optional<std::string> meeting_id;
  RecorderPhase phase = RecorderPhase::idle;
  bool bar = false;
  bool operator==(const BarKey&) const = default;
};

// Who is signed in: written by the sign-in check and by whatever signs out.
struct SignInState {
  std::shared_ptr<app::SignInGeneration> generation = std::make_shared<app::SignInGeneration>();
  std::optional<runtime::MonoTime> recheck_at;  // an unanswered check is tried again then
};

// A call the detection tick follows from pass to pass: the key it was made
// for and its record, which keeps the browser's use of the microphone to
// compare with the next pass. `owner` is the session id for the session's call.
struct FollowedCall {
  std::string owner;
  CallKey key;
  TrackedCall tracked;
};

// The detection tick's records of the calls it follows (the held call's is
// the held record's own).
struct FollowedCalls {
  std::optional<FollowedCall> session, waiting;
  std::optional<std::string> session_outcome;  // "seen", "kept" or "lost", last logged for `session`
};

// Written by the detection tick (and the start that follows it).
struct DetectionState {
  std::optional<DetectedRecord> detected;
  std::optional<runtime::MonoTime> pause_until;  // the tick starts nothing before it
  std::optional<HeldRecord> held;
  std::optional<CallKey> last_started_call;
  std::optional<SecondPress> second_press;
  std::optional<runtime::MonoTime> last_call_seen_at;
  std::optional<runtime::MonoTime> last_scan_at;
  std::unique_ptr<detect::CallDetector> detector;      // empty while a pass runs
  detect::CallScan last_scan;                          // the latest pass
  FollowedCalls followed;
};

// Written by the waiting calls and the notetaker's questions.
struct WaitingState {
  std::optional<WaitingRecord> record;
  std::optional<NotetakerQuestion> notetaker_question;
  std::vector<std::string> ended_notetaker_meetings;
};

// Written by the report notifications.
struct ReportState {
  std::vector<std::string> notified_sessions;  // at most 20
  std::vector<PostponedReport> postponed;
};

// Written by the update requests.
struct UpdateState {
  std::optional<std::string> failed_version;
  bool install_started = false;
  bool waits_for_call = false;
  bool now_pending = false;
  std::optional<runtime::MonoTime> last_auto_download_at;
};

// What publishing and logging remember, so that only a change is shown or logged.
struct PublishMemo {
  std::optional<BarKey> last_bar_key;
  std::optional<std::string> last_state_json;  // the last "recorder-state" payload sent
  std::optional<std::string> last_settings_line;
  std::optional<std::string> last_microphone_line;
  std::optional<std::string> last_unrecorded_line;
};

struct RecorderCore {
  RecorderCore(RecorderNeeds needs, Routines routines, app::AppState& state)
      : needs(std::move(needs)), routines(routines), shared(state) {
    if (this->needs.make_detector) detection.detector = this->needs.make_detector();
  }

  RecorderNeeds needs;
  Routines routines;
  app::AppState& shared;

  SignInState sign_in;
  DetectionState detection;
  WaitingState waiting;
  std::optional<RecordingSession> session;
  std::optional<StopArm> stop_arm;  // the record shortcut's pending stop of the session
  ReportState reports;
  UpdateState updates;
  PublishMemo published;
  bool quit_asked = false;
};

}  // namespace tessaril::recorder
