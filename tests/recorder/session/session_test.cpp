// Recording sessions end to end inside the recorder, against the fake
// service: the start's request, the capture before and after it, the audio
// socket, the stop with the meeting's end, and what stays for later.
#include "app/app_state.h"
#include "fake_service/session_answers.h"
#include "local_asr/engine.h"
#include "local_asr/models.h"
#include "recorder/session/companions.h"
#include "recorder/session/hand_start.h"
#include "recorder/session/lobby_hold.h"
#include "recorder/handle_request.h"
#include "recorder/loop.h"
#include "recorder/tick.h"
#include "recorder/recorder.h"
#include "recorder/session/session.h"
#include "runtime/result.h"
#include "runtime/time_text.h"
#include "recorder/session/start_request.h"
#include "recorder/calls/waiting_calls.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "service/net/websocket.h"
#include "stream/stream_event.h"
#include "support/fake_call_detector.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using app::RecorderPhase;
using fake::Answer;
using recorder::StartOrigin;


// A recorder record whose session routines are the real ones, talking to the
// fake service over loopback; everything else is the harness's doubles.
class Sessions : public ::testing::Test {
 protected:
  explicit Sessions(RecorderHarnessOptions options, const recorder::LocalEngineLinks* local_engine = nullptr)
      : h(std::move(options)), local_engine(local_engine) {
    build();
  }
  Sessions() : Sessions(RecorderHarnessOptions{}) {}

  void build() {
    h.set_settings([&](app::Settings& s) {
      s.app_origin = service.origin();
    });
    service.on_websocket("/ws/*", fake::WsPlan{});
    fake::serve_sessions(service);
    auto [sender, receiver] = runtime::make_channel<recorder::RecorderRequest>(h.io.get_executor(), 64);
    links.emplace(recorder::SessionLinks{net::NetContext{rt.blocking(), &h.clock},
                                         net::socket_connector(net::socket_settings(net::NetContext{rt.blocking(), &h.clock})),
                                         net::socket_connector(net::socket_settings(net::NetContext{rt.blocking(), &h.clock})),
                                         sender});
    requests = std::move(receiver);
    auto needs = h.needs();
    needs.sessions = &*links;
    needs.local_engine = local_engine;
    auto fakes = h.routines.routines();
    core = std::make_unique<recorder::RecorderCore>(
        needs,
        recorder::Routines{fakes.detection, sessions, sessions, hand_start, fakes.notetaker, fakes.updates,
                           fakes.screen_moments, fakes.reports, waiting_calls,
                           fakes.card},
        *h.state);
  }

  // Runs the coroutine on the harness's loop until it ends (its HTTP and sockets run on real threads).
  template <typename T>
  T drive(boost::asio::awaitable<T> task) {
    std::optional<T> out;
    boost::asio::co_spawn(h.io, RecorderHarness::store_result(std::move(task), &out), boost::asio::detached);
    if (!eventually([&] { h.settle(); return out.has_value(); }, 30s)) throw std::runtime_error("the task did not end");
    return std::move(*out);
  }
  void drive(boost::asio::awaitable<void> task) {
    bool done = false;
    boost::asio::co_spawn(h.io, RecorderHarness::mark_done(std::move(task), &done), boost::asio::detached);
    if (!eventually([&] { h.settle(); return done; }, 30s)) throw std::runtime_error("the task did not end");
  }
  // Lets the loop run until `ready` holds.
  bool until(const std::function<bool()>& ready) {
    return eventually([&] { h.settle(); return ready(); }, 30s);
  }

  std::optional<std::string> start_by(StartOrigin origin, std::optional<std::string> title = {}) {
    return drive(sessions.start_session(*core, std::nullopt, std::move(title), origin));
  }
  std::optional<std::string> start_detected(recorder::CallToRecord call) {
    return drive(sessions.start_session(*core, std::move(call), std::nullopt, StartOrigin::tick));
  }
  void stop(std::optional<recorder::EndNotice> notice = {}) { drive(sessions.stop_session(*core, std::move(notice))); }

  std::vector<fake::Request> starts() const { return service.requests_to("POST", fake::live_start_path); }
  std::vector<fake::Request> ends() const {
    std::vector<fake::Request> out;
    for (auto& r : service.requests())
      if (r.method == "PATCH") out.push_back(r);
    return out;
  }
  std::vector<std::string> pending_ids() const {
    std::vector<std::string> ids;
    for (const auto& e : app::local_state::load_local_state(h.folder).pending_ends) ids.push_back(e.session_id);
    return ids;
  }
  static recorder::CallToRecord zoom_call() {
    return recorder::CallToRecord{detect::DetectedCall{detect::CallApp::zoom, "Zoom has the microphone", std::nullopt,
                                                       std::nullopt},
                                  std::nullopt, *timefmt::parse_rfc3339("2026-12-16T09:00:00Z")};
  }

  runtime::Runtime rt{1, 2};
  fake::FakeService service;
  RecorderHarness h;
  const recorder::LocalEngineLinks* local_engine = nullptr;
  std::optional<recorder::SessionLinks> links;
  runtime::Receiver<recorder::RecorderRequest> requests;
  recorder::SessionRoutines sessions;
  recorder::StartByHandRoutine hand_start;
  recorder::WaitingCallsRoutine waiting_calls{h.process};
  std::unique_ptr<recorder::RecorderCore> core;
  LogCapture logs;
};

TEST_F(Sessions, ARecordByHandStreamsAndTheStopEndsTheMeeting) {
  h.set_settings([](app::Settings& s) { s.language = " pt BR/x "; });
  ASSERT_EQ(start_by(StartOrigin::record_press, "  Weekly sync "), std::nullopt);
  ASSERT_EQ(starts().size(), 1u);
  auto body = nlohmann::json::parse(starts()[0].body);
  EXPECT_EQ(body["title"], "Weekly sync");
  EXPECT_EQ(body["manual"], true);
  EXPECT_EQ(starts()[0].header("Authorization"), "Bearer token-1");
  ASSERT_TRUE(core->session);
  EXPECT_EQ(core->session->id, "session-1");
  auto status = h.status();
  EXPECT_EQ(status.phase, RecorderPhase::recording);
  EXPECT_EQ(status.session_id, "session-1");
  EXPECT_EQ(status.stream, app::StreamState::connecting);
  EXPECT_EQ(status.live, app::LiveState::waiting);
  EXPECT_TRUE(h.notifier.shown.empty());  // a press of Record is seen on the page

  // The audio socket: the session's path, the live flag, the auth frame first.
  ASSERT_TRUE(until([&] {
    for (const auto& c : service.websockets())
      if (c.upgrade.path == "/ws/session-1/audio-stream" && !c.frames.empty()) return true;
    return false;
  }));
  auto sockets = service.websockets();
  const auto audio = std::find_if(sockets.begin(), sockets.end(),
                                  [](const auto& c) { return c.upgrade.path == "/ws/session-1/audio-stream"; });
  EXPECT_EQ(audio->upgrade.query, "channels=2&language=pt+BR%2Fx&live=1");
  ASSERT_TRUE(until([&] {
    for (const auto& c : service.websockets())
      if (c.upgrade.path == "/ws/meeting/session-1") return true;
    return false;
  })) << "the service's live transcript is listened to";
  EXPECT_EQ(audio->frames[0].payload, net::auth_frame("token-1"));
  EXPECT_EQ(audio->upgrade.query.find("token"), std::string::npos);

  // Audio left in the queues at the stop goes out as one last block.
  std::vector<float> mic(5000, 0.5f), call(100, -0.5f);
  core->session->levels->push_microphone(mic);
  core->session->levels->push_call_audio(call);
  stop();
  EXPECT_FALSE(core->session);
  ASSERT_EQ(ends().size(), 1u);
  EXPECT_EQ(ends()[0].path, "/v1/meeting-sessions/session-1");
  EXPECT_EQ(ends()[0].body, R"({"status":"completed"})");
  status = h.status();
  EXPECT_EQ(status.phase, RecorderPhase::idle);
  EXPECT_EQ(status.notice, (app::Notice{app::NoticeKind::info, "Saved. The report is being written in Tessaril.", false}));
  EXPECT_EQ(status.last_report_url, service.origin() + "/history");
  EXPECT_TRUE(logs.contains(recorder_target, "info", "recording ended: session session-1"));

  ASSERT_TRUE(until([&] {
    for (const auto& c : service.websockets())
      if (c.upgrade.path == "/ws/session-1/audio-stream" && c.client_gone) return true;
    return false;
  }));
  const auto closed = service.websockets();
  const auto& frames = std::find_if(closed.begin(), closed.end(), [](const auto& c) {
                         return c.upgrade.path == "/ws/session-1/audio-stream";
                       })->frames;
  ASSERT_GE(frames.size(), 3u);
  // The pump's last cycle cuts the one whole block; the stop sends what is left.
  ASSERT_GE(frames.size(), 4u);
  const auto& whole = frames[frames.size() - 4];
  const auto& rest = frames[frames.size() - 3];
  ASSERT_EQ(whole.kind, fake::WsFrame::Kind::binary);
  ASSERT_EQ(rest.kind, fake::WsFrame::Kind::binary);
  ASSERT_EQ(whole.payload.size(), 4000u * 4);
  ASSERT_EQ(rest.payload.size(), 1000u * 4);
  auto sample = [](const std::string& bytes, std::size_t frame, int side) {
    std::int16_t v;
    std::memcpy(&v, bytes.data() + frame * 4 + side * 2, 2);
    return v;
  };
  EXPECT_EQ(sample(whole.payload, 0, 0), 16383);
  EXPECT_EQ(sample(whole.payload, 0, 1), -16384);
  EXPECT_EQ(sample(whole.payload, 99, 1), -16384);
  EXPECT_EQ(sample(whole.payload, 100, 1), 0);
  EXPECT_EQ(sample(rest.payload, 999, 0), 16383);
  EXPECT_EQ(sample(rest.payload, 0, 1), 0);
  EXPECT_EQ(frames[frames.size() - 2].payload, R"({"type":"stop"})");
  EXPECT_EQ(frames.back().kind, fake::WsFrame::Kind::close);
}

TEST_F(Sessions, AStopRightAfterTheStartEndsEverySessionCleanly) {
  // The stop meets the sockets wherever they are: connecting, sending the
  // auth frame, or just open.
  for (int round = 0; round < 30; ++round) {
    ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt) << round;
    stop();
    ASSERT_FALSE(core->session) << round;
    EXPECT_EQ(h.status().phase, RecorderPhase::idle) << round;
  }
  EXPECT_EQ(ends().size(), 30u);
}

TEST_F(Sessions, AStopTheServiceCannotTakeNowLeavesAPendingEnd) {
  service.on("PATCH", fake::meeting_sessions_path, fake::start_refused({503, std::nullopt, "Busy"}));
  ASSERT_EQ(start_by(StartOrigin::shortcut), std::nullopt);
  EXPECT_EQ(h.notifier.shown, (std::vector<std::pair<std::string, std::string>>{
                                  {"Tessaril is recording",
                                   "Recording this call on this computer. Press Ctrl+Alt+Shift+R twice to stop and save."}}));
  stop();
  EXPECT_EQ(pending_ids(), std::vector<std::string>{"session-1"});
  EXPECT_EQ(h.status().notice->text, recorder::keeps_trying_text);
  EXPECT_EQ(h.status().notice->kind, app::NoticeKind::warn);
  EXPECT_TRUE(logs.contains(recorder_target, "warning",
                            "meeting session-1 not marked ended: Busy; trying again in the background"));
}

// A stand-in for the audio stream task at the stop: it sends `per_second`
// frames each second on the manual clock and ends by itself `ends_after`
// after it began, unless it is aborted first.
struct StreamAtTheStop {
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<runtime::MonoTime> ended_at;
  bool ended_by_itself = false;

  static boost::asio::awaitable<void> body(runtime::Clock& clock, StreamAtTheStop& me, std::uint64_t per_second,
                                           std::optional<std::chrono::seconds> ends_after) {
    struct Mark {
      runtime::Clock& clock;
      StreamAtTheStop& me;
      ~Mark() { me.ended_at = clock.now(); }
    } mark{clock, me};
    // Frames go out half a second into each second, away from the window's edges.
    const auto start = clock.now();
    for (int k = 0;; ++k) {
      const auto next = start + 500ms + k * 1s;
      if (ends_after && next > start + *ends_after) {
        co_await runtime::sleep_until(clock, start + *ends_after);
        break;
      }
      co_await runtime::sleep_until(clock, next);
      me.sent->fetch_add(per_second);
    }
    me.ended_by_itself = true;
  }
};

TEST_F(Sessions, TheStopAwaitsTheStreamInWindowsOfTenSecondsAndLobbyAudioUpTo120) {
  struct Row {
    const char* name;
    bool lobby_audio_first;
    std::uint64_t per_second;
    std::optional<std::chrono::seconds> ends_after;
    std::chrono::seconds stream_ends;  // after the stop signal
    bool aborted;
    int waiting_on_lines;  // "still going out" lines
  };
  const Row rows[] = {
      {"ends 4 s after the stop", false, 5, 4s, 4s, false, 0},
      {"no lobby audio, still sending", false, 5, std::nullopt, 10s, true, 0},
      {"lobby audio, still sending", true, 37, std::nullopt, 120s, true, 11},
      {"lobby audio, no progress", true, 0, std::nullopt, 10s, true, 0},
      {"lobby audio, ends after 25 s", true, 37, 25s, 25s, false, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    logs.clear();
    StreamAtTheStop stream;
    auto& session = h.put_session(*core, "session-7");
    session.lobby_audio_first = row.lobby_audio_first;
    session.frames_sent = stream.sent;
    session.stream_task = runtime::spawn_with_handle(
        h.io.get_executor(), StreamAtTheStop::body(h.clock, stream, row.per_second, row.ends_after));
    auto forwarding = [](runtime::Clock& clock) -> boost::asio::awaitable<void> { co_await runtime::sleep_for(clock, 24h); };
    session.events_task = runtime::spawn_with_handle(h.io.get_executor(), forwarding(h.clock));
    auto events_task = session.events_task;
    h.settle();
    const auto stopped = h.clock.now();
    bool done = false;
    boost::asio::co_spawn(h.io, RecorderHarness::mark_done(sessions.stop_session(*core, std::nullopt), &done),
                          boost::asio::detached);
    h.settle();
    for (int step = 0; step < 400 && !stream.ended_at; ++step) h.advance(500ms);
    ASSERT_TRUE(stream.ended_at);
    EXPECT_EQ(*stream.ended_at - stopped, row.stream_ends);
    EXPECT_EQ(stream.ended_by_itself, !row.aborted);
    ASSERT_TRUE(until([&] { return done; }));
    EXPECT_TRUE(events_task.finished()) << "the events task is aborted after the stream";
    EXPECT_EQ(logs.contains(recorder_target, "warning", "the audio socket did not finish in time"), row.aborted);
    int waiting_on = 0;
    for (const auto& line : logs.lines())
      if (line.text.find("what was heard before the recording is still going out") != std::string::npos) {
        ++waiting_on;
        EXPECT_EQ(line.level, "info");
        EXPECT_EQ(line.text, "what was heard before the recording is still going out (" +
                                 std::to_string(row.per_second * 10) + " frames in the last 10 s); waiting on");
      }
    EXPECT_EQ(waiting_on, row.waiting_on_lines);
  }
}

TEST_F(Sessions, WithoutATokenTheStopAsksNothingAndKeepsNothing) {
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  app::set_token(h.state->token, std::nullopt);
  stop();
  EXPECT_TRUE(ends().empty());
  EXPECT_TRUE(pending_ids().empty());
  EXPECT_EQ(h.status().notice, (app::Notice{app::NoticeKind::info, "Saved. The report is being written in Tessaril.", false}));
  EXPECT_TRUE(logs.contains(recorder_target, "warning",
                            "meeting session-1 not marked ended: signed out; the server ends it itself"));
}

TEST_F(Sessions, ACaptureThatDoesNotOpenSendsNoRequest) {
  h.audio.failures[""].push_back("No microphone was found on this computer.");
  EXPECT_EQ(start_by(StartOrigin::record_press), "No microphone was found on this computer.");
  EXPECT_TRUE(starts().empty());
  EXPECT_FALSE(core->session);
  EXPECT_EQ(h.status().phase, RecorderPhase::idle) << "the press's starting phase is not left behind";
  EXPECT_TRUE(logs.contains(recorder_target, "warning", "recording did not start: No microphone was found on this computer."));
}

TEST_F(Sessions, ACaptureFailureAfterTheStartEndsTheUnusedMeetingOrKeepsItForLater) {
  for (auto end_answer : {fake::start_refused({503, std::nullopt, "Busy"}), Answer::close(),
                          fake::start_refused({404, std::nullopt, "Not Found"})}) {
    app::local_state::change_and_save(h.state->local_state, [](app::LocalState& s) { s.pending_ends.clear(); });
    service.on("PATCH", fake::meeting_sessions_path, end_answer);
    // A re-ask of a waiting call opens the capture only once the service said yes.
    recorder::WaitingRecord waiting;
    waiting.call = zoom_call().call;
    waiting.code = "meeting_in_progress";
    core->waiting.record = std::move(waiting);
    h.audio.failures[""].push_back("The audio devices did not answer in time.");
    EXPECT_EQ(start_detected(zoom_call()), "The audio devices did not answer in time.");
    EXPECT_FALSE(core->session);
    const bool later = end_answer.status != 404;
    EXPECT_EQ(pending_ids().size(), later ? 1u : 0u) << end_answer.status;
  }
  EXPECT_EQ(ends().size(), 3u);
  EXPECT_EQ(h.notifier.shown.back(),
            (std::pair<std::string, std::string>{"Tessaril could not record this call",
                                                 "The audio devices did not answer in time."}));
}

// The capture is held only while the account's notetaker gets in, and only
// with `lobby_audio` on; any other wait lets the start's capture go.
TEST_F(Sessions, AWaitWithoutTheLobbyHoldClosesTheStartsCapture) {
  struct Case {
    bool lobby_audio;
    const char* code;
  };
  for (const Case& c : {Case{false, "notetaker_joining"}, Case{true, "meeting_in_progress"}}) {
    SCOPED_TRACE(c.code);
    h.set_settings([&](app::Settings& s) { s.lobby_audio = c.lobby_audio; });
    core->waiting.record.reset();
    const int dropped = *h.audio.dropped;
    const auto opened = h.audio.starts.size();
    service.on("POST", fake::live_start_path, fake::start_refused({409, c.code, "", 30}));
    EXPECT_EQ(start_detected(zoom_call()), std::nullopt);
    ASSERT_TRUE(core->waiting.record);
    EXPECT_EQ(core->waiting.record->code, c.code);
    EXPECT_FALSE(core->waiting.record->lobby);
    EXPECT_EQ(h.audio.starts.size(), opened + 1) << "the start opened its capture";
    EXPECT_EQ(*h.audio.dropped, dropped + 1) << "and closed it again";
    ASSERT_TRUE(h.status().waiting);
    EXPECT_FALSE(h.status().waiting->listening);
  }
  EXPECT_FALSE(logs.contains(recorder_target, "info",
                             "the call is listened to while the notetaker gets in; what is said is held for this computer"));
}

// A second session of the same Meet call carries the lines on; a call of
// another app starts a fresh transcript.
TEST_F(Sessions, TheTranscriptStaysForTheSameMeetCallAndIsResetForAnotherCall) {
  service.on_sequence("POST", fake::live_start_path,
                      {fake::live_started("s-1"), fake::live_started("s-2"), fake::live_started("s-3"),
                       fake::live_started("s-4")});
  const auto call_of = [](detect::CallApp app, std::optional<std::string> browser, std::optional<std::string> code) {
    return recorder::CallToRecord{detect::DetectedCall{app, "seen", std::move(browser), std::move(code)}, std::nullopt,
                                  *timefmt::parse_rfc3339("2026-12-16T09:00:00Z")};
  };
  const auto meet = call_of(detect::CallApp::meet, "chrome", "abc-defg-hij");
  const auto spoken = [&] {
    core->shared.transcript.with([](app::LiveTranscript& t) {
      t.lines = {{"Sam", "One."}, {"Alex", "Two."}};
      t.interim = live::LiveLine{"Sam", "Thr"};
    });
  };

  ASSERT_EQ(start_detected(meet), std::nullopt);
  spoken();
  stop();
  ASSERT_EQ(start_detected(meet), std::nullopt);
  auto t = core->shared.transcript.copy();
  EXPECT_EQ(t.session_id, "s-2");
  EXPECT_EQ(t.lines, (std::vector<live::LiveLine>{{"Sam", "One."}, {"Alex", "Two."}}));
  EXPECT_EQ(t.earlier_lines, 2u);
  EXPECT_FALSE(t.interim);
  stop();

  ASSERT_EQ(start_detected(zoom_call()), std::nullopt);
  spoken();
  stop();
  ASSERT_EQ(start_detected(call_of(detect::CallApp::teams, std::nullopt, std::nullopt)), std::nullopt);
  t = core->shared.transcript.copy();
  EXPECT_EQ(t.session_id, "s-4");
  EXPECT_TRUE(t.lines.empty());
  EXPECT_EQ(t.earlier_lines, 0u);
  EXPECT_FALSE(t.interim);
  stop();
}

// Keeps what the recorder starts its watchers with; the slides watcher is
// the built-in one, so it runs until its stop flag rises.
struct RecordingWatchers final : recorder::CompanionWatchers {
  struct Slides {
    std::string session_id;
    std::optional<std::string> meet_code;
    detect::CallApp app;
    std::function<recorder::WatchedRecording()> probe;
    runtime::TaskHandle task;
  };
  std::vector<Slides> slides;
  std::vector<recorder::ReportWatch> reports;

  runtime::TaskHandle watch_slides(boost::asio::any_io_executor ex, recorder::SlidesStart start) override {
    Slides kept{start.session_id, start.meet_code, start.app, start.probe, {}};
    kept.task = recorder::builtin_watchers().watch_slides(std::move(ex), std::move(start));
    slides.push_back(kept);
    return kept.task;
  }
  void watch_report(boost::asio::any_io_executor, recorder::ReportWatch watch) override {
    reports.push_back(std::move(watch));
  }
};

TEST_F(Sessions, AZoomOrMeetSessionRunsASlidesWatcherUntilItsStop) {
  RecordingWatchers watchers;
  core->needs.watchers = &watchers;
  ASSERT_EQ(start_detected(zoom_call()), std::nullopt);
  ASSERT_EQ(watchers.slides.size(), 1u);
  const auto& slides = watchers.slides[0];
  EXPECT_EQ(slides.session_id, "session-1");
  EXPECT_EQ(slides.app, detect::CallApp::zoom);
  EXPECT_EQ(slides.probe(), recorder::WatchedRecording::recording);
  ASSERT_TRUE(core->session->slides_cue);
  EXPECT_FALSE(*core->session->slides_cue);
  h.state->status.with([](app::DesktopState& s) { s.paused = true; });
  EXPECT_EQ(slides.probe(), recorder::WatchedRecording::paused);
  h.state->status.with([](app::DesktopState& s) { s.paused = false; });
  EXPECT_FALSE(slides.task.finished());
  stop();
  EXPECT_TRUE(until([&] { return slides.task.finished(); })) << "the stop raised the watcher's stop flag";
  EXPECT_EQ(slides.probe(), recorder::WatchedRecording::over);

  // A Teams call and a start by hand without a call run none.
  ASSERT_EQ(start_detected(recorder::CallToRecord{detect::DetectedCall{detect::CallApp::teams, "seen", {}, {}},
                                                  std::nullopt, *timefmt::parse_rfc3339("2026-12-16T10:00:00Z")}),
            std::nullopt);
  EXPECT_FALSE(core->session->slides_stop);
  stop();
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  EXPECT_FALSE(core->session->slides_cue);
  stop();
  EXPECT_EQ(watchers.slides.size(), 1u);
}

// The report is followed after an end the service took or one still to be
// told, with `notify_report_ready` on; not after a meeting it did not keep.
TEST_F(Sessions, TheReportWatcherFollowsAKeptOrPendingEnd) {
  RecordingWatchers watchers;
  core->needs.watchers = &watchers;
  struct Case {
    Answer end;
    bool notify;
    std::optional<bool> confirmed;  // none: no watcher
  };
  const Case cases[] = {
      {fake::meeting_ended(), true, true},
      {fake::start_refused({503, std::nullopt, "Busy"}), true, false},
      {fake::meeting_ended("too_short"), true, std::nullopt},
      {fake::meeting_ended(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end.body + (c.notify ? "" : " (report notifications off)"));
    service.on("PATCH", fake::meeting_sessions_path, c.end);
    h.set_settings([&](app::Settings& s) { s.notify_report_ready = c.notify; });
    watchers.reports.clear();
    ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
    const std::string id = core->session->id;
    stop();
    if (!c.confirmed) {
      EXPECT_TRUE(watchers.reports.empty());
      continue;
    }
    ASSERT_EQ(watchers.reports.size(), 1u);
    EXPECT_EQ(watchers.reports[0].session_id, id);
    EXPECT_EQ(watchers.reports[0].confirmed, *c.confirmed);
    EXPECT_EQ(watchers.reports[0].portal, service.origin());
    EXPECT_EQ(watchers.reports[0].generation, core->sign_in.generation->get());
  }
  // Signed out at the stop: nothing is asked and nothing followed.
  watchers.reports.clear();
  h.set_settings([&](app::Settings& s) { s.notify_report_ready = true; });
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  app::set_token(h.state->token, std::nullopt);
  stop();
  EXPECT_TRUE(watchers.reports.empty());
}

// An update offered while recording is announced once the stop is done.
TEST_F(Sessions, AnUpdateOfferedDuringTheRecordingIsAnnouncedAtTheStop) {
  h.set_settings([&](app::Settings& s) { s.auto_update = false; });
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  h.state->status.with([](app::DesktopState& s) { s.update = update::UpdateOffer{"0.2.0", ""}; });
  const std::pair<std::string, std::string> announced{"Tessaril update",
                                                      "Tessaril 0.2.0 is ready to download. Open Tessaril to update."};
  EXPECT_EQ(std::count(h.notifier.shown.begin(), h.notifier.shown.end(), announced), 0);
  stop();
  EXPECT_EQ(std::count(h.notifier.shown.begin(), h.notifier.shown.end(), announced), 1);
  EXPECT_EQ(app::local_state::snapshot(h.state->local_state).notified_version, "0.2.0");
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  stop();
  EXPECT_EQ(std::count(h.notifier.shown.begin(), h.notifier.shown.end(), announced), 1) << "once per version";
}

struct StoredCredential {
  std::shared_ptr<MemoryCredential> stored = std::make_shared<MemoryCredential>();
};

class SessionsWithAStoredToken : public StoredCredential, public Sessions {
 protected:
  static RecorderHarnessOptions options(const std::shared_ptr<MemoryCredential>& stored) {
    RecorderHarnessOptions o;
    stored->secret = "token-1";
    o.credential = std::make_shared<MemoryCredentialEntry>(stored);
    return o;
  }
  SessionsWithAStoredToken() : Sessions(options(stored)) {}
};

TEST_F(SessionsWithAStoredToken, ARefusedTokenSignsOutAndTheKeyringEntryGoes) {
  h.state->status.with([](app::DesktopState& s) { s.signed_in = true; });
  service.on("POST", fake::live_start_path, Answer::json(401, R"({"detail":"Not authenticated"})"));
  EXPECT_EQ(start_by(StartOrigin::record_press),
            "You're signed out of Tessaril. Open Tessaril, sign in, then try again.");
  EXPECT_FALSE(app::stored_token(h.state->token));
  EXPECT_FALSE(h.status().signed_in);
  EXPECT_TRUE(until([&] {
    std::lock_guard lock(stored->mutex);
    return !stored->secret;
  }));
  EXPECT_FALSE(core->session);
}

TEST_F(Sessions, TheNotetakersRecordingAsksForASecondPressThatForces) {
  service.on_sequence("POST", fake::live_start_path,
                      {fake::start_refused({409, "notetaker_recording", "", std::nullopt, "nt-1"}),
                       fake::start_refused({409, "notetaker_recording", "", std::nullopt, "nt-1"}),
                       fake::live_started("s-9")});
  for (auto shortcut : {app::ShortcutStatus::off, app::ShortcutStatus::on}) {
    h.state->status.with([&](app::DesktopState& s) { s.shortcut = shortcut; });
    EXPECT_EQ(start_by(StartOrigin::record_press), std::nullopt);
    EXPECT_EQ(h.status().notice->text, recorder::notetaker_press_text(shortcut == app::ShortcutStatus::on));
    EXPECT_EQ(h.status().notice->kind, app::NoticeKind::warn);
    EXPECT_FALSE(core->session);
  }
  EXPECT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  const auto sent = starts();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["force"], false);
  EXPECT_EQ(nlohmann::json::parse(sent[1].body)["force"], true);
  EXPECT_EQ(nlohmann::json::parse(sent[2].body)["force"], true);
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "recording started: session s-9, status live, alongside the notetaker as asked"));
  EXPECT_EQ(*h.audio.dropped, 2);  // the captures of the first two presses closed
  stop();
}

TEST_F(Sessions, ADetectedCallWaitsAndListensWhileTheNotetakerGetsIn) {
  service.on_sequence("POST", fake::live_start_path,
                      {fake::start_refused({409, "notetaker_joining", "", 3}), fake::live_started("s-5")});
  EXPECT_EQ(start_detected(zoom_call()), std::nullopt);
  ASSERT_TRUE(core->waiting.record);
  EXPECT_EQ(core->waiting.record->code, "notetaker_joining");
  EXPECT_EQ(core->waiting.record->retry_at, h.clock.now() + 5s);
  EXPECT_EQ(core->waiting.record->since, zoom_call().call_started) << "every ask again sends when the call began";
  ASSERT_TRUE(core->waiting.record->lobby);
  ASSERT_TRUE(h.status().waiting);
  EXPECT_EQ(h.status().phase, RecorderPhase::waiting);
  EXPECT_TRUE(h.status().waiting->listening);
  EXPECT_EQ(h.status().waiting->retry_in, 5u);
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "the server asked the Zoom call to wait (notetaker_joining); asking again in 5 s"));
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "the call is listened to while the notetaker gets in; what is said is held for this computer"));

  // Two blocks heard while waiting: the pump cuts them on its next cycle.
  auto* hold = core->waiting.record->lobby->hold();
  ASSERT_TRUE(hold);
  std::vector<float> half(8000, 0.25f);
  hold->rings->push_microphone(half);
  hold->rings->push_call_audio(half);
  h.clock.advance(50ms);
  // The pump has cut both blocks, offered them and gone back to sleep.
  ASSERT_TRUE(until([&] {
    return hold->rings->microphone.size() == 0 && h.clock.blocked_threads() == 1 && h.clock.pending_waits() >= 1;
  }));

  EXPECT_EQ(start_detected(zoom_call()), std::nullopt);
  ASSERT_TRUE(core->session);
  EXPECT_TRUE(logs.contains(recorder_target, "info", "0 s heard while the notetaker tried to get in go first"));
  ASSERT_TRUE(until([&] {
    for (const auto& c : service.websockets())
      if (c.upgrade.path == "/ws/s-5/audio-stream" && c.binary_count() >= 2) return true;
    return false;
  }));
  for (const auto& c : service.websockets())
    if (c.upgrade.path == "/ws/s-5/audio-stream") {
      EXPECT_NE(c.upgrade.query.find("&held_ms=500"), std::string::npos);
    }
  EXPECT_EQ(h.notifier.shown.back().second,
            "The notetaker couldn't get into this meeting, so Tessaril is recording it on this computer.");
  stop();
}

TEST_F(Sessions, ARecordPressRecordsTheCallOfTheLatestPassWithTheStartOfItsRecord) {
  const auto first_seen = h.clock.wall_now();
  const auto call = zoom_call().call;
  core->detection.detected = recorder::DetectedRecord{call, h.clock.now(), false, first_seen};
  core->detection.last_scan.calls = {call};
  h.clock.advance(40s);
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  ASSERT_EQ(starts().size(), 1u);
  const auto body = nlohmann::json::parse(starts()[0].body);
  EXPECT_EQ(body["app"], "zoom");
  EXPECT_EQ(body["title"], "Zoom call");
  EXPECT_EQ(body["call_started_at"], timefmt::rfc3339_utc(first_seen)) << "when the call was first seen, not the press";
  stop();
}

TEST_F(Sessions, AChosenMicrophoneThatDoesNotOpenRecordsTheCallsAndTheStatusNamesTheOneOpened) {
  h.set_settings([](app::Settings& s) { s.microphone = "USB Mic"; });
  h.audio.route_for = [](const std::string& choice, std::optional<detect::CallApp>) {
    return recorder::Route{std::nullopt, std::string(choice.empty() ? "Headset" : choice)};
  };
  h.audio.failures["USB Mic"].push_back("busy");
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  ASSERT_TRUE(core->session);
  EXPECT_TRUE(core->session->microphone_fallback);
  EXPECT_EQ(h.status().mic, std::optional<std::string>("Headset"));
  stop();
}

TEST_F(Sessions, ASessionOnTheDefaultMicrophonePublishesTheNameOfTheOneOpened) {
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  ASSERT_EQ(h.audio.starts.size(), 1u);
  EXPECT_EQ(h.audio.starts[0].input, std::nullopt) << "no microphone is chosen: the default one opens";
  const std::optional<std::string> opened(fake_default_microphone);
  EXPECT_EQ(h.status().mic, opened);
  const auto published = h.payloads("recorder-state");
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(nlohmann::json::parse(published.back())["mic"], fake_default_microphone);
  drive(recorder::refresh(*core));
  EXPECT_EQ(h.status().mic, opened) << "the refresh names it too";
  stop();
  EXPECT_EQ(h.status().mic, std::nullopt);
}

// A session whose live transcript is written on this computer: an engine
// double in place of the speech engine.
class SessionsWithALocalEngine : public Sessions {
 protected:
  SessionsWithALocalEngine() : Sessions(RecorderHarnessOptions{}, &engine_links) {
    engine_links.cpu_supported = [] { return true; };
    engine_links.ready_paths = [](const std::filesystem::path& dir) {
      return std::optional(local_asr::models::ReadyPaths{dir / "light.bin", std::nullopt});
    };
    engine_links.start = [this](local_asr::engine::EngineConfig config)
        -> runtime::Result<std::unique_ptr<local_asr::engine::LocalEngine>> {
      lines = config.lines;
      auto engine = std::make_unique<local_asr::engine::LocalEngine>();
      auto [you_tx, you_rx] = runtime::make_thread_channel<std::vector<float>>(4);
      engine->inputs.you = std::move(you_tx);
      you_input.emplace(std::move(you_rx));
      engine->clock = &h.clock;
      stop_flag = engine->stop_flag;
      return engine;
    };
  }
  recorder::LocalEngineLinks engine_links;
  std::shared_ptr<local_asr::engine::LineEvents> lines;
  std::optional<runtime::ThreadReceiver<std::vector<float>>> you_input;
  std::shared_ptr<std::atomic<bool>> stop_flag;
};

TEST_F(SessionsWithALocalEngine, ItsLinesReachTheRecorderTheStreamAsksNoLiveTranscriptAndTheStopEndsIt) {
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  ASSERT_TRUE(lines) << "the engine was started";
  auto status = h.status();
  EXPECT_EQ(status.live, app::LiveState::on);
  EXPECT_TRUE(status.live_local);
  EXPECT_TRUE(logs.contains(recorder_target, "info", "live transcript language: told by the engine, chosen nowhere"));

  // The audio socket asks for no live transcript of the service's.
  ASSERT_TRUE(until([&] {
    for (const auto& c : service.websockets())
      if (c.upgrade.path == "/ws/session-1/audio-stream") return true;
    return false;
  }));
  for (const auto& c : service.websockets()) {
    if (c.upgrade.path == "/ws/session-1/audio-stream") {
      EXPECT_EQ(c.upgrade.query, "channels=2");
    }
    EXPECT_NE(c.upgrade.path, "/ws/meeting/session-1");
  }

  // The pump reaches the engine's inputs through the session's slot.
  bool sent = false;
  core->session->inputs->with_inputs([&](audio::LocalInputs& inputs) {
    sent = inputs.you.try_send(std::vector<float>(4000, 0.25f)) == runtime::SendResult::sent;
  });
  EXPECT_TRUE(sent);
  auto heard = you_input->try_receive();
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->size(), 4000u);

  // A line of the engine's comes to the recorder as this session's.
  lines->line(live::LiveLine{"You", "hello there"});
  std::optional<recorder::request::TranscriptLine> arrived;
  ASSERT_TRUE(until([&] {
    while (auto r = requests.try_receive())
      if (auto* l = std::get_if<recorder::request::TranscriptLine>(&*r)) arrived = std::move(*l);
    return arrived.has_value();
  }));
  EXPECT_EQ(arrived->session_id, "session-1");
  ASSERT_TRUE(std::holds_alternative<live::live_event::Line>(arrived->line));
  EXPECT_EQ(std::get<live::live_event::Line>(arrived->line).line.text, "hello there");

  // The stop ends the engine and lets the pump's copy of its inputs go.
  stop();
  EXPECT_TRUE(until([&] { return stop_flag->load() && you_input->ended(); }));
}

// The engine's stop runs on a blocking pool of real threads here, so that the
// test can hold a worker of the engine's in its last line and move the clock
// while the stop waits for it.
class SessionsWithAnEngineStillWriting : public SessionsWithALocalEngine {
 protected:
  SessionsWithAnEngineStillWriting() { core->needs.blocking = pool.get_executor(); }
  ~SessionsWithAnEngineStillWriting() override {
    // Whatever the test reached, the worker may end and the engine's stop
    // runs out of its 5 s on the clock before the pool is joined. The pool's
    // one thread takes its jobs in turn: the mark runs once that stop returned.
    release();
    auto idle = std::make_shared<std::atomic<bool>>(false);
    boost::asio::post(pool, [idle] { idle->store(true); });
    (void)until([&] {
      h.clock.advance(1s);
      return idle->load() && (!stop_spawned || stopped);
    });
    pool.join();
  }

  // A worker of the engine's that writes "and that is all" once released.
  void add_a_worker_still_writing() {
    auto may_finish = finish.get_future().share();
    core->session->local_engine->workers.push_back(local_asr::engine::Worker{
        std::thread([may_finish, done = worker_done, written = line_written, lines = lines] {
          may_finish.wait();
          lines->line(live::LiveLine{"You", "and that is all"});
          written->store(true);
          done->store(true);
        }),
        worker_done});
    service.on("PATCH", fake::meeting_sessions_path, [this](const fake::Request&) {
      std::lock_guard lock(end_mutex);
      line_written_at_the_end = line_written->load();
      ended_at = h.clock.now();
      return fake::meeting_ended();
    });
  }
  void release() {
    if (!released) finish.set_value();
    released = true;
  }
  // Starts the stop and lets it run until it waits on the clock for the
  // engine's worker, or ends.
  void start_the_stop() {
    boost::asio::co_spawn(h.io, RecorderHarness::mark_done(sessions.stop_session(*core, std::nullopt), &stopped),
                          boost::asio::detached);
    stop_spawned = true;
    ASSERT_TRUE(until([&] { return stopped || (stop_flag->load() && h.clock.blocked_threads() > 0); }));
  }

  boost::asio::thread_pool pool{1};
  std::promise<void> finish;
  bool released = false;
  std::shared_ptr<std::atomic<bool>> worker_done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> line_written = std::make_shared<std::atomic<bool>>(false);
  // Set by the service's thread when the meeting's end reached it.
  struct End {
    bool line_written = false;
    runtime::MonoTime at;
  };
  std::optional<End> end() {
    std::lock_guard lock(end_mutex);
    if (!ended_at) return std::nullopt;
    return End{*line_written_at_the_end, *ended_at};
  }
  std::mutex end_mutex;
  std::optional<bool> line_written_at_the_end;
  std::optional<runtime::MonoTime> ended_at;
  bool stop_spawned = false;
  bool stopped = false;
};

TEST_F(SessionsWithAnEngineStillWriting, TheMeetingEndsOnlyOnceTheEngineWroteItsLastLine) {
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  ASSERT_TRUE(core->session && core->session->local_engine);
  add_a_worker_still_writing();
  start_the_stop();
  // Nothing moves the clock meanwhile: a stop that did not wait for the
  // engine would reach the service now.
  EXPECT_FALSE(eventually([&] { h.settle(); return stopped || !ends().empty(); }, 300ms))
      << "the meeting was ended while the engine still wrote";

  release();
  ASSERT_TRUE(until([&] {
    h.clock.advance(20ms);  // the engine's stop looks at its worker again
    return stopped;
  }));
  ASSERT_EQ(ends().size(), 1u);
  const auto end = this->end();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->line_written) << "the end came after the last line";
}

TEST_F(SessionsWithAnEngineStillWriting, AWorkerThatDoesNotEndInFiveSecondsIsLeftAndTheMeetingEnds) {
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt);
  ASSERT_TRUE(core->session && core->session->local_engine);
  add_a_worker_still_writing();
  const auto stop_began = h.clock.now();
  start_the_stop();

  ASSERT_TRUE(until([&] {
    h.clock.advance(100ms);
    return stopped;
  }));
  ASSERT_EQ(ends().size(), 1u);
  const auto end = this->end();
  ASSERT_TRUE(end);
  EXPECT_GE(end->at - stop_began, 5s) << "the stop gave up on the engine before its 5 s";
  EXPECT_FALSE(end->line_written) << "the worker still runs; the meeting did not wait for it";
}

// How a recording of a call ends: the user's Stop, the call over for the end
// delay, nothing heard for the quiet minutes, a verdict of the audio socket.
enum class EndPath { stop_by_hand, call_ended, quiet_end, socket_verdict };

// Sessions of a Google Meet call in Firefox, started and followed by the
// detection tick on scripted passes; each test runs once per way of ending.
class TheHeldCall : public Sessions, public ::testing::WithParamInterface<EndPath> {
 protected:
  TheHeldCall() {
    h.set_settings([](app::Settings& s) {
      s.watch = {"meet", "zoom", "browser"};
      s.start_after_seconds = 0;
      s.end_after_seconds = 15;
    });
    auto owned = std::make_unique<FakeCallDetector>();
    detector = owned.get();
    core->detection.detector = std::move(owned);
  }

  void tick_after(std::chrono::milliseconds wait) {
    h.clock.advance(wait);
    drive(recorder::tick(*core));
  }
  void ticks_for(std::chrono::seconds span) {
    for (auto passed = 0ms; passed < span; passed += 1500ms) tick_after(1500ms);
  }
  void handle(recorder::RecorderRequest request) { drive(recorder::handle_request(*core, std::move(request))); }

  // Firefox holds the microphone from `use_start`, the meeting in front or out of sight.
  void meet_in_view(std::uint64_t use_start) {
    detector->uses = {{"firefox", use_start}};
    detector->windows = {{"firefox", "Meet - abc-defg-hij - Mozilla Firefox"}};
  }
  void meet_out_of_sight(std::uint64_t use_start) {
    detector->uses = {{"firefox", use_start}};
    detector->windows = {{"firefox", "Inbox - Mozilla Firefox"}};
  }
  void nothing_on() {
    detector->uses.clear();
    detector->windows.clear();
  }

  // Ends the running session the row's way.
  void end(EndPath path) {
    ASSERT_TRUE(core->session);
    switch (path) {
      case EndPath::stop_by_hand:
        handle(recorder::request::Stop{});
        break;
      case EndPath::call_ended:
        detector->uses.push_back({"zoom", 11});  // the call looks over: Zoom has the microphone
        for (int i = 0; i < 20 && core->session; ++i) tick_after(1500ms);
        break;
      case EndPath::quiet_end:
        h.set_settings([](app::Settings& s) { s.quiet_end_minutes = 1; });
        h.clock.advance(60s);
        drive(recorder::refresh(*core));
        break;
      case EndPath::socket_verdict:
        handle(recorder::request::SocketEvent{core->session->id,
                                              stream::stream_event::Closed{4003, "The meeting was closed."}});
        break;
    }
    ASSERT_FALSE(core->session);
    ASSERT_TRUE(core->detection.held) << "the session's call is held";
  }

  std::size_t info_lines_with(const std::string& fragment) const {
    std::size_t n = 0;
    for (const auto& l : logs.lines())
      if (l.target == recorder_target && l.level == "info" && l.text.find(fragment) != std::string::npos) ++n;
    return n;
  }

  FakeCallDetector* detector = nullptr;
};

// The held call is compared with the use of the microphone its session was
// recorded in, also when the held call of an earlier stop was another
// record of the same call.
TEST_P(TheHeldCall, KeepsTheSessionsMicrophoneUseAndStaysHeldWhileFirefoxKeepsItOutOfSight) {
  meet_in_view(41);
  tick_after(1500ms);
  ASSERT_TRUE(core->session) << "recorded by itself";
  handle(recorder::request::Stop{});
  tick_after(1500ms);
  ASSERT_TRUE(h.status().held);
  ASSERT_EQ(start_by(StartOrigin::record_press), std::nullopt) << "recorded again by hand";
  tick_after(1500ms);
  meet_in_view(57);  // meanwhile Firefox opens the microphone anew
  tick_after(1500ms);
  meet_out_of_sight(57);
  tick_after(1500ms);
  ASSERT_TRUE(core->session) << "out of sight, its browser still has the microphone: still recording";
  ASSERT_EQ(starts().size(), 2u);

  end(GetParam());
  meet_out_of_sight(57);
  ticks_for(18s);
  EXPECT_TRUE(core->detection.held) << "Firefox has had the microphone since the same moment";
  EXPECT_TRUE(h.status().held);
  meet_in_view(57);
  tick_after(1500ms);
  EXPECT_EQ(starts().size(), 2u) << "back in view, the call stopped is not recorded again by itself";
  EXPECT_EQ(info_lines_with("stopped by hand is over"), 0u);

  meet_out_of_sight(63);  // another use of the microphone: maybe another call
  tick_after(1500ms);
  EXPECT_FALSE(core->detection.held);
  EXPECT_EQ(info_lines_with("the Google Meet call stopped by hand is over (firefox started using the microphone "
                            "again, so this may be another call); watching again"),
            1u);
  if (core->session) stop();  // the browser's new use counts as a call of its own
}

TEST_P(TheHeldCall, IsOverWithTheReasonThatFirefoxLetGoOfTheMicrophone) {
  meet_in_view(41);
  tick_after(1500ms);
  ASSERT_TRUE(core->session);
  nothing_on();
  tick_after(1500ms);
  ASSERT_EQ(info_lines_with("the Google Meet call looks over: firefox let go of the microphone"), 1u);

  end(GetParam());
  nothing_on();
  ticks_for(15s);
  EXPECT_TRUE(core->detection.held) << "within the end delay";
  tick_after(1500ms);
  EXPECT_FALSE(core->detection.held);
  EXPECT_EQ(info_lines_with("the Google Meet call stopped by hand is over (firefox let go of the microphone); "
                            "watching again"),
            1u);
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, TheHeldCall,
                         ::testing::Values(EndPath::stop_by_hand, EndPath::call_ended, EndPath::quiet_end,
                                           EndPath::socket_verdict),
                         [](const ::testing::TestParamInfo<EndPath>& info) {
                           switch (info.param) {
                             case EndPath::stop_by_hand: return std::string("StopByHand");
                             case EndPath::call_ended: return std::string("CallEnded");
                             case EndPath::quiet_end: return std::string("QuietEnd");
                             case EndPath::socket_verdict: return std::string("SocketVerdict");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace tessaril::test
