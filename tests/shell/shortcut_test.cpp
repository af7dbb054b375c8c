// The shortcut watchers and the press handler over the facility's double.
#include "shell/shortcut.h"

#include "support/app_state_fixture.h"
#include "support/fake_global_shortcuts.h"
#include "support/io_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "runtime/runtime.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

using namespace tessaril;
using app::ShortcutStatus;
using platform::ShortcutEvent;
namespace rq = recorder::request;

namespace {

constexpr const char* shortcut_target = "tessaril_desktop_lib::shortcut";

struct Shortcuts {
  test::IoFixture fx;
  test::AppStateFixture app{fx.io.get_executor()};
  test::FakeGlobalShortcuts facility;
  bool facility_missing = false;
  shortcut::Watchers watchers;
  std::atomic<bool> capture_wanted{false};
  // The blocking pool's jobs, run when the test says.
  std::vector<std::function<void()>> pool;
  shortcut::ShortcutContext context{[this] { return app.state; }, app.sender,
                                    [this]() -> platform::GlobalShortcuts* {
                                      return facility_missing ? nullptr : &facility;
                                    },
                                    &watchers, &capture_wanted,
                                    [this](std::function<void()> job) { pool.push_back(std::move(job)); }};

  void set_enabled(bool on) {
    app.state->settings.change([on](app::Settings& s) { s.shortcut_enabled = on; });
  }
  // The reports and presses the recorder got, as text, oldest first.
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    while (auto r = app.requests.try_receive()) {
      if (auto* c = std::get_if<rq::ShortcutChanged>(&*r)) {
        out.push_back("record " + std::string(app::shortcut_status_name(c->status)));
      } else if (auto* k = std::get_if<rq::CaptureKeyChanged>(&*r)) {
        out.push_back("capture " + std::string(app::shortcut_status_name(k->status)));
      } else if (std::holds_alternative<rq::ShortcutPressed>(*r)) {
        out.push_back("pressed");
      } else if (std::holds_alternative<rq::CaptureScreen>(*r)) {
        out.push_back("capture screen");
      } else {
        out.push_back("other");
      }
    }
    return out;
  }
};

}  // namespace

TEST(Shortcut, RegistrationErrorsAreClassified) {
  test::LogCapture logs;
  EXPECT_EQ(shortcut::classify_register_error({}), ShortcutStatus::on);
  EXPECT_EQ(shortcut::classify_register_error(tl::unexpected(std::string("already registered by another program: x"))),
            ShortcutStatus::taken);
  EXPECT_TRUE(logs.lines().empty()) << "taken is no refusal";
  EXPECT_EQ(shortcut::classify_register_error(tl::unexpected(std::string("the X server said no"))),
            ShortcutStatus::unavailable);
  EXPECT_TRUE(logs.contains(shortcut_target, "warning", "keyboard shortcut refused: the X server said no"));
}

TEST(Shortcut, TheRecordWatcherFollowsTheSetting) {
  struct Row {
    const char* name;
    bool enabled;
    bool registered_before;
    bool missing;
    const char* refusal;  // the facility's registration error, or none
    const char* state;
    const char* log;      // the one line logged, or none
    bool registered_after;
  };
  const std::vector<Row> rows{
      {"on, not yet held", true, false, false, nullptr, "record on", "info keyboard shortcut Ctrl+Alt+Shift+R is on",
       true},
      {"on, held already", true, true, false, nullptr, "record on", nullptr, true},
      {"on, taken", true, false, false, "already registered by another program: Ctrl+Alt+Shift+R", "record taken",
       "warning keyboard shortcut Ctrl+Alt+Shift+R is taken by another app; pressing it does nothing in Tessaril",
       false},
      {"on, refused", true, false, false, "no grab", "record unavailable",
       "warning keyboard shortcut Ctrl+Alt+Shift+R could not be set up", false},
      {"off, held", false, true, false, nullptr, "record off", "info keyboard shortcut Ctrl+Alt+Shift+R is off", false},
      {"off, never held", false, false, false, nullptr, "record off", nullptr, false},
      {"on, no facility", true, false, true, nullptr, "record unavailable", nullptr, false},
      {"off, no facility", false, false, true, nullptr, "record off", nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Shortcuts s;
    if (row.registered_before) {
      ASSERT_TRUE(s.facility.register_shortcut(shortcut::record_key));
    }
    if (row.refusal) s.facility.refuse(shortcut::record_key, row.refusal);
    s.facility_missing = row.missing;
    s.set_enabled(row.enabled);
    test::LogCapture logs;
    shortcut::watch(s.context);
    EXPECT_EQ(s.heard(), std::vector<std::string>{row.state});
    EXPECT_EQ(s.facility.is_registered(shortcut::record_key), row.registered_after);
    std::vector<std::string> logged;
    for (const auto& line : logs.lines())
      if (line.target == shortcut_target && line.text != "keyboard shortcut refused: no grab")
        logged.push_back(line.level + " " + line.text);
    EXPECT_EQ(logged, row.log ? std::vector<std::string>{row.log} : std::vector<std::string>{});
  }
}

TEST(Shortcut, LettingGoThatFailsIsAWarningAndStillOff) {
  Shortcuts s;
  ASSERT_TRUE(s.facility.register_shortcut(shortcut::record_key));
  s.facility.refuse_letting_go("busy");
  s.set_enabled(false);
  test::LogCapture logs;
  shortcut::watch(s.context);
  EXPECT_EQ(s.heard(), std::vector<std::string>{"record off"});
  EXPECT_TRUE(logs.contains(shortcut_target, "warning", "keyboard shortcut Ctrl+Alt+Shift+R could not be let go: busy"));
}

TEST(Shortcut, TheCaptureWatcherFollowsTheWantedFlag) {
  Shortcuts s;
  test::LogCapture logs;
  s.capture_wanted = true;
  shortcut::watch_capture(s.context);
  EXPECT_TRUE(s.facility.is_registered(shortcut::capture_key));
  EXPECT_TRUE(logs.contains(shortcut_target, "info", "keyboard shortcut Ctrl+Alt+Shift+S is on for this meeting"));
  shortcut::watch_capture(s.context);  // held already: on, nothing logged
  EXPECT_EQ(logs.lines().size(), 1u);
  s.capture_wanted = false;
  shortcut::watch_capture(s.context);
  EXPECT_FALSE(s.facility.is_registered(shortcut::capture_key));
  EXPECT_TRUE(logs.contains(shortcut_target, "info", "keyboard shortcut Ctrl+Alt+Shift+S is off"));
  EXPECT_EQ(s.heard(), (std::vector<std::string>{"capture on", "capture on", "capture off"}));

  s.facility.refuse(shortcut::capture_key, "already registered by another program: Ctrl+Alt+Shift+S");
  s.capture_wanted = true;
  shortcut::watch_capture(s.context);
  EXPECT_TRUE(logs.contains(shortcut_target, "warning", "keyboard shortcut Ctrl+Alt+Shift+S is taken by another app"));
  s.facility_missing = true;
  shortcut::watch_capture(s.context);
  EXPECT_EQ(s.heard(), (std::vector<std::string>{"capture taken", "capture unavailable"}));
}

TEST(Shortcut, PressesOnlyNoReleasesAndAFullRecorderLosesThemSilently) {
  Shortcuts s;
  shortcut::on_pressed(s.context, shortcut::record_key, ShortcutEvent::pressed);
  shortcut::on_pressed(s.context, shortcut::record_key, ShortcutEvent::released);
  shortcut::on_pressed(s.context, shortcut::capture_key, ShortcutEvent::pressed);
  shortcut::on_pressed(s.context, shortcut::capture_key, ShortcutEvent::released);
  EXPECT_EQ(s.heard(), (std::vector<std::string>{"pressed", "capture screen"}));

  for (std::size_t i = 0; i < recorder::request_capacity; ++i)
    ASSERT_EQ(s.app.sender.try_send(rq::ProbeCalls{}), runtime::SendResult::sent);
  test::LogCapture logs;
  shortcut::on_pressed(s.context, shortcut::record_key, ShortcutEvent::pressed);
  EXPECT_TRUE(logs.lines().empty());
  shortcut::watch(s.context);
  EXPECT_TRUE(logs.contains(shortcut_target, "warning", "the recorder did not hear how the keyboard shortcut stands"));
  s.capture_wanted = true;
  shortcut::watch_capture(s.context);
  EXPECT_TRUE(logs.contains(shortcut_target, "warning", "the recorder did not hear how the capture shortcut stands"));
}

TEST(Shortcut, ChangesAskedWhileARunIsOnItsWayAreOneMoreRoundAndTheLastSettingWins) {
  Shortcuts s;
  for (int i = 0; i < 8; ++i) {
    s.set_enabled(i % 2 == 0);
    shortcut::post_watch(s.context);
  }
  ASSERT_EQ(s.pool.size(), 1u) << "one run on its way takes every change after it";
  auto run = std::move(s.pool.front());
  s.pool.clear();
  run();  // reads the latest setting, then goes round once for the changes asked meanwhile
  EXPECT_FALSE(s.facility.is_registered(shortcut::record_key));
  EXPECT_EQ(s.heard(), (std::vector<std::string>{"record off", "record off"}));
  EXPECT_TRUE(s.pool.empty());

  // Ended: the next change starts a run of its own.
  s.set_enabled(true);
  shortcut::post_watch(s.context);
  ASSERT_EQ(s.pool.size(), 1u);
  s.pool.front()();
  EXPECT_TRUE(s.facility.is_registered(shortcut::record_key));
  EXPECT_EQ(s.heard(), std::vector<std::string>{"record on"});
}

TEST(Shortcut, TheRecordersCaptureSurfaceRunsTheCaptureWatcherOnThePool) {
  Shortcuts s;
  shortcut::PooledCaptureShortcut surface(s.context);
  s.capture_wanted = true;
  surface.watch_capture();
  EXPECT_FALSE(s.facility.is_registered(shortcut::capture_key)) << "nothing runs on the caller's thread";
  ASSERT_EQ(s.pool.size(), 1u);
  s.pool.front()();
  EXPECT_TRUE(s.facility.is_registered(shortcut::capture_key));
  EXPECT_EQ(s.heard(), std::vector<std::string>{"capture on"});
}

namespace {

// A facility whose registrations wait, as the X11 one does, for a main thread
// that the test holds until it lets go.
class StalledFacility final : public platform::GlobalShortcuts {
 public:
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    wake_.notify_all();
  }
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  int most_waiting() const {
    std::lock_guard lock(mutex_);
    return most_waiting_;
  }

  bool is_registered(const std::string& shortcut) const override { return inner_.is_registered(shortcut); }
  runtime::Result<> register_shortcut(const std::string& shortcut,
                                      platform::CallerPlace caller = platform::CallerPlace::current()) override {
    wait_for_main();
    return inner_.register_shortcut(shortcut, caller);
  }
  runtime::Result<> unregister(const std::string& shortcut,
                               platform::CallerPlace caller = platform::CallerPlace::current()) override {
    wait_for_main();
    return inner_.unregister(shortcut, caller);
  }

 private:
  void wait_for_main() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    most_waiting_ = std::max(most_waiting_, waiting_);
    wake_.wait(lock, [this] { return !held_; });
    --waiting_;
  }

  test::FakeGlobalShortcuts inner_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool held_ = true;
  int waiting_ = 0;
  int most_waiting_ = 0;
};

}  // namespace

// The capture key follows the meeting's status: a stalled main thread while
// it flips must not tie up the pool that also saves state.json.
TEST(Shortcut, WithTheMainThreadHeldTenCaptureKeyChangesHoldOnePoolThreadAndStateJsonStillSaves) {
  test::IoFixture fx;
  test::AppStateFixture app{fx.io.get_executor()};
  StalledFacility facility;
  runtime::Runtime rt{1, 4};  // the program's four pool threads
  std::atomic<int> jobs{0};
  auto on_pool = [&rt, &jobs](std::function<void()> job) {
    ++jobs;
    boost::asio::post(rt.blocking(), std::move(job));
  };
  shortcut::Watchers watchers;
  std::atomic<bool> wanted{false};
  shortcut::ShortcutContext context{[&] { return app.state; }, app.sender,
                                    [&]() -> platform::GlobalShortcuts* { return &facility; }, &watchers, &wanted,
                                    on_pool};
  shortcut::PooledCaptureShortcut surface(context);
  struct LetGo {  // a failed check must not leave a pool thread waiting for ever
    StalledFacility& facility;
    ~LetGo() { facility.let_go(); }
  } letting_go{facility};

  // The first change's run waits for the main thread; nine more come meanwhile.
  wanted = true;
  surface.watch_capture();
  ASSERT_TRUE(test::eventually([&] { return facility.waiting() == 1; }));
  for (int i = 1; i < 10; ++i) {
    wanted = i % 2 == 0;  // the last change: not wanted
    surface.watch_capture();
  }

  app.state->local_state.save_on(on_pool);
  app::local_state::change_and_save(app.state->local_state, [](app::LocalState& s) { s.note_seen = true; });
  EXPECT_TRUE(test::eventually(
      [&] { return app::local_state::load_local_state(app.dir.path()).note_seen; }, std::chrono::seconds(5)))
      << "state.json was not saved while the main thread was held";
  EXPECT_EQ(facility.most_waiting(), 1);
  EXPECT_EQ(jobs.load(), 2) << "one watcher run and the save";

  facility.let_go();
  // The run on its way went round for the changes asked meanwhile and ended on the last.
  ASSERT_TRUE(test::eventually([&] { return !facility.is_registered(shortcut::capture_key) && facility.waiting() == 0; }));
  std::vector<std::string> heard;
  ASSERT_TRUE(test::eventually([&] {
    while (auto r = app.requests.try_receive())
      if (auto* k = std::get_if<rq::CaptureKeyChanged>(&*r)) heard.emplace_back(app::shortcut_status_name(k->status));
    return heard.size() == 2;
  }));
  EXPECT_EQ(heard, (std::vector<std::string>{"on", "off"}));
}
