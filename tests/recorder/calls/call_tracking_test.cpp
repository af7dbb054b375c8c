#include "recorder/calls/call_tracking.h"

#include "support/fake_call_detector.h"
#include "support/log_capture.h"
#include "support/recorder_harness.h"
#include "runtime/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace tessaril;
using detect::CallApp;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> all_apps{"teams", "zoom", "meet", "webex", "slack", "browser"};

recorder::CallKey zoom_call() { return {CallApp::zoom, "Zoom has the microphone", std::nullopt, std::nullopt}; }

// A detector that looks at the recorder's slot while its pass runs.
class WatchingDetector final : public detect::CallDetector {
 public:
  WatchingDetector(recorder::RecorderCore& core, bool fail) : core_(core), fail_(fail) {}
  bool slot_was_empty = false;
  std::vector<std::string> microphone_users() override { return {"zoom"}; }
  std::vector<detect::MicConsentUse> microphone_consent_uses() override {
    slot_was_empty = core_.detection.detector == nullptr;
    if (fail_) throw std::runtime_error("the sound server went away");
    return {{"/opt/zoom/zoom", 3}};
  }
  std::vector<detect::WindowInfo> visible_windows() override { return {}; }
  std::vector<std::string> sound_session_programs() override { return {}; }

 private:
  recorder::RecorderCore& core_;
  bool fail_;
};

std::string state_json(const test::RecorderHarness& h) {
  std::ifstream in(h.folder / "state.json");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(DetectCalls, APassUsesTheSlotsDetectorWithTheSettingsExceptionsAndPutsItBack) {
  test::RecorderHarness h;
  auto& core = h.core();
  auto owned = std::make_unique<WatchingDetector>(core, false);
  auto* detector = owned.get();
  core.detection.detector = std::move(owned);

  auto scan = h.await(recorder::detect_calls(core, all_apps));
  ASSERT_EQ(scan.calls.size(), 1u);
  EXPECT_EQ(scan.calls[0].via, "Zoom has the microphone");
  EXPECT_EQ(scan.watch, all_apps);
  EXPECT_TRUE(detector->slot_was_empty);
  EXPECT_EQ(core.detection.detector.get(), detector);

  // The exceptions are read afresh for every pass.
  h.set_settings([](app::Settings& s) { s.exceptions = {"https://zoom.us/j/1"}; });
  scan = h.await(recorder::detect_calls(core, all_apps));
  EXPECT_TRUE(scan.calls.empty());
  EXPECT_EQ(scan.excepted, std::vector<CallApp>{CallApp::zoom});
}

TEST(DetectCalls, AFailedPassLogsAndLeavesAFreshDetectorAndWithoutOneTheScanIsEmpty) {
  test::RecorderHarness h;
  test::LogCapture logs;
  auto& core = h.core();
  int made = 0;
  core.needs.make_detector = [&]() -> std::unique_ptr<detect::CallDetector> {
    ++made;
    return std::make_unique<test::FakeCallDetector>();
  };
  core.detection.detector = std::make_unique<WatchingDetector>(core, true);

  auto scan = h.await(recorder::detect_calls(core, {"zoom"}));
  EXPECT_EQ(scan, detect::CallScan::empty({"zoom"}));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::recorder", "warning", "call probe failed: the sound server went away"));
  EXPECT_EQ(made, 1);
  EXPECT_NE(dynamic_cast<test::FakeCallDetector*>(core.detection.detector.get()), nullptr);

  core.detection.detector.reset();
  EXPECT_EQ(h.await(recorder::detect_calls(core, {"teams"})), detect::CallScan::empty({"teams"}));
  EXPECT_EQ(core.detection.detector, nullptr);
  EXPECT_EQ(made, 1);
}

TEST(MarkCallEnd, EveryPassIsStampedAndCallActivityOnlyWhenSomethingHoldsTheMicrophone) {
  struct Row {
    const char* what;
    bool session;
    std::function<void(detect::CallScan&)> fill;
    bool activity;
  };
  const std::vector<Row> rows = {
      {"an empty scan", false, [](detect::CallScan&) {}, false},
      {"a call", false, [](detect::CallScan& s) { s.calls = {zoom_call()}; }, true},
      {"a browser holding the microphone", false, [](detect::CallScan& s) { s.browser_uses = {{"chrome", 4}}; }, true},
      {"a call program holding it", false, [](detect::CallScan& s) { s.mic_apps = {CallApp::teams}; }, true},
      {"a running session", true, [](detect::CallScan&) {}, true},
      {"only calls that are not watched or excepted", false,
       [](detect::CallScan& s) {
         s.unwatched = {CallApp::slack};
         s.excepted = {CallApp::zoom};
         s.mic_programs = {"paplay"};
       },
       false},
  };
  for (const auto& r : rows) {
    test::RecorderHarness h;
    auto& core = h.core();
    if (r.session) h.put_session("s-1");
    recorder::mark_call_end(core, detect::CallScan::empty({}));
    h.advance(5s);
    auto scan = detect::CallScan::empty({"zoom"});
    r.fill(scan);
    recorder::mark_call_end(core, scan);
    EXPECT_EQ(core.detection.last_scan_at, h.clock.now()) << r.what;
    if (r.activity) {
      EXPECT_EQ(core.detection.last_call_seen_at, h.clock.now()) << r.what;
    } else {
      EXPECT_EQ(core.detection.last_call_seen_at, std::nullopt) << r.what;
    }
  }
}

TEST(HoldCall, HoldingACallForgetsTheWaitingCallAndSavesTheHeldApp) {
  test::RecorderHarness h;
  auto& core = h.core();
  core.waiting.record = recorder::WaitingRecord{zoom_call(), "notetaker_recording", "Your notetaker is recording."};
  core.detection.held = recorder::HeldRecord{CallApp::teams, std::nullopt, h.clock.now(), h.clock.now()};

  h.advance(3s);
  recorder::hold_call(core, zoom_call());
  EXPECT_FALSE(core.waiting.record);
  ASSERT_TRUE(core.detection.held);
  EXPECT_EQ(core.detection.held->app, CallApp::zoom);
  EXPECT_EQ(core.detection.held->call, zoom_call());
  EXPECT_EQ(core.detection.held->held_at, h.clock.now());
  EXPECT_EQ(core.detection.held->over_since, std::nullopt);
  EXPECT_NE(state_json(h).find("\"held_app\": \"zoom\""), std::string::npos) << state_json(h);
  EXPECT_TRUE(h.status().held);

  // Letting go keeps a waiting call and clears the held app.
  core.waiting.record = recorder::WaitingRecord{zoom_call(), "meeting_in_progress", "Waiting."};
  recorder::hold_call(core, std::nullopt);
  EXPECT_TRUE(core.waiting.record);
  EXPECT_FALSE(core.detection.held);
  EXPECT_NE(state_json(h).find("\"held_app\": null"), std::string::npos) << state_json(h);
  EXPECT_FALSE(h.status().held);
}

TEST(WaitingView, RetryInWholeSecondsUntilTheNextAskAndListeningWhileAudioIsHeld) {
  test::RecorderHarness h;
  auto& core = h.core();
  EXPECT_EQ(recorder::waiting_view(std::nullopt, h.clock.now()), std::nullopt);

  recorder::WaitingRecord waiting{zoom_call(), "notetaker_recording", "Your notetaker is recording this call."};
  waiting.notetaker_session = "nt-7";
  waiting.retry_at = h.clock.now() + 2900ms;
  core.waiting.record = std::move(waiting);
  recorder::refresh_waiting_view(core);
  EXPECT_EQ(h.status().waiting, (app::WaitingInfo{"notetaker_recording", "Your notetaker is recording this call.", 2,
                                                   std::string("nt-7"), false}));

  struct HeldAudio final : recorder::LobbyCapture {};
  core.waiting.record->lobby = std::make_unique<HeldAudio>();
  h.advance(3s);  // the ask is due: never a negative wait
  recorder::refresh_waiting_view(core);
  EXPECT_EQ(h.status().waiting->retry_in, 0u);
  EXPECT_TRUE(h.status().waiting->listening);

  core.waiting.record.reset();
  recorder::refresh_waiting_view(core);
  EXPECT_EQ(h.status().waiting, std::nullopt);
}
