#include "bridge/companion_commands.h"

#include "shell/bar.h"
#include "shell/labels.h"
#include "support/bridge_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <variant>

using namespace tessaril;
namespace labels = shell::labels;
using app::RecorderPhase;

namespace {

using test::local;

// The bar's page calling through the permission check, with a state managed
// and the bar open.
struct CompanionCommandsFixture : test::BridgeFixture {
  CompanionCommandsFixture() {
    manage();
    start_bridge();
    shell.shell.run_on_main([this] { shell::open_bar(shell.app); });
    shell.shell.clear_calls();
  }
  test::PageAnswer bar(const std::string& command, const std::string& payload = "{}") {
    return call(command, payload, labels::bar, labels::bar, local);
  }
  void status(RecorderPhase phase, std::optional<std::string> session, bool notetaker = false) {
    app->state->status.with([&](app::DesktopState& s) {
      s.phase = phase;
      s.session_id = std::move(session);
      if (notetaker) s.notetaker = app::NotetakerInfo{"nt-1", std::nullopt, std::nullopt};
    });
  }
  bool bar_open() {
    shell.settle();
    return shell.shell.window(labels::bar).has_value();
  }
};

}  // namespace

TEST(CompanionCommands, HideDismissesTheBarForTheMeetingItShowsAndClosesIt) {
  struct Row {
    const char* name;
    RecorderPhase phase;
    std::optional<std::string> session;
    bool notetaker;
    app::BarDismissal before, after;
  };
  using app::BarDismissal;
  namespace d = app::bar_dismissal;
  const Row rows[] = {
      {"during a recording", RecorderPhase::recording, "s-1", false, d::NotDismissed{}, d::DismissedFor{"s-1"}},
      {"a recording whose session is not known yet", RecorderPhase::starting, std::nullopt, false,
       d::DismissedFor{"old"}, d::DismissedUnknown{}},
      {"on the notetaker's bar", RecorderPhase::idle, std::nullopt, true, d::NotDismissed{}, d::DismissedFor{"nt-1"}},
      {"nothing records: only closed", RecorderPhase::idle, std::nullopt, false, d::DismissedFor{"old"},
       d::DismissedFor{"old"}},
  };
  for (const auto& row : rows) {
    CompanionCommandsFixture f;
    f.status(row.phase, row.session, row.notetaker);
    f.process.bar_dismissal.with([&](BarDismissal& s) { s = row.before; });
    EXPECT_EQ(f.bar("bar_dismiss").text, "null") << row.name;
    EXPECT_EQ(f.process.bar_dismissal.copy(), row.after) << row.name;
    EXPECT_FALSE(f.bar_open()) << row.name;
  }
}

TEST(CompanionCommands, DoneClosesTheBarOnlyOnceTheRecordingIsOver) {
  CompanionCommandsFixture f;
  f.status(RecorderPhase::recording, "s-1");
  EXPECT_EQ(f.bar("bar_done").text, "null");
  EXPECT_TRUE(f.bar_open());
  f.status(RecorderPhase::idle, std::nullopt);
  EXPECT_EQ(f.bar("bar_done").text, "null");
  EXPECT_FALSE(f.bar_open());
  EXPECT_EQ(f.bar("bar_done").text, "null") << "no bar: nothing to do";
}

TEST(CompanionCommands, ExpandSizesTheBarInPlaceAndChecksItsArguments) {
  CompanionCommandsFixture f;
  f.shell.shell.run_on_main([&] { f.shell.shell.set_geometry(labels::bar, {1840, 960}, {64, 64}); });
  EXPECT_EQ(f.bar("bar_expand", R"({"expanded":true,"left":true})").text, "null");
  EXPECT_EQ(f.shell.shell.calls_starting("set_outer_bounds bar"),
            std::vector<std::string>{"set_outer_bounds bar 1322 960 582 64"});
  EXPECT_EQ(f.bar("bar_expand", R"({"expanded":false,"left":false})").text, "null");
  EXPECT_EQ(f.shell.shell.window(labels::bar)->position.x, 1840);
  EXPECT_EQ(f.shell.shell.window(labels::bar)->size.width, 64);
  EXPECT_EQ(f.bar("bar_expand", R"({"expanded":"yes","left":false})").text,
            "invalid args `expanded` for command `bar_expand`: invalid type: a string, expected a boolean");
  EXPECT_EQ(f.shell.shell.waited(), std::vector<std::string>{}) << "answered on the main thread";
}

TEST(CompanionCommands, TheBarsPageMovesItsOwnWindow) {
  CompanionCommandsFixture f;
  EXPECT_EQ(f.bar("window:outer_position").text, R"({"x":1840,"y":960})");
  EXPECT_EQ(f.bar("window:set_position", R"({"x":1500,"y":700})").text, "null");
  EXPECT_EQ(f.shell.shell.window(labels::bar)->position.x, 1500);
  EXPECT_EQ(f.shell.shell.window(labels::bar)->position.y, 700);
}

TEST(CompanionCommands, OpenCoachOpensTheWindowForTheMeetingOfTheStatus) {
  {
    test::LogCapture logs;
    CompanionCommandsFixture f;
    f.status(RecorderPhase::recording, "s-1");
    f.app->state->status.with([](app::DesktopState& s) { s.live_coaching = false; });
    EXPECT_EQ(f.bar("open_coach").text, "null");
    EXPECT_FALSE(f.shell.shell.window(labels::coach));
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "info", "live coaching: no meeting to open it for"));
  }
  CompanionCommandsFixture f;
  f.status(RecorderPhase::recording, "s-1");
  EXPECT_EQ(f.bar("open_coach").text, "null");
  auto page = f.shell.shell.webview(labels::coach);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->options.url, "https://app.tessaril.example/meeting/s-1");
  EXPECT_EQ(f.shell.shell.waited(), std::vector<std::string>{}) << "the window is built on the main thread";
}
