// Status publishing: "recorder-state" when the snapshot changed, the tray only when its texts'
// inputs change, the floating bar and the portal's recording event only when
// the phase, the meeting or the bar flag changes, and the capture shortcut
// watcher only when the wanted state flips.
#include "support/recorder_harness.h"
#include "runtime/json.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using app::RecorderPhase;
namespace dismissal = app::bar_dismissal;

void publish(RecorderHarness& h) {
  recorder::publish_status(h.core());
  h.settle();  // the bar's work runs on the main thread
}
void change(RecorderHarness& h, const std::function<void(app::DesktopState&)>& fn) { h.state->status.with(fn); }

std::string recording_event(const std::string& detail) {
  return "guarded:window.dispatchEvent(new CustomEvent('tessaril-desktop-recording', { detail: " + detail + " }))";
}

TEST(RecorderPublish, APublishEmitsTheWholeSnapshotWithTheSameBytesAsGetState) {
  RecorderHarness h;
  h.state->models.with([](app::ModelStatus& m) {
    m.fast_ready = true;
    m.downloading = std::make_pair(std::uint64_t{10}, std::uint64_t{100});
  });
  publish(h);
  const auto payloads = h.payloads("recorder-state");
  ASSERT_EQ(payloads.size(), 1u);
  std::string get_state;
  app::write_desktop_state_json(h.state->status.copy(), get_state);
  EXPECT_EQ(payloads[0], get_state);
  auto parsed = json::parse_strict(payloads[0]);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 41u);
  EXPECT_EQ((*parsed)["models"]["fast_ready"], true) << "the models' state is copied in at every publish";
  EXPECT_EQ((*parsed)["models"]["downloading"], json::Json::array({10, 100}));
}

// The detection pass publishes every time it runs, mostly with nothing new:
// each page event wakes every page, which then redraws.
TEST(RecorderPublish, AnUnchangedSnapshotSendsNoPageEvent) {
  RecorderHarness h;
  publish(h);
  publish(h);
  EXPECT_EQ(h.payloads("recorder-state").size(), 1u) << "two identical publishes, one page event";

  change(h, [](app::DesktopState& s) { s.levels = {0.5f, 0.25f}; });
  publish(h);
  publish(h);
  h.state->models.with([](app::ModelStatus& m) { m.fast_ready = true; });
  publish(h);
  change(h, [](app::DesktopState& s) { s.levels = {0.0f, 0.0f}; });
  publish(h);
  const auto payloads = h.payloads("recorder-state");
  ASSERT_EQ(payloads.size(), 4u) << "every change is sent, the models' too";
  for (std::size_t i = 1; i < payloads.size(); ++i) EXPECT_NE(payloads[i], payloads[i - 1]) << i;
  EXPECT_NE(payloads[3], payloads[0]) << "back to the first levels, but the models changed";
  EXPECT_EQ(h.tray.refreshed.size(), 6u) << "the tray still hears every publish and decides itself";
}

TEST(RecorderPublish, TheTrayIsHandedEverySnapshot) {
  RecorderHarness h;
  publish(h);
  change(h, [](app::DesktopState& s) { s.levels = {0.5f, 0.5f}; });
  publish(h);
  ASSERT_EQ(h.tray.refreshed.size(), 2u) << "the tray tells by itself whether its inputs changed";
  EXPECT_EQ(h.tray.refreshed.back(), h.status());
}

TEST(RecorderPublish, TheBarOpensClosesAndClosesLateAndThePortalHearsOfEachChange) {
  RecorderHarness h;
  struct Step {
    const char* name;
    std::function<void(RecorderHarness&)> change;
    std::vector<std::string> bar_calls;
    std::optional<std::string> portal_detail;  // none: no portal event
  };
  auto recording = [](const char* id) {
    return [id](RecorderHarness& h) {
      change(h, [&](app::DesktopState& s) {
        s.phase = RecorderPhase::recording;
        s.session_id = id;
        s.started_at = 1000;
      });
    };
  };
  auto idle = [](RecorderHarness& h) {
    change(h, [](app::DesktopState& s) {
      s.phase = RecorderPhase::idle;
      s.session_id.reset();
      s.started_at.reset();
    });
  };
  auto dismiss = [](app::BarDismissal d) {
    return [d](RecorderHarness& h) { h.process.bar_dismissal.with([&](app::BarDismissal& slot) { slot = d; }); };
  };
  const std::vector<Step> steps{
      {"idle at start", [](RecorderHarness&) {}, {}, R"({"recording":false,"session_id":null,"started_at":null})"},
      {"idle again", [](RecorderHarness&) {}, {}, std::nullopt},
      {"a recording", recording("s-1"), {"open"}, R"({"recording":true,"session_id":"s-1","started_at":1000})"},
      {"every refresh of it", [](RecorderHarness& h) { change(h, [](app::DesktopState& s) { s.levels.mic = 1; }); },
       {}, std::nullopt},
      {"dismissed, same key", dismiss(dismissal::DismissedFor{"s-1"}), {}, std::nullopt},
      {"stopping", [](RecorderHarness& h) { change(h, [](app::DesktopState& s) { s.phase = RecorderPhase::stopping; }); },
       {"close"}, R"({"recording":true,"session_id":"s-1","started_at":1000})"},
      {"idle without a bar", idle, {}, R"({"recording":false,"session_id":null,"started_at":null})"},
      {"another session opens again", recording("s-2"), {"open"},
       R"({"recording":true,"session_id":"s-2","started_at":1000})"},
      {"idle with the bar open", idle, {"close_later"}, R"({"recording":false,"session_id":null,"started_at":null})"},
  };
  for (const auto& step : steps) {
    h.bar.calls.clear();
    const auto seen = h.portal_scripts().size();
    step.change(h);
    publish(h);
    EXPECT_EQ(h.bar.calls, step.bar_calls) << step.name;
    const auto scripts = h.portal_scripts();
    const std::vector<std::string> sent(scripts.begin() + static_cast<std::ptrdiff_t>(seen), scripts.end());
    if (step.portal_detail) {
      EXPECT_EQ(sent, std::vector<std::string>{recording_event(*step.portal_detail)}) << step.name;
    }
    else
      EXPECT_TRUE(sent.empty()) << step.name;
  }
}

TEST(RecorderPublish, ADismissalBeforeTheMeetingHadAnIdIsBoundToTheFirstIdAndForgottenWhenTheBarGoes) {
  RecorderHarness h;
  FakeBar::make_window(h.shell);
  h.process.bar_dismissal.with([](app::BarDismissal& d) { d = dismissal::DismissedUnknown{}; });
  change(h, [](app::DesktopState& s) { s.phase = RecorderPhase::starting; });
  publish(h);
  EXPECT_EQ(h.bar.calls, std::vector<std::string>{"close"});
  EXPECT_EQ(h.process.bar_dismissal.copy(), app::BarDismissal(dismissal::DismissedUnknown{}));

  change(h, [](app::DesktopState& s) {
    s.phase = RecorderPhase::recording;
    s.session_id = "s-1";
  });
  publish(h);
  EXPECT_EQ(h.process.bar_dismissal.copy(), app::BarDismissal(dismissal::DismissedFor{"s-1"}));
  EXPECT_EQ(h.bar.calls, std::vector<std::string>{"close"}) << "a dismissed bar that does not exist stays closed";

  // Not wanted: only a dismissal without a meeting is forgotten.
  h.process.bar_dismissal.with([](app::BarDismissal& d) { d = dismissal::DismissedUnknown{}; });
  change(h, [](app::DesktopState& s) {
    s.phase = RecorderPhase::idle;
    s.session_id.reset();
  });
  publish(h);
  EXPECT_EQ(h.process.bar_dismissal.copy(), app::BarDismissal(dismissal::NotDismissed{}));
}

TEST(RecorderPublish, TheNotetakersMeetingWantsTheBarOnlyWithItsSetting) {
  for (bool notetaker_bar : {true, false}) {
    RecorderHarness h;
    change(h, [&](app::DesktopState& s) {
      s.notetaker = app::NotetakerInfo{"n-1", std::nullopt, std::nullopt};
      s.notetaker_bar = notetaker_bar;
    });
    publish(h);
    EXPECT_EQ(h.bar.calls, notetaker_bar ? std::vector<std::string>{"open"} : std::vector<std::string>{})
        << notetaker_bar;
  }
}

TEST(RecorderPublish, WithoutThePortalNoScriptIsSentButTheChangeIsRemembered) {
  RecorderHarness h;
  h.shell.destroy_window("main");
  publish(h);
  h.shell.clear_calls();
  h.shell.run_on_main([&h] {
    platform::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(h.shell.create_window(main));
    platform::WebViewOptions portal;
    portal.label = "portal";
    ASSERT_TRUE(h.shell.add_webview("main", portal));
  });
  publish(h);
  EXPECT_TRUE(h.portal_scripts().empty()) << "the key was stored although the portal was missing";
  EXPECT_TRUE(h.shell.calls_starting("evaluate_script").empty());
}

TEST(RecorderPublish, TheCaptureShortcutWatcherRunsWhenTheWantedStateFlips) {
  RecorderHarness h;
  struct Step {
    const char* name;
    std::function<void(RecorderHarness&)> change;
    bool wanted;
    int watches;
  };
  auto phase = [](RecorderPhase p, std::optional<std::string> id) {
    return [p, id](RecorderHarness& h) {
      change(h, [&](app::DesktopState& s) {
        s.phase = p;
        s.session_id = id;
      });
    };
  };
  const std::vector<Step> steps{
      {"idle", [](RecorderHarness&) {}, false, 0},
      {"starting", phase(RecorderPhase::starting, std::string("s-1")), false, 0},
      {"recording without an id", phase(RecorderPhase::recording, std::nullopt), false, 0},
      {"recording", phase(RecorderPhase::recording, std::string("s-1")), true, 1},
      {"recording again", phase(RecorderPhase::recording, std::string("s-1")), true, 1},
      {"stopping", phase(RecorderPhase::stopping, std::string("s-1")), false, 2},
      {"idle with the notetaker",
       [](RecorderHarness& h) {
         change(h, [](app::DesktopState& s) {
           s.phase = RecorderPhase::idle;
           s.notetaker = app::NotetakerInfo{"n-1", std::nullopt, std::nullopt};
         });
       },
       true, 3},
      {"the setting off", [](RecorderHarness& h) { h.set_settings([](app::Settings& s) { s.shortcut_enabled = false; }); },
       false, 4},
  };
  for (const auto& step : steps) {
    step.change(h);
    publish(h);
    EXPECT_EQ(h.process.capture_key_wanted.load(), step.wanted) << step.name;
    EXPECT_EQ(h.capture.watches, step.watches) << step.name;
  }
}

TEST(RecorderPublish, MeetingOfTheStatus) {
  struct Row {
    const char* name;
    RecorderPhase phase;
    std::optional<std::string> session_id;
    std::optional<std::string> notetaker;
    std::optional<std::string> meeting;
  };
  const std::vector<Row> rows{
      {"recording", RecorderPhase::recording, "s-1", "n-1", "s-1"},
      {"starting without an id", RecorderPhase::starting, std::nullopt, "n-1", std::nullopt},
      {"idle with the notetaker", RecorderPhase::idle, std::nullopt, "n-1", "n-1"},
      {"waiting with the notetaker", RecorderPhase::waiting, "old", "n-1", "n-1"},
      {"idle", RecorderPhase::idle, "old", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    app::DesktopState s = app::initial_desktop_state();
    s.phase = row.phase;
    s.session_id = row.session_id;
    if (row.notetaker) s.notetaker = app::NotetakerInfo{*row.notetaker, std::nullopt, std::nullopt};
    EXPECT_EQ(recorder::meeting_id_of_status(s), row.meeting) << row.name;
  }
}

TEST(RecorderPublish, SameCall) {
  app::ActiveCall saved{"s-1", "https://app", "meet", std::string("abc-defg-hij"), std::string("Firefox"),
                        "2024-01-01T00:00:00Z", 1'000'000};
  struct Row {
    const char* name;
    std::string origin;
    std::string app;
    std::optional<std::string> meet_code;
    std::optional<std::string> browser;
    std::int64_t moment;
    bool same;
  };
  const std::vector<Row> rows{
      {"at seen_at", "https://app", "meet", "abc-defg-hij", "Firefox", 1'000'000, true},
      {"180000 ms later", "https://app", "meet", "abc-defg-hij", "Firefox", 1'180'000, true},
      {"180001 ms later", "https://app", "meet", "abc-defg-hij", "Firefox", 1'180'001, false},
      {"one ms before", "https://app", "meet", "abc-defg-hij", "Firefox", 999'999, false},
      {"another origin", "https://other", "meet", "abc-defg-hij", "Firefox", 1'000'000, false},
      {"another app", "https://app", "zoom", "abc-defg-hij", "Firefox", 1'000'000, false},
      {"no meet code", "https://app", "meet", std::nullopt, "Firefox", 1'000'000, false},
      {"another browser", "https://app", "meet", "abc-defg-hij", "Chrome", 1'000'000, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(recorder::same_call(saved, row.origin, row.app, row.meet_code, row.browser, row.moment), row.same)
        << row.name;
}

}  // namespace
}  // namespace tessaril::test
