// The 250 ms refresh: the floating bar out of the way, the stop arm, device
// trouble, the microphone and route follow-up, the levels and the quiet end.
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <future>
#include <limits>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using recorder::Route;


void refresh(RecorderHarness& h) { h.await(recorder::refresh(h.core())); }

TEST(RecorderRefresh, DeviceTroubleRestartsTheCaptureTwiceThenStops) {
  RecorderHarness h;
  LogCapture logs;
  auto& session = h.put_session("s-1");
  session.engine->route = Route{std::string("Speakers"), std::string("Mic")};
  h.audio.route_for = [](const std::string&, std::optional<detect::CallApp>) {
    return Route{std::string("Speakers"), std::string("Mic")};
  };

  for (int restart = 1; restart <= 2; ++restart) {
    *h.audio.last_slot = "the microphone was unplugged";
    const auto opens = h.audio.starts.size();
    const auto dropped = *h.audio.dropped;
    refresh(h);
    ASSERT_TRUE(h.core().session) << restart;
    EXPECT_EQ(h.core().session->capture_restarts, static_cast<std::uint32_t>(restart));
    EXPECT_EQ(*h.audio.dropped, dropped + 1) << "the old capture is closed first";
    EXPECT_EQ(h.audio.starts.size(), opens + 1);
    ASSERT_TRUE(h.status().notice);
    EXPECT_EQ(h.status().notice->text, "An audio device changed; the recording continues.");
    EXPECT_EQ(h.status().notice->kind, app::NoticeKind::info);
  }
  EXPECT_TRUE(logs.contains(recorder_target, "warning",
                            "audio device trouble (the microphone was unplugged); restarting the capture"));

  *h.audio.last_slot = "the microphone was unplugged again";
  refresh(h);
  ASSERT_EQ(h.routines.stops.size(), 1u);
  ASSERT_TRUE(h.routines.stops[0]);
  EXPECT_EQ(h.routines.stops[0]->kind, app::NoticeKind::error);
  EXPECT_EQ(h.routines.stops[0]->message, "Recording stopped: the microphone was unplugged again");
}

TEST(RecorderRefresh, ARestartWhoseOpenFailsStopsTheRecording) {
  RecorderHarness h;
  h.put_session("s-1");
  *h.audio.last_slot = "gone";
  h.audio.failures[""].push_back("The audio devices did not answer in time.");
  refresh(h);
  ASSERT_EQ(h.routines.stops.size(), 1u);
  EXPECT_EQ(h.routines.stops[0]->message, "Recording stopped: The audio devices did not answer in time.");
}

// A close that does not end in time lets its audio thread go on filling the
// rings it was given. A restarted capture, and the pump behind it, get rings
// of their own: what the old pump had not cut goes out first, nothing the old
// thread pushes afterwards reaches the blocks, and muted and paused carry over.
TEST(RecorderRefresh, ARestartedCaptureAndItsPumpGetRingsOfTheirOwn) {
  struct Row {
    const char* name;
    std::function<void(RecorderHarness&)> cause;
  };
  const std::vector<Row> rows{
      {"device trouble", [](RecorderHarness& h) { *h.audio.last_slot = "the microphone was unplugged"; }},
      {"another microphone chosen",
       [](RecorderHarness& h) { h.set_settings([](app::Settings& s) { s.microphone = "USB Mic"; }); }},
  };
  for (const auto& row : rows) {
    RecorderHarness h;
    auto& session = h.put_session("s-1");
    const auto old_rings = session.levels;
    old_rings->set_muted(true);
    old_rings->set_paused(true);
    auto [sender, blocks] = runtime::make_channel<audio::AudioBlock>(h.io.get_executor(), 8);
    session.blocks = sender;
    auto pump = audio::start_pump_thread(
        audio::PumpInputs{std::make_shared<audio::PumpStop>(), old_rings, nullptr, sender}, h.clock);
    ASSERT_TRUE(pump) << row.name;
    session.pump = std::move(*pump);
    old_rings->call_audio.push(std::vector<float>(100, 0.25f));  // less than a block: the pump leaves it

    row.cause(h);
    refresh(h);
    ASSERT_TRUE(h.core().session) << row.name;
    ASSERT_EQ(h.audio.rings.size(), 1u) << row.name;
    const auto new_rings = h.audio.rings[0];
    EXPECT_NE(new_rings, old_rings) << row.name;
    EXPECT_EQ(h.core().session->levels, new_rings) << row.name << ": the levels are read where the capture writes";
    EXPECT_TRUE(new_rings->muted()) << row.name;
    EXPECT_TRUE(new_rings->paused()) << row.name;
    auto rest = blocks.try_receive();
    ASSERT_TRUE(rest) << row.name;
    EXPECT_EQ(rest->frames(), 100u) << row.name;

    // The old pump has been joined; the new one sleeps until its rings hold a block on both sides.
    ASSERT_TRUE(eventually([&] { return h.clock.blocked_threads() == 1; })) << row.name;
    old_rings->call_audio.push(std::vector<float>(audio::block_frames, 0.25f));  // the let-go thread
    new_rings->microphone.push(std::vector<float>(audio::block_frames, 0.5f));
    new_rings->call_audio.push(std::vector<float>(audio::block_frames, 0.5f));
    std::optional<audio::AudioBlock> block;
    ASSERT_TRUE(eventually([&] {
      block = blocks.try_receive();
      return block.has_value();
    })) << row.name;
    EXPECT_EQ(block->frames(), audio::block_frames) << row.name;
    EXPECT_EQ(new_rings->call_audio.size(), 0u) << row.name;
    EXPECT_EQ(old_rings->call_audio.size(), audio::block_frames) << row.name << ": nobody reads the old rings";
    EXPECT_FALSE(blocks.try_receive()) << row.name;
    h.core().session->pump->stop();
  }
}

TEST(RecorderRefresh, TheRouteIsReadAtMostOnceEveryFiveSecondsAndFollowedWhenItMoves) {
  RecorderHarness h;
  LogCapture logs;
  auto& session = h.put_session("s-1", recorder::CallKey{detect::CallApp::zoom, "Zoom", std::nullopt, std::nullopt});
  session.engine->route = Route{std::string("Speakers"), std::nullopt};
  Route route{std::string("Speakers"), std::nullopt};
  h.audio.route_for = [&](const std::string&, std::optional<detect::CallApp>) { return route; };

  for (int i = 0; i < 20; ++i) {  // refreshes at 0 to 4.75 s
    refresh(h);
    h.clock.advance(250ms);
  }
  EXPECT_TRUE(h.audio.route_reads.empty()) << "less than 5 whole seconds since the session began";
  refresh(h);  // 5 s
  ASSERT_EQ(h.audio.route_reads.size(), 1u);
  EXPECT_EQ(h.audio.route_reads[0].app, detect::CallApp::zoom);
  EXPECT_TRUE(h.audio.starts.empty()) << "the same route changes nothing";

  // Names the new route does not know never count as a change.
  route = Route{std::nullopt, std::nullopt};
  h.clock.advance(5s);
  refresh(h);
  EXPECT_EQ(h.audio.route_reads.size(), 2u);
  EXPECT_TRUE(h.audio.starts.empty());

  route = Route{std::string("Headset"), std::nullopt};
  h.clock.advance(5s);
  refresh(h);
  ASSERT_EQ(h.audio.starts.size(), 1u);
  EXPECT_EQ(h.audio.starts[0], route);
  EXPECT_EQ(h.core().session->engine->route, route);
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "the call moved (now Route { output: Some(\"Headset\"), input: None }); following it"));
  EXPECT_FALSE(h.status().notice) << "following the call sets no notice";
}

TEST(RecorderRefresh, AnotherMicrophoneInTheSettingsReopensAtTheNextRefresh) {
  RecorderHarness h;
  h.put_session("s-1");
  h.set_settings([](app::Settings& s) { s.microphone = "USB Mic"; });
  refresh(h);
  ASSERT_EQ(h.audio.route_reads.size(), 1u);
  EXPECT_EQ(h.audio.route_reads[0].choice, "USB Mic");
  ASSERT_EQ(h.audio.starts.size(), 1u);
  EXPECT_EQ(h.audio.starts[0].input, std::optional<std::string>("USB Mic"));
  EXPECT_EQ(h.core().session->microphone_choice, "USB Mic");
  EXPECT_FALSE(h.status().notice);
  EXPECT_EQ(h.status().mic, std::optional<std::string>("USB Mic")) << "the status names the microphone in use";
}

TEST(RecorderRefresh, AChosenMicrophoneThatDoesNotOpenIsNotTheOneTheStatusNamesNorReopenedEachCheck) {
  RecorderHarness h;
  h.put_session("s-1");
  h.audio.route_for = [](const std::string& choice, std::optional<detect::CallApp>) {
    return Route{std::nullopt, std::string(choice.empty() ? "Headset" : choice)};
  };
  h.audio.failures["USB Mic"].push_back("busy");
  h.set_settings([](app::Settings& s) { s.microphone = "USB Mic"; });
  refresh(h);
  const std::vector<Route> tried{{std::nullopt, std::string("USB Mic")}, {std::nullopt, std::string("Headset")}};
  ASSERT_EQ(h.audio.starts, tried);
  EXPECT_TRUE(h.core().session->microphone_fallback);
  EXPECT_EQ(h.core().session->engine->route, tried.back());
  EXPECT_EQ(h.status().mic, std::optional<std::string>("Headset")) << "the microphone that opened";
  h.clock.advance(5s);
  refresh(h);
  EXPECT_EQ(h.audio.starts, tried) << "the call's microphone is where it was";
}

TEST(RecorderRefresh, AfterAFallBackTheCallsOwnMicrophoneIsKept) {
  RecorderHarness h;
  h.set_settings([](app::Settings& s) { s.microphone = "USB Mic"; });
  auto& session = h.put_session("s-1");
  session.microphone_fallback = true;
  h.clock.advance(5s);
  refresh(h);
  ASSERT_EQ(h.audio.route_reads.size(), 1u);
  EXPECT_EQ(h.audio.route_reads[0].choice, "") << "while the choice is unchanged the route is read without it";
}

TEST(RecorderRefresh, LevelsAreCappedShownAndReset) {
  RecorderHarness h;
  auto& session = h.put_session("s-1");
  session.levels->push_microphone(std::vector<float>{1.5f});
  session.levels->push_call_audio(std::vector<float>{0.25f});
  refresh(h);
  EXPECT_EQ(h.status().levels, (app::Levels{1.0f, 0.25f}));
  const auto peaks = session.levels->take_peaks();
  EXPECT_EQ(peaks.mic, 0.0f);
  EXPECT_EQ(peaks.call, 0.0f);
  EXPECT_EQ(h.payloads("recorder-state").size(), 1u) << "a refresh with a session publishes";

  refresh(h);
  EXPECT_EQ(h.status().levels, (app::Levels{0.0f, 0.0f}));
}

TEST(RecorderRefresh, WithoutASessionNothingIsPublished) {
  RecorderHarness h;
  refresh(h);
  EXPECT_TRUE(h.payloads("recorder-state").empty());
}

struct QuietRow {
  const char* name;
  std::uint64_t quiet_end_minutes;
  float level;  // the microphone's peak at every refresh
  bool paused;
  std::chrono::milliseconds run;
  bool stops;
};

TEST(RecorderRefresh, TheQuietEndComesAtExactlyTheWholeMinutes) {
  const std::vector<QuietRow> rows{
      {"silence, one refresh short", 1, 0.0f, false, 59750ms, false},
      {"silence, 60 whole seconds", 1, 0.0f, false, 60000ms, true},
      {"a level of exactly 0.01 is not sound", 1, 0.01f, false, 60000ms, true},
      {"a level above 0.01 is sound", 1, 0.0101f, false, 120000ms, false},
      {"paused never ends for silence", 1, 0.0f, true, 120000ms, false},
      {"0 never ends for silence", 0, 0.0f, false, 3600000ms, false},
      {"a huge setting saturates instead of wrapping", std::numeric_limits<std::uint64_t>::max() / 60 + 1, 0.0f,
       false, 120000ms, false},
  };
  for (const auto& row : rows) {
    RecorderHarness h;
    h.set_settings([&](app::Settings& s) { s.quiet_end_minutes = row.quiet_end_minutes; });
    auto& session = h.put_session("s-1");
    auto rings = session.levels;
    h.state->status.with([&](app::DesktopState& s) { s.paused = row.paused; });
    for (auto t = 0ms; t <= row.run && h.core().session; t += 250ms) {
      if (t > 0ms) h.clock.advance(250ms);
      rings->push_microphone(std::vector<float>{row.level});
      refresh(h);
    }
    EXPECT_EQ(h.routines.stops.size(), row.stops ? 1u : 0u) << row.name;
    if (row.stops && !h.routines.stops.empty()) {
      EXPECT_EQ(h.routines.stops[0]->kind, app::NoticeKind::info) << row.name;
      EXPECT_EQ(h.routines.stops[0]->message, "Nothing was heard for 1 minutes, so the recording ended.") << row.name;
    }
  }
}

TEST(RecorderRefresh, QuietEndSecondsSaturate) {
  EXPECT_EQ(recorder::quiet_end_seconds(10), 600u);
  EXPECT_EQ(recorder::quiet_end_seconds(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(RecorderRefresh, AStopArmOfExactlyThreeSecondsSurvivesAndAnOlderOneIsForgotten) {
  RecorderHarness h;
  h.put_session("s-1");
  auto& core = h.core();
  core.stop_arm = recorder::StopArm{h.clock.now(), std::string("s-1")};
  h.state->status.with([](app::DesktopState& s) { s.stop_armed = recorder::stop_armed_text; });
  h.clock.advance(3s);
  refresh(h);
  EXPECT_TRUE(core.stop_arm);
  EXPECT_TRUE(h.status().stop_armed);
  h.clock.advance(1ns);
  refresh(h);
  EXPECT_FALSE(core.stop_arm);
  EXPECT_FALSE(h.status().stop_armed);
}

TEST(RecorderRefresh, TheFloatingBarStepsAsideWhileTheMainWindowIsInFront) {
  struct Row {
    const char* name;
    bool bar_exists;
    std::optional<bool> visible;  // none: the question fails
    bool main_in_front;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows{
      {"visible while main is in front", true, true, true, {"hide"}},
      {"hidden while main is behind", true, false, false, {"show"}},
      {"visible while main is behind", true, true, false, {}},
      {"hidden while main is in front", true, false, true, {}},
      {"unreadable while main is in front", true, std::nullopt, true, {"hide"}},
      {"unreadable while main is behind", true, std::nullopt, false, {}},
      {"no bar", false, true, true, {}},
  };
  for (const auto& row : rows) {
    RecorderHarness h;
    if (row.bar_exists) {
      FakeBar::make_window(h.shell);
      if (row.visible) h.shell.set_visible("bar", *row.visible);
    }
    if (!row.visible) h.shell.fail("is_visible", "no answer");
    h.main_window.in_front = row.main_in_front;
    refresh(h);
    EXPECT_EQ(h.bar.calls, row.calls) << row.name;
  }
}

// The real shell answers a question from a worker only once its main thread
// has run it; a worker that waited for that answer while the main thread
// waited for the worker would hang both. Here the main thread is the shell's
// own and is kept busy: the refresh goes as far as it can, the worker runs
// other work meanwhile, and no call that would wait is made off that thread.
TEST(RecorderRefresh, OnTheShellsOwnMainThreadTheWorkerNeverWaitsForIt) {
  RecorderHarness h;
  FakeBar::make_window(h.shell);
  h.shell.set_visible("bar", true);
  h.main_window.in_front = true;
  h.put_session("s-1");

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  h.shell.post([released] { (void)released.wait_for(10s); });
  bool done = false;
  boost::asio::co_spawn(h.io, RecorderHarness::mark_done(recorder::refresh(h.core()), &done), boost::asio::detached);
  h.settle_workers();
  EXPECT_FALSE(done) << "the refresh waits for the bar's answer without holding the worker";
  bool other_ran = false;
  boost::asio::post(h.io, [&] { other_ran = true; });
  h.settle_workers();
  EXPECT_TRUE(other_ran) << "the worker is free while the main thread is busy";

  release.set_value();
  h.settle_with_main_thread();
  ASSERT_TRUE(done);
  EXPECT_EQ(h.shell.waited(), std::vector<std::string>{});
  EXPECT_EQ(h.bar.calls, std::vector<std::string>{"hide"}) << "the bar stepped aside on the main thread";
  EXPECT_EQ(h.payloads("recorder-state").size(), 1u) << "the status reached the pages";
  ASSERT_EQ(h.portal_scripts().size(), 1u);
  EXPECT_NE(h.portal_scripts()[0].find("tessaril-desktop-recording"), std::string::npos);
}

}  // namespace
}  // namespace tessaril::test
