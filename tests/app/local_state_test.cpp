#include "app/app_state.h"
#include "app/local_state.h"

#include "runtime/file_writer.h"
#include "runtime/time_text.h"
#include "support/fake_notifier.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

using namespace tessaril;
using namespace std::chrono_literals;
using app::ActiveCall;
using app::LocalState;
using app::PendingEnd;
using app::UpdateFrom;
using test::put_file;
using test::TempDir;
namespace ls = app::local_state;

namespace {

const char* const empty_file =
    "{\n"
    "  \"held_app\": null,\n"
    "  \"pending_ends\": [],\n"
    "  \"note_seen\": false,\n"
    "  \"active_call\": null,\n"
    "  \"notified_version\": null,\n"
    "  \"toasted_reports\": [],\n"
    "  \"update_from\": null\n"
    "}";

LocalState full_state() {
  LocalState s;
  s.held_app = "zoom";
  s.pending_ends = {{"abc-1", "https://app.tessaril.example", 1765842000000}, {"abc-2", "https://other.example", -5}};
  s.note_seen = true;
  s.active_call = ActiveCall{"abc-3", "https://app.tessaril.example", "meet", "xyz-abcd-efg", std::nullopt,
                             "2026-12-15T23:40:00Z", 1765842060000};
  s.notified_version = "0.1.33";
  s.toasted_reports = {"r1", "r2"};
  s.update_from = UpdateFrom{"0.1.31", "0.1.32", true};
  return s;
}

}  // namespace

TEST(LocalState, TheEmptyStateIsWrittenWithAllSevenKeys) {
  EXPECT_EQ(ls::local_state_file_text(LocalState{}), empty_file);
}

TEST(LocalState, NestedRecordsAreIndentedByTheirDepth) {
  EXPECT_EQ(ls::local_state_file_text(full_state()),
            "{\n"
            "  \"held_app\": \"zoom\",\n"
            "  \"pending_ends\": [\n"
            "    {\n"
            "      \"session_id\": \"abc-1\",\n"
            "      \"origin\": \"https://app.tessaril.example\",\n"
            "      \"since\": 1765842000000\n"
            "    },\n"
            "    {\n"
            "      \"session_id\": \"abc-2\",\n"
            "      \"origin\": \"https://other.example\",\n"
            "      \"since\": -5\n"
            "    }\n"
            "  ],\n"
            "  \"note_seen\": true,\n"
            "  \"active_call\": {\n"
            "    \"session_id\": \"abc-3\",\n"
            "    \"origin\": \"https://app.tessaril.example\",\n"
            "    \"app\": \"meet\",\n"
            "    \"meet_code\": \"xyz-abcd-efg\",\n"
            "    \"browser\": null,\n"
            "    \"call_started_at\": \"2026-12-15T23:40:00Z\",\n"
            "    \"seen_at\": 1765842060000\n"
            "  },\n"
            "  \"notified_version\": \"0.1.33\",\n"
            "  \"toasted_reports\": [\n"
            "    \"r1\",\n"
            "    \"r2\"\n"
            "  ],\n"
            "  \"update_from\": {\n"
            "    \"version\": \"0.1.31\",\n"
            "    \"to\": \"0.1.32\",\n"
            "    \"after_call\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(ls::read_local_state(ls::local_state_file_text(full_state())), full_state());
}

TEST(LocalState, TheArrayFormReadsLikeTheObjectForm) {
  const std::string array_form = R"([
    "zoom",
    [["abc-1", "https://app.tessaril.example", 1765842000000], {"since": -5, "origin": "https://other.example", "session_id": "abc-2"}],
    true,
    ["abc-3", "https://app.tessaril.example", "meet", "xyz-abcd-efg", null, "2026-12-15T23:40:00Z", 1765842060000],
    "0.1.33",
    ["r1", "r2"],
    ["0.1.31", "0.1.32", true]
  ])";
  EXPECT_EQ(ls::read_local_state(array_form), full_state());

  LocalState five = full_state();
  five.toasted_reports.clear();
  five.update_from.reset();
  auto shorter = ls::read_local_state(R"(["zoom",
    [["abc-1", "https://app.tessaril.example", 1765842000000], ["abc-2", "https://other.example", -5]],
    true,
    ["abc-3", "https://app.tessaril.example", "meet", "xyz-abcd-efg", null, "2026-12-15T23:40:00Z", 1765842060000],
    "0.1.33"])");
  EXPECT_EQ(shorter, five);
  EXPECT_EQ(ls::read_local_state("[]"), LocalState{});
}

TEST(LocalState, EachDocumentIsReadWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"an extra key", R"({"held_app": "teams", "later_key": [1, 2]})", true},
      {"since negative", R"({"pending_ends": [{"session_id": "a", "origin": "o", "since": -5}]})", true},
      {"since with an exponent", R"({"pending_ends": [{"session_id": "a", "origin": "o", "since": 1.5e12}]})", false},
      {"since with a fraction", R"({"pending_ends": [{"session_id": "a", "origin": "o", "since": 1.0}]})", false},
      {"since past 64 bits", R"({"pending_ends": [{"session_id": "a", "origin": "o", "since": 9223372036854775808}]})",
       false},
      {"a pending end without since", R"({"held_app": "zoom", "pending_ends": [{"session_id": "a", "origin": "o"}]})",
       false},
      {"a pending end of two values", R"({"pending_ends": [["a", "o"]]})", false},
      {"a pending end of four values", R"({"pending_ends": [["a", "o", 1, 2]]})", false},
      {"a call without meet code and browser",
       R"({"active_call": {"session_id": "s", "origin": "o", "app": "zoom", "call_started_at": "t", "seen_at": 1}})",
       true},
      {"a call without seen_at",
       R"({"active_call": {"session_id": "s", "origin": "o", "app": "zoom", "call_started_at": "t"}})", false},
      {"a call of six values", R"({"active_call": ["s", "o", "zoom", null, null, "t"]})", false},
      {"a call with a null origin",
       R"({"active_call": {"session_id": "s", "origin": null, "app": "zoom", "call_started_at": "t", "seen_at": 1}})",
       false},
      {"an empty update", R"({"update_from": {}})", true},
      {"an update of one value", R"({"update_from": ["0.1.31"]})", true},
      {"an update of four values", R"({"update_from": ["0.1.31", "0.1.32", true, 1]})", false},
      {"note_seen null", R"({"note_seen": null})", false},
      {"pending_ends null", R"({"pending_ends": null})", false},
      {"a report id that is a number", R"({"toasted_reports": [1]})", false},
      {"held_app a number", R"({"held_app": 1})", false},
      {"a key given twice", R"({"note_seen": true, "note_seen": true})", false},
      {"a key given twice in a pending end",
       R"({"pending_ends": [{"session_id": "a", "session_id": "b", "origin": "o", "since": 1}]})", false},
      {"eight values", R"([null, [], false, null, null, [], null, null])", false},
      {"trailing text", R"({} {})", false},
      {"a text", R"("state")", false},
      {"not UTF-8", "{\"held_app\": \"\xc3\x28\"}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ls::read_local_state(c.text).has_value(), c.readable) << c.name;
    TempDir dir("state-read");
    put_file(dir / "state.json", c.text);
    const auto loaded = ls::load_local_state(dir.path());
    if (!c.readable) {
      EXPECT_EQ(loaded, LocalState{}) << c.name << ": every key starts empty";
    }
  }
}

TEST(LocalState, AMissingFileGivesTheEmptyStateAndTheFirstChangeWritesItWhole) {
  TempDir dir("state-first");
  app::LocalStateStore store(dir / "state.json", ls::load_local_state(dir.path()));
  EXPECT_EQ(store.snapshot(), LocalState{});
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json"));
  ls::change_and_save(store, [](LocalState& s) { s.note_seen = true; });
  std::string expected = empty_file;
  expected.replace(expected.find("\"note_seen\": false"), 18, "\"note_seen\": true");
  EXPECT_EQ(files::read_file(dir / "state.json"), expected);
}

TEST(LocalState, AFailedSaveWarnsAndTheChangeStaysInMemory) {
  TempDir dir("state-fail");
  put_file(dir / "blocker", "");
  const auto path = dir / "blocker" / "state.json";
  app::LocalStateStore store(path, {});
  test::LogCapture log;
  ls::change_and_save(store, [](LocalState& s) { s.held_app = "teams"; });
  bool warned = false;
  for (const auto& line : log.lines())
    warned |= line.target == "tessaril_desktop_lib::local_state" && line.level == "warning" &&
              line.text.rfind("app state not saved to " + path.string() + ": ", 0) == 0;
  EXPECT_TRUE(warned);
  EXPECT_EQ(store.snapshot().held_app, "teams");
}

// With a save runner (the program's posts to the blocking pool) whoever
// changes the record never writes the file itself: a job does, once for the
// changes made before it runs, with the newest copy; what no job wrote is
// written by a flush.
TEST(LocalState, SavesAreJobsOfTheSaveRunnerAndAFlushWritesWhatWaits) {
  TempDir dir("state-runner");
  app::LocalStateStore store(dir / "state.json", {});
  std::vector<std::function<void()>> jobs;  // the blocking pool, held back
  store.save_on([&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  const auto held_app = [&] { return ls::load_local_state(dir.path()).held_app; };

  ls::change_and_save(store, [](LocalState& s) { s.held_app = "zoom"; });
  ls::change_and_save(store, [](LocalState& s) { s.held_app = "teams"; });
  EXPECT_EQ(store.snapshot().held_app, "teams");
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json")) << "the caller wrote the file";
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]();
  EXPECT_EQ(held_app(), "teams");

  ls::change_and_save(store, [](LocalState& s) { s.held_app = "meet"; });
  ASSERT_EQ(jobs.size(), 2u);
  store.flush();  // the end of the program: the pool stopped before the job ran
  EXPECT_EQ(held_app(), "meet");
  jobs[1]();  // a job that runs after all finds nothing left to write
  EXPECT_EQ(held_app(), "meet");
}

TEST(PendingEnds, PuttingAnIdAgainMovesItToTheEndAndTwentyAreKept) {
  std::vector<PendingEnd> list;
  for (int i = 0; i < 20; ++i) ls::put_pending_end(list, {"s" + std::to_string(i), "o", i});
  ASSERT_EQ(list.size(), 20u);

  ls::put_pending_end(list, {"s3", "o2", 100});
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.back(), (PendingEnd{"s3", "o2", 100}));
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& e) { return e.session_id == "s3"; }), 1);
  EXPECT_EQ(list[2].session_id, "s2");
  EXPECT_EQ(list[3].session_id, "s4");

  ls::put_pending_end(list, {"s20", "o", 200});
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().session_id, "s1");  // the earliest added went
  EXPECT_EQ(list.back().session_id, "s20");
}

TEST(PendingEnds, EntriesFortyEightHoursOldArePrunedAndFutureOnesStay) {
  const std::int64_t now = 1'765'842'000'000;
  std::vector<PendingEnd> list = {{"old", "o", now - 172'800'000},
                                  {"almost", "o", now - 172'799'999},
                                  {"future", "o", now + 3'600'000},
                                  {"far-past", "o", INT64_MIN},
                                  {"far-future", "o", INT64_MAX}};
  ls::prune_old_entries(list, now);
  std::vector<std::string> kept;
  for (const auto& e : list) kept.push_back(e.session_id);
  EXPECT_EQ(kept, (std::vector<std::string>{"almost", "future", "far-future"}));
}

TEST(PendingEnds, AddingOneStampsItWithTheWallClockAndSaves) {
  TempDir dir("state-add");
  app::LocalStateStore store(dir / "state.json", {});
  runtime::ManualClock clock;
  clock.set_wall(runtime::WallTime(std::chrono::milliseconds(1'765'842'000'123)));
  auto copy = ls::add_pending_end(store, "abc-1", "https://app.tessaril.example", clock);
  ASSERT_EQ(copy.record.pending_ends.size(), 1u);
  EXPECT_EQ(copy.record.pending_ends[0], (PendingEnd{"abc-1", "https://app.tessaril.example", 1'765'842'000'123}));
  EXPECT_EQ(ls::load_local_state(dir.path()), copy.record);
}

class ActiveCallRefresh : public ::testing::Test {
 protected:
  TempDir dir{"state-active"};
  app::LocalStateStore store{dir / "state.json", {}};
  app::SettingsStore settings{dir / "settings.json", app::settings::default_settings()};
  runtime::ManualClock clock;
  ls::RunningSession session{"sess-1",
                             ls::RecordedCall{"meet", "abc-defg-hij", "chrome",
                                              runtime::WallTime(std::chrono::seconds(1'765'841'999)) + 700ms},
                             {}};

  void SetUp() override {
    settings.change([](app::Settings& s) { s.app_origin = "  https://portal.example// "; });
    clock.set_wall(runtime::WallTime(std::chrono::milliseconds(1'765'842'000'000)));
  }
  std::optional<std::string> file() { return files::read_file(dir / "state.json"); }
};

TEST_F(ActiveCallRefresh, AForcedRefreshWritesTheCallAtOnce) {
  session.active_call_saved_at = clock.now();
  EXPECT_EQ(ls::set_active_call(store, settings, &session, true, clock), ls::ActiveCallRefresh::written);
  EXPECT_EQ(ls::load_local_state(dir.path()).active_call,
            (ActiveCall{"sess-1", "https://portal.example", "meet", "abc-defg-hij", "chrome", "2025-12-15T23:39:59Z",
                        1'765'842'000'000}));
}

TEST_F(ActiveCallRefresh, WithoutForceItWritesAtMostOnceAMinute) {
  ASSERT_EQ(ls::set_active_call(store, settings, &session, true, clock), ls::ActiveCallRefresh::written);
  const auto first = file();

  clock.advance(59s);
  EXPECT_EQ(ls::set_active_call(store, settings, &session, false, clock), ls::ActiveCallRefresh::too_soon);
  EXPECT_EQ(file(), first);
  clock.advance(999ms);
  EXPECT_EQ(ls::set_active_call(store, settings, &session, false, clock), ls::ActiveCallRefresh::too_soon);

  clock.advance(1ms);  // 60 whole seconds
  EXPECT_EQ(ls::set_active_call(store, settings, &session, false, clock), ls::ActiveCallRefresh::written);
  EXPECT_NE(file(), first);  // seen_at moved on

  clock.advance(10s);
  EXPECT_EQ(ls::set_active_call(store, settings, &session, false, clock), ls::ActiveCallRefresh::too_soon);
  EXPECT_EQ(ls::set_active_call(store, settings, &session, true, clock), ls::ActiveCallRefresh::written);
}

TEST_F(ActiveCallRefresh, ASessionWithoutACallClearsOnlyWhatIsThere) {
  session.call.reset();
  EXPECT_EQ(ls::set_active_call(store, settings, &session, true, clock), ls::ActiveCallRefresh::unchanged);
  EXPECT_FALSE(file());

  ls::change_and_save(store, [](LocalState& s) { s.active_call = ActiveCall{}; });
  EXPECT_EQ(ls::set_active_call(store, settings, &session, true, clock), ls::ActiveCallRefresh::written);
  EXPECT_EQ(ls::load_local_state(dir.path()).active_call, std::nullopt);
}

TEST_F(ActiveCallRefresh, NoSessionChangesNothing) {
  EXPECT_EQ(ls::set_active_call(store, settings, nullptr, true, clock), ls::ActiveCallRefresh::no_session);
  EXPECT_FALSE(file());
}

class UpdateNotice : public ::testing::Test {
 protected:
  TempDir dir{"state-notice"};
  std::shared_ptr<app::AppState> app = make(LocalState{});
  test::FakeNotifier notifier;
  bool fallback = false;
  ls::IsWebsiteFallbackVersion is_fallback = [this](const std::string&) { return fallback; };

  std::shared_ptr<app::AppState> make(LocalState state) {
    app::AppStateInit init;
    init.data_folder = dir.path();
    init.settings.auto_update = false;
    init.local_state = std::move(state);
    return app::make_app_state(std::move(init));
  }
  void offer(std::shared_ptr<app::AppState>& a, std::string version) {
    a->status.with([&](app::DesktopState& s) { s.update = update::UpdateOffer{version, "https://x/" + version}; });
  }
  void set_phase(app::RecorderPhase phase) {
    app->status.with([&](app::DesktopState& s) { s.phase = phase; });
  }
};

TEST_F(UpdateNotice, EachVersionIsAnnouncedOnceAlsoAcrossRestarts) {
  EXPECT_FALSE(ls::notify_update_once(*app, false, is_fallback, notifier));  // nothing offered

  offer(app, "0.1.33");
  EXPECT_TRUE(ls::notify_update_once(*app, false, is_fallback, notifier));
  EXPECT_FALSE(ls::notify_update_once(*app, false, is_fallback, notifier));
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0], (std::pair<std::string, std::string>{
                                   "Tessaril update", "Tessaril 0.1.33 is ready to download. Open Tessaril to update."}));

  auto restarted = make(ls::load_local_state(dir.path()));
  offer(restarted, "0.1.33");
  EXPECT_FALSE(ls::notify_update_once(*restarted, false, is_fallback, notifier));
  offer(restarted, "0.1.34");
  EXPECT_TRUE(ls::notify_update_once(*restarted, false, is_fallback, notifier));
  EXPECT_EQ(notifier.shown.size(), 2u);
}

TEST_F(UpdateNotice, NothingIsAnnouncedDuringARecordingButAfterIt) {
  offer(app, "0.1.33");
  for (auto phase : {app::RecorderPhase::starting, app::RecorderPhase::recording,
                     app::RecorderPhase::stopping}) {
    set_phase(phase);
    EXPECT_FALSE(ls::notify_update_once(*app, false, is_fallback, notifier));
  }
  set_phase(app::RecorderPhase::waiting);
  EXPECT_FALSE(ls::notify_update_once(*app, true, is_fallback, notifier));  // a session still runs
  EXPECT_TRUE(notifier.shown.empty());
  set_phase(app::RecorderPhase::idle);
  EXPECT_TRUE(ls::notify_update_once(*app, false, is_fallback, notifier));
}

TEST_F(UpdateNotice, WithAutomaticUpdatesOnOnlyTheWebsiteFallbackIsAnnounced) {
  app->settings.change([](app::Settings& s) { s.auto_update = true; });
  offer(app, "0.1.33");
  EXPECT_FALSE(ls::notify_update_once(*app, false, is_fallback, notifier));
  fallback = true;
  EXPECT_TRUE(ls::notify_update_once(*app, false, is_fallback, notifier));
}
