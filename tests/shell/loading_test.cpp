#include "shell/labels.h"
#include "shell/loading.h"
#include "shell/main_window.h"
#include "shell/splash.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

using namespace tessaril;
using namespace std::chrono_literals;
using shell::LoadingStage;
using shell::loading::Reason;
using shell::loading::Verdict;
namespace loading = shell::loading;

namespace {

constexpr const char* loading_target = "tessaril_desktop_lib::loading";
constexpr const char* dashboard = "https://app.tessaril.example/dashboard";

LoadingStage stage_of(test::ShellFixture& fx) {
  auto& record = fx.app.records().loading;
  std::lock_guard lock(record.mutex);
  return record.stage;
}

void set_stage(test::ShellFixture& fx, LoadingStage stage) {
  auto& record = fx.app.records().loading;
  std::lock_guard lock(record.mutex);
  record.stage = stage;
}

std::size_t take_down_lines(const test::LogCapture& logs) {
  std::size_t n = 0;
  for (const auto& line : logs.lines())
    if (line.target == loading_target && line.text.starts_with("the loading screen comes down after")) ++n;
  return n;
}

}  // namespace

TEST(LoadingStages, EveryReasonFromEveryStage) {
  struct Row {
    Reason reason;
    LoadingStage from;
    LoadingStage to;
    Verdict verdict;
    const char* line;  // the take-down line's reason text, when one is written
  };
  constexpr auto covering = LoadingStage::covering;
  constexpr auto loaded = LoadingStage::page_loaded;
  constexpr auto down = LoadingStage::down;
  const Row rows[] = {
      {Reason::page_loaded, covering, loaded, Verdict::first_screen_wait, nullptr},
      {Reason::page_loaded, loaded, loaded, Verdict::nothing, nullptr},
      {Reason::unreachable, covering, down, Verdict::take_down, "the page could not be reached"},
      {Reason::unreachable, loaded, down, Verdict::take_down, "the page could not be reached"},
      {Reason::cancelled, covering, covering, Verdict::nothing, nullptr},
      {Reason::cancelled, loaded, loaded, Verdict::nothing, nullptr},
      {Reason::did_not_load, covering, down, Verdict::take_down, "the page did not load"},
      {Reason::did_not_load, loaded, down, Verdict::take_down, "the page did not load"},
      {Reason::first_screen, covering, down, Verdict::take_down, "the website drew its first screen"},
      {Reason::first_screen, loaded, down, Verdict::take_down, "the website drew its first screen"},
      {Reason::no_first_screen_word, covering, covering, Verdict::nothing, nullptr},
      {Reason::no_first_screen_word, loaded, down, Verdict::take_down,
       "the page loaded, and the website did not say it was drawn"},
      {Reason::limit, covering, down, Verdict::take_down, "it had been up as long as it may be"},
      {Reason::limit, loaded, down, Verdict::take_down, "it had been up as long as it may be"},
      {Reason::cannot_hear_loads, covering, down, Verdict::take_down, "the portal's loads cannot be heard"},
      {Reason::cannot_hear_loads, loaded, down, Verdict::take_down, "the portal's loads cannot be heard"},
  };
  for (const auto& row : rows) {
    test::LogCapture logs;
    test::ShellFixture fx;
    const auto generation = loading::begin(fx.app, true);
    set_stage(fx, row.from);
    fx.io.clock.advance(1234ms);
    const auto answer = loading::advance(fx.app, true, generation, row.reason);
    const auto label = std::to_string(static_cast<int>(row.reason)) + " from " + std::to_string(static_cast<int>(row.from));
    EXPECT_EQ(answer.verdict, row.verdict) << label;
    EXPECT_EQ(answer.generation, generation) << label;
    EXPECT_EQ(stage_of(fx), row.to) << label;
    if (row.line) {
      EXPECT_TRUE(logs.contains(loading_target, "info", std::string("the loading screen comes down after 1234 ms: ") + row.line))
          << label;
    } else {
      EXPECT_EQ(take_down_lines(logs), 0u) << label;
    }
  }
  // Down answers nothing, whatever the reason, and stays down.
  for (int r = 0; r <= 7; ++r) {
    test::LogCapture logs;
    test::ShellFixture fx;
    const auto generation = loading::begin(fx.app, false);
    EXPECT_EQ(loading::advance(fx.app, false, generation, static_cast<Reason>(r)).verdict, Verdict::nothing);
    EXPECT_EQ(stage_of(fx), LoadingStage::down);
    EXPECT_EQ(take_down_lines(logs), 0u);
  }
}

TEST(LoadingStages, AReportStampedWithAnEarlierBuildIsIgnored) {
  test::ShellFixture fx;
  const auto first = loading::begin(fx.app, true);
  const auto second = loading::begin(fx.app, true);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(loading::advance(fx.app, true, first, Reason::limit).verdict, Verdict::nothing);
  EXPECT_TRUE(loading::is_up(fx.app));
  // Without the only-current flag the generation plays no part.
  EXPECT_EQ(loading::advance(fx.app, false, first, Reason::first_screen).verdict, Verdict::take_down);
  EXPECT_FALSE(loading::is_up(fx.app));
}

TEST(LoadingTimers, TheLimitBringsDownACoverStillUpAfter20Seconds) {
  test::LogCapture logs;
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });  // starts the limit timer
  fx.settle();
  ASSERT_TRUE(loading::is_up(fx.app));
  fx.io.advance(19999ms);
  EXPECT_TRUE(loading::is_up(fx.app));
  fx.io.advance(1ms);
  EXPECT_FALSE(loading::is_up(fx.app));
  EXPECT_TRUE(logs.contains(loading_target, "info", "the loading screen comes down after 20000 ms: it had been up as long as it may be"));
}

TEST(LoadingTimers, TheLimitOfAnEarlierBuildFindsNothingToDo) {
  test::LogCapture logs;
  test::ShellFixture fx;
  const auto first = loading::begin(fx.app, true);
  fx.on_main([&] { loading::start_limit_timer(fx.app, first); });
  fx.io.advance(10s);
  fx.on_main([&] { loading::begin(fx.app, true); });  // a new build
  fx.io.advance(10s);            // the first build's limit fires
  EXPECT_TRUE(loading::is_up(fx.app));
  EXPECT_EQ(take_down_lines(logs), 0u);
}

TEST(LoadingTimers, OneFirstScreenTimerAfterTheFirstLoadUnlessThePortalSaysItDrew) {
  for (bool ready : {false, true}) {
    test::LogCapture logs;
    test::ShellFixture fx;
    fx.manage_state();
    fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
    fx.settle();
    fx.io.advance(300ms);
    fx.shell.load(shell::labels::portal, platform::LoadStage::finished, dashboard);
    fx.io.advance(500ms);
    fx.shell.load(shell::labels::portal, platform::LoadStage::finished, dashboard);  // a second load, same second
    EXPECT_EQ(stage_of(fx), LoadingStage::page_loaded);
    if (ready) loading::portal_ready(fx.app);
    fx.io.advance(500ms);  // 1 s after the first load
    EXPECT_FALSE(loading::is_up(fx.app));
    EXPECT_EQ(take_down_lines(logs), 1u) << ready;
    EXPECT_TRUE(logs.contains(loading_target, "info",
                              ready ? "the loading screen comes down after 800 ms: the website drew its first screen"
                                    : "the loading screen comes down after 1300 ms: the page loaded, and the website "
                                      "did not say it was drawn"));
    EXPECT_TRUE(logs.contains(loading_target, "info", "the first page loaded 300 ms after the window opened"));
  }
}

TEST(PortalReady, BeforeAnyLoadItTakesTheCoverDownAtOnceAndTwiceDoesNothingMore) {
  test::LogCapture logs;
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  fx.settle();
  ASSERT_TRUE(fx.on_main([&] { return shell::splash::exists(fx.app); }));
  fx.io.advance(42ms);
  fx.on_main([&] { loading::portal_ready(fx.app); });
  fx.settle();
  EXPECT_FALSE(loading::is_up(fx.app));
  EXPECT_FALSE(fx.on_main([&] { return shell::splash::exists(fx.app); }));  // the take-down task closed the window
  fx.on_main([&] { loading::portal_ready(fx.app); });
  fx.settle();
  EXPECT_TRUE(logs.contains(loading_target, "info", "the loading screen comes down after 42 ms: the website drew its first screen"));
  EXPECT_TRUE(logs.contains(loading_target, "info", "the website drew its first screen 42 ms after the window opened"));
  EXPECT_EQ(take_down_lines(logs), 1u);
  std::size_t notes = 0;
  for (const auto& line : logs.lines()) notes += line.text.starts_with("the website drew its first screen ") ? 1 : 0;
  EXPECT_EQ(notes, 1u);
}

TEST(PortalReady, WithTheLoadingScreenSwitchedOffNothingIsToldAndNoTimerRuns) {
  test::LogCapture logs;
  test::ShellFixture fx;
  fx.env["TESSARIL_NO_LOADING_PAGE"] = "1";
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  EXPECT_FALSE(loading::is_up(fx.app));
  EXPECT_EQ(fx.io.clock.pending_waits(), 0u);
  fx.shell.load(shell::labels::portal, platform::LoadStage::finished, dashboard);
  fx.on_main([&] { loading::portal_ready(fx.app); });
  fx.io.advance(30s);
  EXPECT_EQ(take_down_lines(logs), 0u);
  EXPECT_FALSE(fx.on_main([&] { return fx.shell.has_drawing_area(shell::splash::label); }));
}

TEST(LoadingTakeDown, ATaskThatRunsAfterANewBuildRaisedTheCoverLeavesTheWindowOpen) {
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  ASSERT_TRUE(fx.on_main([&] { return shell::splash::exists(fx.app); }));
  const auto first = fx.app.records().loading.generation;
  ASSERT_EQ(loading::advance(fx.app, true, first, Reason::first_screen).verdict, Verdict::take_down);
  fx.on_main([&] { loading::take_down(fx.app); });  // queued, not run yet
  fx.on_main([&] { loading::begin(fx.app, true); });  // a new build raised the cover again
  fx.settle();
  EXPECT_TRUE(fx.on_main([&] { return shell::splash::exists(fx.app); }));
}

TEST(LoadingTakeDown, LoadsThatCannotBeHeardBringTheCoverDown) {
  test::LogCapture logs;
  test::ShellFixture fx;
  fx.manage_state();
  fx.shell.fail("evaluate_script_for_result", "no web process");
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  fx.settle();
  EXPECT_FALSE(loading::is_up(fx.app));
  EXPECT_FALSE(fx.on_main([&] { return shell::splash::exists(fx.app); }));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::offline", "warning",
                            "the portal's page loads cannot be heard, so WebKit's own offline page stays: no web process"));
  EXPECT_TRUE(logs.contains(loading_target, "info", "the loading screen comes down after 0 ms: the portal's loads cannot be heard"));
}
