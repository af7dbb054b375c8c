// The detection tick on scripted detection passes and the manual clock: when
// a seen call starts recording, when a recorded call's end ends it, the held
// call's grace, the signed-out notice, and the passes while automatic
// recording is off.
#include "recorder/tick.h"

#include "recorder/calls/call_tracking.h"
#include "recorder/session/lobby_hold.h"

#include "support/fake_call_detector.h"
#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using app::RecorderPhase;
using detect::CallApp;


// Info lines of the recorder that hold the fragment.
std::size_t lines_with(const LogCapture& logs, const std::string& fragment) {
  std::size_t n = 0;
  for (const auto& l : logs.lines())
    if (l.target == recorder_target && l.level == "info" && l.text.find(fragment) != std::string::npos) ++n;
  return n;
}

class Tick : public ::testing::Test {
 protected:
  Tick() {
    h.set_settings([](app::Settings& s) {
      s.watch = {"teams", "zoom", "meet", "webex"};
      s.start_after_seconds = 3;
      s.end_after_seconds = 15;
    });
    auto owned = std::make_unique<FakeCallDetector>();
    detector = owned.get();
    core().detection.detector = std::move(owned);
    // A start records the call it is given.
    h.routines.on_session_start = [this](recorder::RecorderCore& c, const std::optional<recorder::CallToRecord>& call) {
      h.put_session(c, "s-" + std::to_string(h.routines.started_calls.size()),
                    call ? std::optional(call->call) : std::nullopt);
      return std::optional<std::string>();
    };
  }

  recorder::RecorderCore& core() { return h.core(); }
  void tick() { h.await(recorder::tick(core())); }
  void tick_after(std::chrono::milliseconds wait) {
    h.clock.advance(wait);
    tick();
  }

  // The programs holding the microphone and the windows on screen.
  void zoom_on() { detector->uses.push_back({"zoom", 11}); }
  void teams_on() { detector->uses.push_back({"teams-for-linux", 12}); }
  void meet_on(const std::string& title) {
    detector->uses.push_back({"chrome", 13});
    detector->windows.push_back({"chrome", title});
  }
  void nothing_on() {
    detector->uses.clear();
    detector->windows.clear();
  }

  std::size_t starts() const { return h.routines.started_calls.size(); }
  app::DesktopState status() const { return h.status(); }

  RecorderHarness h;
  FakeCallDetector* detector = nullptr;
  LogCapture logs;
};

TEST_F(Tick, ASeenCallStartsAtExactlyTheStartDelayCountingDownMeanwhile) {
  zoom_on();
  tick();
  EXPECT_EQ(status().phase, RecorderPhase::detected);
  EXPECT_EQ(status().app, std::optional(CallApp::zoom));
  EXPECT_EQ(status().starts_in, std::optional<std::uint64_t>(3));
  EXPECT_TRUE(lines_with(logs, "call seen: Zoom (Zoom has the microphone)"));
  tick_after(2999ms);
  EXPECT_EQ(status().starts_in, std::optional<std::uint64_t>(1));
  EXPECT_EQ(starts(), 0u);
  tick_after(1ms);
  ASSERT_EQ(starts(), 1u) << "seen for exactly the start delay";
  ASSERT_TRUE(h.routines.started_calls[0]);
  EXPECT_EQ(h.routines.started_calls[0]->call.app, CallApp::zoom);
  EXPECT_TRUE(core().session);
}

TEST_F(Tick, WithNoStartDelayTheFirstTickThatSeesTheCallStartsIt) {
  h.set_settings([](app::Settings& s) { s.start_after_seconds = 0; });
  tick();
  EXPECT_EQ(status().phase, RecorderPhase::idle);
  zoom_on();
  tick();
  EXPECT_EQ(starts(), 1u);
}

TEST_F(Tick, OfTwoCallsOnlyTheFirstStartsAndBothAreShown) {
  teams_on();
  zoom_on();
  tick();
  EXPECT_EQ(status().calls.size(), 2u);
  tick_after(3s);
  ASSERT_EQ(starts(), 1u);
  EXPECT_EQ(h.routines.started_calls[0]->call.app, status().calls.front().app);
  tick_after(3s);
  EXPECT_EQ(starts(), 1u) << "the other call waits while a session runs";
}

TEST_F(Tick, AnotherMeetingCodeIsANewCallAMissingOneIsTheSameCall) {
  meet_on("Meet - abc-defg-hij - Google Chrome");
  tick();
  ASSERT_EQ(status().app, std::optional(CallApp::meet));
  tick_after(2s);
  nothing_on();
  meet_on("Meet - xyz-wxyz-xyz - Google Chrome");
  tick();
  EXPECT_EQ(status().starts_in, std::optional<std::uint64_t>(3)) << "the countdown begins again";
  EXPECT_EQ(lines_with(logs, "call seen: Google Meet"), 2u);
  tick_after(2s);
  ASSERT_EQ(starts(), 0u);
  tick_after(1s);
  ASSERT_EQ(starts(), 1u);
  EXPECT_EQ(h.routines.started_calls[0]->call.meet_code, std::optional<std::string>("xyz-wxyz-xyz"));
}

TEST_F(Tick, ACallAwayShorterThanTheEndDelayKeepsTheRecordingLongerEndsIt) {
  zoom_on();
  tick();
  tick_after(3s);
  ASSERT_TRUE(core().session);
  tick_after(1500ms);
  EXPECT_EQ(lines_with(logs, "the Zoom call is on screen again"), 0u) << "the call has been on since the start";

  nothing_on();
  tick_after(1500ms);
  EXPECT_EQ(status().ends_in, std::optional<std::uint64_t>(15));
  EXPECT_TRUE(lines_with(logs, "the Zoom call looks over: Zoom let go of the microphone"));
  tick_after(10s);
  EXPECT_EQ(status().ends_in, std::optional<std::uint64_t>(5));
  zoom_on();
  tick_after(1s);
  EXPECT_FALSE(status().ends_in) << "seen again";
  EXPECT_TRUE(lines_with(logs, "the Zoom call is on screen again"));
  EXPECT_TRUE(h.routines.stops.empty());

  nothing_on();
  tick_after(1s);
  tick_after(14s);
  EXPECT_EQ(status().ends_in, std::optional<std::uint64_t>(1));
  tick_after(1s);
  ASSERT_EQ(h.routines.stops.size(), 1u);
  ASSERT_TRUE(h.routines.stops[0]);
  EXPECT_EQ(h.routines.stops[0]->kind, app::NoticeKind::info);
  EXPECT_EQ(h.routines.stops[0]->message, std::optional<std::string>("The call ended, so the recording was saved."));
  EXPECT_TRUE(lines_with(logs, "the Zoom call ended 15 s ago (Zoom let go of the microphone)"));
}

TEST_F(Tick, ASessionWithoutACallIsNeverEndedByTheTick) {
  h.put_session("s-hand");
  tick();
  tick_after(60s);
  EXPECT_TRUE(core().session);
  EXPECT_TRUE(h.routines.stops.empty());
}

TEST_F(Tick, TheHeldCallIsLetGoAfterTheEndDelayOnlyWhenNoOtherCallIsOn) {
  zoom_on();
  tick();
  core().detection.detected.reset();
  recorder::hold_call(core(), core().detection.last_scan.calls.front());
  tick_after(3s);
  EXPECT_EQ(starts(), 0u) << "the held call does not start again";
  EXPECT_TRUE(status().held);

  nothing_on();
  tick_after(1s);
  tick_after(14s);
  EXPECT_TRUE(core().detection.held) << "within its grace";
  EXPECT_TRUE(status().held);
  tick_after(1s);
  EXPECT_FALSE(core().detection.held);
  EXPECT_FALSE(status().held);
  EXPECT_TRUE(lines_with(logs, "the Zoom call stopped by hand is over"));

  // With another call on, the held call that is over goes at once and the other counts down.
  zoom_on();
  tick_after(1s);
  recorder::hold_call(core(), core().detection.last_scan.calls.front());
  core().detection.detected.reset();
  nothing_on();
  teams_on();
  tick_after(1s);
  EXPECT_FALSE(core().detection.held);
  EXPECT_EQ(status().phase, RecorderPhase::detected);
  EXPECT_EQ(status().app, std::optional(CallApp::teams));
}

TEST_F(Tick, SignedOutACallGetsCallNotRecordedOnceAndAgainWhenItComesBack) {
  ASSERT_TRUE(app::set_token(h.state->token, std::nullopt) || true);
  zoom_on();
  tick();
  tick_after(3s);
  tick_after(3s);
  EXPECT_EQ(starts(), 0u);
  const std::pair<std::string, std::string> shown{
      "Call not recorded", "A Zoom call is on, but Tessaril cannot record it until you sign in to Tessaril."};
  EXPECT_EQ(h.notifier.shown, (std::vector{shown}));
  EXPECT_FALSE(status().starts_in);
  ASSERT_TRUE(status().notice);
  EXPECT_EQ(status().notice->kind, app::NoticeKind::warn);
  EXPECT_TRUE(lines_with(logs, "a Zoom call is on, but Tessaril is not signed in, so it is not recorded"));

  nothing_on();
  tick_after(1s);
  zoom_on();
  tick_after(1s);
  tick_after(3s);
  EXPECT_EQ(h.notifier.shown.size(), 2u) << "a new detection";
}

TEST_F(Tick, WithAutomaticRecordingOffNothingIsDetectedButPassesRunWhileAnUpdateWaits) {
  zoom_on();
  tick();
  ASSERT_EQ(status().phase, RecorderPhase::detected);
  h.set_settings([](app::Settings& s) { s.auto_record = false; });
  tick();
  EXPECT_EQ(status().phase, RecorderPhase::idle);
  EXPECT_FALSE(core().detection.detected);
  EXPECT_TRUE(status().calls.empty());

  const auto stamp = core().detection.last_scan_at;
  tick_after(2s);
  EXPECT_EQ(core().detection.last_scan_at, stamp) << "no pass for nothing";
  core().updates.waits_for_call = true;
  tick_after(2s);
  EXPECT_EQ(core().detection.last_scan_at, std::optional(h.clock.now())) << "a pass for the waiting update";
  EXPECT_EQ(core().detection.last_call_seen_at, std::optional(h.clock.now()));
  tick_after(5s);
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(status().phase, RecorderPhase::idle);
}

TEST_F(Tick, TheCardsStepFollowsEveryPassAndOnlyAPass) {
  tick();
  EXPECT_EQ(h.routines.count("open_card"), 1u);
  h.set_settings([](app::Settings& s) {
    s.auto_record = false;
    s.resume_work = false;
  });
  tick_after(2s);
  EXPECT_EQ(h.routines.count("open_card"), 1u) << "no pass, no card step";
  h.set_settings([](app::Settings& s) { s.resume_work = true; });
  tick_after(2s);
  EXPECT_EQ(h.routines.count("open_card"), 2u) << "the card wants the pass";
}

TEST_F(Tick, TheChangeOnlyLinesAreLoggedOnceWhileNothingChanges) {
  h.set_settings([](app::Settings& s) {
    s.watch = {"zoom", "slack", "mystery"};
    s.exceptions = {};
  });
  tick();
  tick_after(2s);
  EXPECT_EQ(lines_with(logs, "recorder settings: Record calls automatically on; apps to watch: Zoom, Slack calls, mystery; "
                       "exceptions: none; signed in"),
            1u);
  EXPECT_EQ(lines_with(logs, "microphone: nothing is using it"), 1u);
  h.set_settings([](app::Settings& s) {
    s.watch = {};
    s.exceptions = {"https://zoom.us/j/1"};
  });
  tick_after(2s);
  EXPECT_TRUE(lines_with(logs, "apps to watch: none; exceptions: \"https://zoom.us/j/1\"; signed in"));
}

// state.json is written with an fsync: the tick hands the write to the save
// runner (the blocking pool in the program) and goes on; the file follows
// when the pool runs the job.
TEST(TickStateFile, TheTickLeavesTheWriteOfStateJsonToTheBlockingPool) {
  RecorderHarnessOptions options;
  options.local_state.held_app = "zoom";
  RecorderHarness h(std::move(options));
  h.set_settings([](app::Settings& s) { s.end_after_seconds = 0; });
  const auto held_on_disk = [&] { return app::local_state::load_local_state(h.folder).held_app; };
  app::local_state::change_and_save(h.state->local_state, [](app::LocalState&) {});  // the file as the last run left it
  ASSERT_EQ(held_on_disk(), "zoom");
  std::vector<std::function<void()>> jobs;  // the blocking pool, held back
  h.state->local_state.save_on([&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  auto& core = h.core();
  core.detection.detector = std::make_unique<FakeCallDetector>();  // nothing on
  core.detection.held = recorder::HeldRecord{CallApp::zoom, std::nullopt, h.clock.now(), std::nullopt};

  h.await(recorder::tick(core));  // the held call is over
  EXPECT_FALSE(core.detection.held);
  EXPECT_EQ(h.state->local_state.snapshot().held_app, std::nullopt);
  EXPECT_EQ(held_on_disk(), "zoom") << "the tick wrote state.json itself";
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]();
  EXPECT_EQ(held_on_disk(), std::nullopt);
}

// The tick lets a waiting call go when the account signs out, when the call
// is over and when automatic recording is switched off. Closing its held
// capture may wait 3 s for the audio thread, so it is a job of the blocking
// pool: the tick runs here turn about with a pool of its own, and each close
// is seen to run in the pool's turn.
TEST(TickWaitingCall, LettingItGoClosesItsHeldCaptureOnTheBlockingPool) {
  struct Row {
    const char* name;
    std::function<void(RecorderHarness&)> change;
    const char* log;
  };
  const std::vector<Row> rows{
      {"signed out", [](RecorderHarness& h) { (void)app::set_token(h.state->token, std::nullopt); },
       "no longer waiting to record: signed out"},
      {"the call over", [](RecorderHarness&) {}, "no longer waiting to record: the Zoom call is over"},
      {"automatic recording off", [](RecorderHarness& h) { h.set_settings([](app::Settings& s) { s.auto_record = false; }); },
       nullptr},
  };
  for (const auto& row : rows) {
    boost::asio::io_context pool;
    RecorderHarness h;
    LogCapture logs;
    h.blocking_pool = pool.get_executor();
    h.set_settings([](app::Settings& s) {
      s.watch = {"zoom"};
      s.end_after_seconds = 0;
    });
    auto& core = h.core();
    core.detection.detector = std::make_unique<FakeCallDetector>();  // nothing on
    core.waiting.record = recorder::WaitingRecord{};
    core.waiting.record->call = recorder::CallKey{CallApp::zoom, "Zoom has the microphone", std::nullopt, std::nullopt};
    core.waiting.record->code = "notetaker_joining";
    core.waiting.record->retry_at = h.clock.now() + 30s;
    core.waiting.record->lobby = h.lobby_hold();
    row.change(h);

    bool pool_turn = false;
    std::vector<bool> closes;  // per close: whether it ran in the pool's turn
    *h.audio.on_drop = [&] { closes.push_back(pool_turn); };
    bool done = false;
    boost::asio::co_spawn(h.io, RecorderHarness::mark_done(recorder::tick(core), &done), boost::asio::detached);
    for (int turn = 0; turn < 1000; ++turn) {
      h.io.restart();
      const auto ran = h.io.poll();
      pool_turn = true;
      pool.restart();
      const auto pooled = pool.poll();
      pool_turn = false;
      if (ran + pooled == 0) break;
    }
    ASSERT_TRUE(done) << row.name;
    EXPECT_FALSE(core.waiting.record) << row.name;
    EXPECT_EQ(closes, std::vector<bool>{true}) << row.name;
    if (row.log) {
      EXPECT_EQ(lines_with(logs, row.log), 1u) << row.name;
    }
  }
}

}  // namespace
}  // namespace tessaril::test
