// The report-ready notification: skipped with the setting off or after a
// sign-in change, held back while a recording is on, told once per meeting
// (also after a restart, which reads the ids told from state.json), kept as
// told before it shows, and opening the report's page in the portal.
#include "companion/report_ready.h"

#include "app/local_state.h"
#include "app/settings.h"
#include "support/app_state_fixture.h"
#include "support/log_capture.h"
#include "support/notify_double.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <sstream>

namespace tessaril::test {
namespace {

constexpr const char* origin = "https://app.tessaril.test";

class ReportReady : public ::testing::Test {
 protected:
  ReportReady() {
    change_settings([](app::Settings& s) { s.app_origin = origin; });
  }

  void change_settings(const std::function<void(app::Settings&)>& fn) {
    fixture.state->settings.change([&](app::Settings& s) { fn(s); });
  }
  // The recorder's record as the recorder hands it over.
  void ready(const std::string& id, std::uint64_t generation = 0) {
    notify::report_ready(toasts.context(), {*fixture.state, current, holds_session, postponed}, id, generation);
  }
  std::vector<std::string> shown_links() {
    toasts.run_pool();
    std::vector<std::string> out;
    for (std::size_t i = opened_before; i < toasts.notifier.shown().size(); ++i) {
      toasts.notifier.click(i);
      out.push_back(toasts.opened.back().value_or("(none)"));
    }
    opened_before = toasts.notifier.shown().size();
    return out;
  }
  std::vector<std::string> told() const { return app::local_state::snapshot(fixture.state->local_state).toasted_reports; }
  std::string state_file() const {
    std::ifstream in(fixture.dir / "state.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> told_on_disk() const { return app::local_state::load_local_state(fixture.dir.path()).toasted_reports; }

  boost::asio::io_context io;
  AppStateFixture fixture{io.get_executor()};
  NotifyDouble toasts;
  std::uint64_t current = 0;
  bool holds_session = false;
  std::vector<recorder::PostponedReport> postponed;
  std::size_t opened_before = 0;
  LogCapture logs;
};

TEST_F(ReportReady, ToldOnceWithALinkThatOpensTheReportAndKeptAsToldBeforeItShows) {
  ready("m-1");
  // Saved before the notification's task has even run.
  EXPECT_EQ(told_on_disk(), std::vector<std::string>{"m-1"});
  ASSERT_TRUE(toasts.notifier.shown().empty());
  EXPECT_EQ(shown_links(), std::vector<std::string>{std::string(origin) + "/post-meeting/m-1"});
  EXPECT_EQ(toasts.notifier.shown()[0].title, "Your meeting report is ready");
  EXPECT_EQ(toasts.notifier.shown()[0].body, "Click to open it in Tessaril.");

  // Told before: no toast and no line, and state.json is written again unchanged.
  const auto before = state_file();
  std::filesystem::remove(fixture.dir / "state.json");
  logs.clear();
  ready("m-1");
  EXPECT_TRUE(shown_links().empty());
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(state_file(), before);
}

TEST_F(ReportReady, AnIdToldInAnEarlierRunIsNotToldAgain) {
  ready("m-1");
  (void)shown_links();
  // The next run's state, read from the file this run wrote.
  TempDir next{"next-run"};
  std::filesystem::copy_file(fixture.dir / "state.json", next / "state.json");
  app::AppStateInit init;
  init.data_folder = next.path();
  init.local_state = app::local_state::load_local_state(next.path());
  auto restarted = app::make_app_state(std::move(init));
  restarted->settings.change([](app::Settings& s) { s.app_origin = origin; });

  notify::report_ready(toasts.context(), {*restarted, 0, false, postponed}, "m-1", 0);
  notify::report_ready(toasts.context(), {*restarted, 0, false, postponed}, "m-2", 0);
  EXPECT_EQ(shown_links(), std::vector<std::string>{std::string(origin) + "/post-meeting/m-2"});
  EXPECT_EQ(app::local_state::load_local_state(next.path()).toasted_reports,
            (std::vector<std::string>{"m-1", "m-2"}));
}

TEST_F(ReportReady, NotSaidWithTheSettingOffOrAfterASignInChange) {
  struct Row {
    const char* why;
    bool setting;
    std::uint64_t generation;  // the watch's; the recorder's is 3
  };
  const Row rows[] = {{"setting off", false, 3}, {"signed in again since", true, 2}, {"both", false, 2}};
  current = 3;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    change_settings([&](app::Settings& s) { s.notify_report_ready = row.setting; });
    const std::string id = "m-" + std::to_string(++n);
    ready(id, row.generation);
    EXPECT_TRUE(logs.contains(recorder_target, "info", "the report of session " + id + " is ready; not said"));
  }
  // The same for one held back: not kept for later either.
  holds_session = true;
  ready("m-9", 2);
  EXPECT_TRUE(postponed.empty());
  EXPECT_TRUE(shown_links().empty());
  EXPECT_TRUE(told().empty());
}

TEST_F(ReportReady, HeldBackWhileARecordingIsOnOncePerMeeting) {
  struct Row {
    const char* why;
    bool holds_session;
    app::RecorderPhase phase;
  };
  const Row rows[] = {{"a session is held", true, app::RecorderPhase::idle},
                      {"starting", false, app::RecorderPhase::starting},
                      {"recording", false, app::RecorderPhase::recording},
                      {"stopping", false, app::RecorderPhase::stopping}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    postponed.clear();
    holds_session = row.holds_session;
    fixture.state->status.with([&](app::DesktopState& s) { s.phase = row.phase; });
    ready("m-1", 0);
    ready("m-2", 0);
    ready("m-1", 0);
    EXPECT_EQ(postponed, (std::vector<recorder::PostponedReport>{{"m-1", 0}, {"m-2", 0}}));
  }
  EXPECT_TRUE(shown_links().empty());
  EXPECT_TRUE(told().empty());
  EXPECT_TRUE(logs.lines().empty()) << "no line for a report held back";

  // Waiting on a notetaker or a call seen is no recording.
  holds_session = false;
  for (auto phase : {app::RecorderPhase::idle, app::RecorderPhase::detected, app::RecorderPhase::waiting}) {
    fixture.state->status.with([&](app::DesktopState& s) { s.phase = phase; });
    ready("w-" + std::to_string(static_cast<int>(phase)));
  }
  EXPECT_EQ(shown_links().size(), 3u);
}

TEST_F(ReportReady, TheNewestFiftyAreRememberedAndAnIdThatIsNoMeetingGetsNoToast) {
  for (int i = 0; i < 51; ++i) ready("m-" + std::to_string(i));
  const auto kept = told_on_disk();
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), "m-1") << "the oldest went";
  EXPECT_EQ(kept.back(), "m-50");
  EXPECT_EQ(shown_links().size(), 51u);
  ready("m-0");
  EXPECT_EQ(shown_links().size(), 1u) << "pushed out, so it counts again";

  ready("not a meeting/../x");
  EXPECT_TRUE(shown_links().empty());
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::notify", "warning", "not a meeting id; no notification"));
  EXPECT_EQ(told().back(), "not a meeting/../x") << "kept, so it is not tried again";
}

TEST_F(ReportReady, TheLinkHasOneSlashBeforeItsPathAndIsNotShownWhenThatPageIsInFront) {
  change_settings([](app::Settings& s) { s.app_origin = "  https://app.tessaril.test///  "; });
  ready("m-1");
  EXPECT_EQ(shown_links(), std::vector<std::string>{"https://app.tessaril.test/post-meeting/m-1"});

  // The report's page already in front: told (and kept as told), but not shown.
  toasts.in_front = "https://app.tessaril.test/post-meeting/m-2/";
  ready("m-2");
  EXPECT_TRUE(shown_links().empty());
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::notify", "info", "the report is already on screen; no notification"));
  EXPECT_EQ(told(), (std::vector<std::string>{"m-1", "m-2"}));
}

}  // namespace
}  // namespace tessaril::test
