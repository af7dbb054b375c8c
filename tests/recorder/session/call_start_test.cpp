// Which call a start records and when that call began: the start by hand
// takes the call the latest detection pass found first, and every start
// sends the time its call's record was made, never the time of the start.
#include "recorder/session/session.h"
#include "recorder/tick.h"

#include "support/fake_call_detector.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using detect::CallApp;
using recorder::CallKey;

CallKey zoom() { return CallKey{CallApp::zoom, "Zoom has the microphone", std::nullopt, std::nullopt}; }
CallKey teams() { return CallKey{CallApp::teams, "Microsoft Teams has the microphone", std::nullopt, std::nullopt}; }
CallKey meet(std::string code) {
  return CallKey{CallApp::meet, "a Google Meet window", std::string("chrome"), std::move(code)};
}

TEST(CallForHandStart, TheLatestPassDecidesAndTheCallKeepsTheStartOfItsRecord) {
  struct Row {
    const char* name;
    std::function<void(recorder::RecorderCore&, runtime::WallTime made)> followed;  // the records the tick keeps
    std::vector<CallKey> pass;                                                     // what the latest pass found
    std::optional<CallKey> recorded;                                               // none: no call
    bool made_earlier = false;  // its start is when the record was made, not now
  };
  const auto held = [](CallKey call) {
    return [call](recorder::RecorderCore& c, runtime::WallTime made) {
      c.detection.held = recorder::HeldRecord{call.app, call, c.needs.clock.now(), std::nullopt, made};
    };
  };
  const auto detected = [](CallKey call) {
    return [call](recorder::RecorderCore& c, runtime::WallTime made) {
      c.detection.detected = recorder::DetectedRecord{call, c.needs.clock.now(), false, made};
    };
  };
  const std::vector<Row> rows{
      {"nothing followed, nothing found", [](recorder::RecorderCore&, runtime::WallTime) {}, {}, std::nullopt},
      {"nothing followed, a call found", [](recorder::RecorderCore&, runtime::WallTime) {}, {zoom()}, zoom()},
      {"a held Zoom call the pass no longer finds", held(zoom()), {}, std::nullopt},
      {"a held Zoom call while the pass finds Teams", held(zoom()), {teams()}, teams()},
      {"a held Zoom call the pass finds", held(zoom()), {zoom()}, zoom(), true},
      {"a held Zoom call found after another call", held(zoom()), {teams(), zoom()}, teams()},
      {"the detected call the pass finds first", detected(meet("abc-defg-hij")), {meet("abc-defg-hij")},
       meet("abc-defg-hij"), true},
      {"the detected call behind another", detected(teams()), {zoom(), teams()}, zoom()},
      {"a call restored as held with its app only", [](recorder::RecorderCore& c,
                                                       runtime::WallTime made) {
         c.detection.held = recorder::HeldRecord{CallApp::meet, std::nullopt, c.needs.clock.now(), std::nullopt, made};
       },
       {meet("abc-defg-hij")}, meet("abc-defg-hij"), true},
      {"the waiting call, whatever the pass found",
       [](recorder::RecorderCore& c, runtime::WallTime made) {
         c.waiting.record = recorder::WaitingRecord{zoom(), "notetaker_recording", "Waiting."};
         c.waiting.record->since = made;
       },
       {}, zoom(), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecorderHarness h;
    auto& core = h.core();
    const auto made = h.clock.wall_now();
    row.followed(core, made);
    h.clock.advance(40s);  // the press comes later
    core.detection.last_scan.calls = row.pass;
    const auto call = recorder::call_for_hand_start(core);
    ASSERT_EQ(call.has_value(), row.recorded.has_value());
    if (!call) continue;
    EXPECT_EQ(call->call, *row.recorded);
    EXPECT_EQ(call->call_started, row.made_earlier ? made : h.clock.wall_now());
  }
}

// The tick on scripted passes; a start records the call and its start time.
class CallStart : public ::testing::Test {
 protected:
  CallStart() {
    h.set_settings([](app::Settings& s) {
      s.watch = {"teams", "zoom", "meet"};
      s.start_after_seconds = 3;
    });
    auto owned = std::make_unique<FakeCallDetector>();
    owned->uses.push_back({"zoom", 11});
    core().detection.detector = std::move(owned);
  }
  recorder::RecorderCore& core() { return h.core(); }
  void tick_after(std::chrono::milliseconds wait) {
    h.clock.advance(wait);
    h.await(recorder::tick(core()));
  }
  std::vector<runtime::WallTime> sent_starts() const {
    std::vector<runtime::WallTime> out;
    for (const auto& c : h.routines.started_calls) out.push_back(c ? c->call_started : runtime::WallTime{});
    return out;
  }
  RecorderHarness h;
};

TEST_F(CallStart, ADetectedCallStartsWithTheMomentItWasFirstSeen) {
  tick_after(0ms);
  const auto first_seen = h.clock.wall_now();
  tick_after(1500ms);
  tick_after(1500ms);
  ASSERT_EQ(h.routines.started_calls.size(), 1u);
  EXPECT_EQ(sent_starts(), std::vector{first_seen});
  // A start that opened nothing leaves the call detected; the next try sends the same start.
  tick_after(1500ms);
  EXPECT_EQ(sent_starts(), (std::vector{first_seen, first_seen}));
}

TEST_F(CallStart, EveryAskForAWaitingCallSendsTheStartOfTheCallItWaitsFor) {
  const auto began = h.clock.wall_now() - 10min;
  auto waiting = recorder::WaitingRecord{zoom(), "notetaker_joining", "Waiting."};
  waiting.since = began;
  waiting.retry_at = h.clock.now();
  core().waiting.record = std::move(waiting);
  // The fake start answers nothing: the call keeps waiting and is asked about again.
  h.routines.on_session_start = [](recorder::RecorderCore& c, const std::optional<recorder::CallToRecord>&) {
    c.waiting.record->retry_at = c.needs.clock.now() + 5s;
    return std::optional<std::string>();
  };
  tick_after(0ms);
  tick_after(5s);
  EXPECT_EQ(sent_starts(), (std::vector{began, began}));
}

}  // namespace
}  // namespace tessaril::test
