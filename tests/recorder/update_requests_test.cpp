// When the updater may download and install, on the manual clock: "Restart
// and update" with and without a call (a call just ended is over for it), the
// install that waits for the call and the two minutes after it that the tick
// keeps, the automatic steps of the detection tick, the
// website's "Update now" and its five answers, and the download's states.
#include "recorder/update_requests.h"

#include "recorder/tick.h"
#include "recorder/update_checks.h"
#include "recorder/state/update_status.h"

#include "support/fake_call_detector.h"
#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using app::RecorderPhase;
using recorder::UpdateNowAnswer;
namespace dl = update::download;
namespace request = recorder::request;


// One recorder with an updater double; the tables make one per case.
struct World {
  World() {
    h.set_settings([](app::Settings& s) {
      s.watch = {"teams", "zoom", "meet"};
      s.auto_update = true;
    });
    auto owned = std::make_unique<FakeCallDetector>();
    detector = owned.get();
    core().detection.detector = std::move(owned);
    // The clock starts far enough from zero for "long ago" stamps.
    h.clock.advance(10h);
  }

  recorder::RecorderCore& core() { return h.core(); }
  void offer(const std::string& version = "1.2") {
    h.state->status.with([&](app::DesktopState& s) {
      s.update = update::UpdateOffer{version, "https://tessaril.example/download/" + version};
    });
  }
  void download(update::UpdateDownload state) {
    h.state->status.with([&](app::DesktopState& s) { s.download = std::move(state); });
  }
  void phase(RecorderPhase p) {
    h.state->status.with([&](app::DesktopState& s) { s.phase = p; });
  }
  // The main window, made anew.
  void main_window(bool visible) {
    h.shell.run_on_main([this] {
      h.shell.destroy_window("main");
      platform::WindowOptions o;
      o.label = "main";
      (void)h.shell.create_window(o);
    });
    h.shell.set_visible("main", visible);
  }
  void teams_on() { detector->uses.push_back({"teams-for-linux", 12}); }
  void nothing_on() { detector->uses.clear(); }
  update::UpdateDownload shown() const { return h.status().download; }

  std::optional<std::string> restart_and_update() { return h.await(recorder::restart_and_update(core())); }
  UpdateNowAnswer update_now(std::optional<update::UpdateOffer> with = std::nullopt) {
    auto [reply, answer] = runtime::make_reply<UpdateNowAnswer>();
    h.await(requests.update_now(core(), request::UpdateNow{std::move(with), std::move(reply)}));
    std::optional<UpdateNowAnswer> got;
    h.await([](runtime::ReplyReceiver<UpdateNowAnswer> a,
               std::optional<UpdateNowAnswer>* out) -> boost::asio::awaitable<void> {
      *out = co_await a.wait();
    }(std::move(answer), &got));
    EXPECT_TRUE(got) << "Update now is always answered";
    return got.value_or(UpdateNowAnswer::newest);
  }
  void tick() { h.await(recorder::tick(core())); }
  void tick_after(std::chrono::milliseconds wait) {
    h.clock.advance(wait);
    tick();
  }

  RecorderHarness h;
  FakeCallDetector* detector = nullptr;
  recorder::UpdateRequestsRoutine requests;
  LogCapture logs;
};

class Updates : public ::testing::Test, public World {};

// ---- Restart and update -----------------------------------------------------

TEST_F(Updates, RestartAndUpdateInstallsAtOnceWhenNoCallIsOnAlsoRightAfterOne) {
  struct Case {
    const char* name;
    update::UpdateDownload download;
    std::function<void(World&)> around;
    std::optional<std::string> answer;           // none: success
    std::optional<std::string> installed;        // the version handed to the installer
    update::UpdateDownload shown_after;
    bool waits = false;
  };
  const std::vector<Case> cases = {
      {"ready, nothing on", dl::Ready{"1.2"}, [](World&) {}, {}, "1.2", dl::Installing{"1.2"}},
      {"ready, a Teams call has the microphone", dl::Ready{"1.2"}, [](World& t) { t.teams_on(); }, {}, {},
       dl::AfterCall{"1.2"}, true},
      {"ready, the held call is still on", dl::Ready{"1.2"},
       [](World& t) { t.h.state->status.with([](app::DesktopState& s) { s.held = true; }); }, {}, {},
       dl::AfterCall{"1.2"}, true},
      {"ready, the last call was seen a second ago", dl::Ready{"1.2"},
       [](World& t) { t.core().detection.last_call_seen_at = t.h.clock.now() - 1s; }, {}, "1.2",
       dl::Installing{"1.2"}},
      {"after the call, pressed again a second after it ended", dl::AfterCall{"1.3"},
       [](World& t) {
         t.core().updates.waits_for_call = true;
         t.core().detection.last_call_seen_at = t.h.clock.now() - 1s;
       },
       {}, "1.3", dl::Installing{"1.3"}},
      {"ready, a recording runs", dl::Ready{"1.2"}, [](World& t) { t.h.put_session(t.core(), "s-1"); }, {}, {},
       dl::AfterCall{"1.2"}, true},
      {"after the call, nothing on", dl::AfterCall{"1.3"}, [](World&) {}, {}, "1.3", dl::Installing{"1.3"}},
      {"installing already", dl::Installing{"1.2"}, [](World&) {}, {}, {}, dl::Installing{"1.2"}},
      {"nothing downloaded", dl::None{}, [](World&) {}, "The new version is not downloaded yet.", {}, dl::None{}},
      {"still downloading", dl::Downloading{40}, [](World&) {}, "The new version is not downloaded yet.", {},
       dl::Downloading{40}},
      {"the installer refuses", dl::Ready{"1.2"}, [](World& t) { t.h.updates.refuse_install = "no installer"; },
       "no installer", "1.2", dl::Failed{"no installer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    t.offer();
    t.download(c.download);
    c.around(t);
    EXPECT_EQ(t.restart_and_update(), c.answer);
    if (c.installed) {
      ASSERT_EQ(t.h.updates.installs.size(), 1u);
      EXPECT_EQ(t.h.updates.installs[0], std::make_pair(*c.installed, false)) << "back with its window";
    } else {
      EXPECT_TRUE(t.h.updates.installs.empty());
    }
    EXPECT_EQ(t.shown(), c.shown_after);
    EXPECT_EQ(t.core().updates.waits_for_call, c.waits);
    EXPECT_EQ(t.logs.contains(recorder_target, "info",
                              "Restart and update pressed during a call; it installs once the call is over"),
              c.waits);
  }
}

TEST_F(Updates, RestartAndUpdateIsAnsweredWithItsOwnResultNeverARefusalAsDone) {
  // The refusal's text, or none for success.
  auto press = [&]() -> std::optional<std::string> {
    auto [reply, answer] = runtime::make_reply<runtime::Result<>>();
    h.await(requests.install_update(core(), request::InstallUpdate{std::move(reply)}));
    std::optional<runtime::Result<>> got;
    h.await([](runtime::ReplyReceiver<runtime::Result<>> a,
               std::optional<runtime::Result<>>* out) -> boost::asio::awaitable<void> {
      *out = co_await a.wait();
    }(std::move(answer), &got));
    if (!got) return "no answer";
    if (!*got) return got->error();
    return std::nullopt;
  };
  EXPECT_EQ(press(), std::optional<std::string>("The new version is not downloaded yet."));
  offer();
  download(dl::Ready{"1.2"});
  h.updates.refuse_install = "no installer";
  EXPECT_EQ(press(), std::optional<std::string>("no installer"));
  h.updates.refuse_install.reset();
  download(dl::Ready{"1.2"});
  EXPECT_EQ(press(), std::nullopt);
  EXPECT_EQ(press(), std::nullopt) << "a second press while installing";
  EXPECT_EQ(h.updates.installs.size(), 2u);
}

TEST_F(Updates, ARefusedInstallAllowsRecordingAgainAndIsNotTriedAgainByItself) {
  offer();
  download(dl::Ready{"1.2"});
  h.updates.refuse_install = "no installer";
  ASSERT_EQ(restart_and_update(), std::optional<std::string>("no installer"));
  EXPECT_FALSE(core().updates.install_started);
  EXPECT_EQ(core().updates.failed_version, std::optional<std::string>("1.2"));
  EXPECT_TRUE(logs.contains(recorder_target, "warning",
                            "the update was not installed: no installer; recording is allowed again"));
}

TEST_F(Updates, ASecondPressWhileInstallingChangesNothing) {
  offer();
  download(dl::Ready{"1.2"});
  ASSERT_EQ(restart_and_update(), std::nullopt);
  download(dl::Ready{"1.2"});  // as if the download had said so again
  EXPECT_EQ(restart_and_update(), std::nullopt);
  EXPECT_EQ(h.updates.installs.size(), 1u);
}

TEST_F(Updates, TheInstallAfterTheCallWaitsTwoMinutesAfterItsLastSignEvenWithAutomaticRecordingOff) {
  h.set_settings([](app::Settings& s) {
    s.auto_record = false;
    s.auto_update = false;
  });
  offer();
  download(dl::Ready{"1.2"});
  teams_on();
  ASSERT_EQ(restart_and_update(), std::nullopt);
  ASSERT_EQ(shown(), update::UpdateDownload(dl::AfterCall{"1.2"}));

  tick_after(1500ms);  // the call is still on: the pass runs for the waiting update
  const auto last_seen = h.clock.now();
  EXPECT_EQ(core().detection.last_call_seen_at, std::optional(last_seen));
  nothing_on();
  tick_after(60s);
  tick_after(59s);
  EXPECT_TRUE(h.updates.installs.empty()) << "119 s after the call";
  tick_after(1s);
  ASSERT_EQ(h.updates.installs.size(), 1u);
  EXPECT_EQ(h.updates.installs[0], std::make_pair(std::string("1.2"), true)) << "back in the tray";
  EXPECT_TRUE(logs.contains(recorder_target, "info", "the call is over; installing the update that waited for it"));
  EXPECT_EQ(shown(), update::UpdateDownload(dl::Installing{"1.2"}));
  EXPECT_FALSE(core().updates.waits_for_call);
  tick_after(10s);
  EXPECT_EQ(h.updates.installs.size(), 1u);
}

TEST_F(Updates, AWaitingInstallNeverRunsWhileARecordingIsOn) {
  offer();
  download(dl::AfterCall{"1.2"});
  core().updates.waits_for_call = true;
  h.put_session(core(), "s-1");
  for (int i = 0; i < 5; ++i) tick_after(100s);
  EXPECT_TRUE(h.updates.installs.empty());
}

// ---- the tick's automatic steps ---------------------------------------------

TEST_F(Updates, AReadyDownloadInstallsByItselfOnlyWhenQuietAndTheWindowIsClosed) {
  struct Case {
    const char* name;
    std::function<void(World&)> around;
    bool installs;
  };
  const std::vector<Case> cases = {
      {"no window, nothing on", [](World&) {}, true},
      {"the window is open", [](World& t) { t.main_window(true); }, false},
      {"the window exists but is hidden", [](World& t) { t.main_window(false); }, true},
      {"the window's visibility cannot be read",
       [](World& t) {
         t.main_window(true);
         t.h.shell.fail("is_visible");
       },
       false},
      {"this version failed to install before",
       [](World& t) { t.core().updates.failed_version = "1.2"; }, false},
      {"a recording runs", [](World& t) { t.h.put_session(t.core(), "s-1"); }, false},
      {"a call was seen 119 s ago", [](World& t) { t.core().detection.last_call_seen_at = t.h.clock.now() - 119s; },
       false},
      {"a call was seen 120 s ago", [](World& t) { t.core().detection.last_call_seen_at = t.h.clock.now() - 120s; },
       true},
      {"the last pass is 10 s old", [](World& t) { t.core().detection.last_scan_at = t.h.clock.now() - 10s; },
       false},
      {"a call is detected", [](World& t) { t.phase(RecorderPhase::detected); }, false},
      {"an install waits for the call",
       [](World& t) { t.core().updates.waits_for_call = true; t.core().detection.last_call_seen_at = t.h.clock.now(); },
       false},
      {"Update automatically is off", [](World& t) { t.h.set_settings([](app::Settings& s) { s.auto_update = false; }); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    t.offer();
    t.download(dl::Ready{"1.2"});
    t.core().detection.last_scan_at = t.h.clock.now() - 9s;
    t.h.shell.destroy_window("main");
    c.around(t);
    t.h.await(recorder::updates_while_quiet(t.core()));
    ASSERT_EQ(t.h.updates.installs.size(), c.installs ? 1u : 0u);
    if (c.installs) {
      EXPECT_EQ(t.h.updates.installs[0], std::make_pair(std::string("1.2"), true));
      EXPECT_TRUE(t.logs.contains(recorder_target, "info",
                                  "installing Tessaril 1.2 by itself: no call is on and the Tessaril window is closed"));
    }
  }
}

TEST_F(Updates, TheAutomaticDownloadRunsAtMostHourlyWhileQuiet) {
  offer();
  auto quiet_step = [&] {
    core().detection.last_scan_at = h.clock.now();
    h.await(recorder::updates_while_quiet(core()));
  };
  quiet_step();
  ASSERT_EQ(h.updates.offers, std::vector<bool>{false}) << "not pressed";
  EXPECT_TRUE(logs.contains(recorder_target, "info", "downloading the new version by itself (Update automatically is on)"));
  h.clock.advance(3599s);
  quiet_step();
  EXPECT_EQ(h.updates.offers.size(), 1u);
  h.clock.advance(1s);
  quiet_step();
  EXPECT_EQ(h.updates.offers.size(), 2u);
  download(dl::Downloading{std::nullopt});
  h.clock.advance(3600s);
  quiet_step();
  EXPECT_EQ(h.updates.offers.size(), 2u) << "a download runs";
}

TEST_F(Updates, DownloadOfferedCountsWholeHours) {
  struct Case {
    const char* name;
    bool auto_update;
    update::UpdateDownload download;
    bool offered;
    bool downloaded;  // the offered version is the downloaded installer
    std::optional<std::chrono::milliseconds> since_last;
    bool due;
  };
  const std::vector<Case> cases = {
      {"3,599 s after the last", true, dl::None{}, true, false, 3599s, false},
      {"3,599.9 s after the last", true, dl::None{}, true, false, 3599900ms, false},
      {"3,600 s after the last", true, dl::None{}, true, false, 3600s, true},
      {"never before", true, dl::None{}, true, false, std::nullopt, true},
      {"went to the website", true, dl::Website{false}, true, false, 3600s, true},
      {"downloading", true, dl::Downloading{10}, true, false, std::nullopt, false},
      {"already downloaded", true, dl::None{}, true, true, std::nullopt, false},
      {"nothing offered", true, dl::None{}, false, false, std::nullopt, false},
      {"ready waits to install", true, dl::Ready{"1.2"}, false, false, 1s, true},
      {"ready, Update automatically off", false, dl::Ready{"1.2"}, true, false, std::nullopt, false},
      {"off", false, dl::None{}, true, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    if (c.offered) t.offer();
    t.download(c.download);
    if (c.downloaded) t.h.process.download.setup = update::DownloadedSetup{"1.2", {}, {}, {}};
    if (c.since_last) t.core().updates.last_auto_download_at = t.h.clock.now() - *c.since_last;
    auto settings = app::settings::snapshot(t.h.state->settings);
    settings.auto_update = c.auto_update;
    EXPECT_EQ(recorder::download_offered(t.core(), settings), c.due);
  }
}

TEST_F(Updates, WithAutomaticRecordingOffAPassRunsForADueUpdateAndNotOtherwise) {
  h.set_settings([](app::Settings& s) {
    s.auto_record = false;
    s.resume_work = false;
  });
  tick();
  EXPECT_FALSE(core().detection.last_scan_at) << "nothing due";
  offer();
  download(dl::Ready{"1.2"});
  h.shell.set_visible("main", true);  // the window is open, so the ready download only waits
  tick_after(1500ms);
  EXPECT_EQ(core().detection.last_scan_at, std::optional(h.clock.now())) << "a ready download makes the pass";
  EXPECT_TRUE(h.updates.installs.empty());
}

// ---- Update now --------------------------------------------------------------

TEST_F(Updates, UpdateNowAnswersEachOfItsFiveWays) {
  struct Case {
    const char* name;
    std::function<void(World&)> around;
    std::optional<update::UpdateOffer> with;
    UpdateNowAnswer answer;
    std::vector<bool> offers;
    std::size_t installs;
    std::size_t pages;
    bool pending;
  };
  auto offered = [](update::UpdateDownload d, RecorderPhase p = RecorderPhase::idle) {
    return [d, p](World& t) {
      t.offer();
      t.download(d);
      t.phase(p);
    };
  };
  const std::vector<Case> cases = {
      {"nothing offered", [](World&) {}, {}, UpdateNowAnswer::newest, {}, 0, 0, false},
      {"waits for the call", offered(dl::AfterCall{"1.2"}), {}, UpdateNowAnswer::after_call, {}, 0, 0, false},
      {"installing", offered(dl::Installing{"1.2"}), {}, UpdateNowAnswer::installing, {}, 0, 0, false},
      {"the installer would not start", offered(dl::Failed{"no room"}), {}, UpdateNowAnswer::website, {}, 0, 1, false},
      {"the installer would not start, while recording", offered(dl::Failed{"no room"}, RecorderPhase::recording), {},
       UpdateNowAnswer::website, {}, 0, 1, false},
      {"not downloaded, idle", offered(dl::None{}), {}, UpdateNowAnswer::downloading, {true}, 0, 0, true},
      {"an offer comes with the press", [](World&) {}, update::UpdateOffer{"1.4", "https://tessaril.example/d"},
       UpdateNowAnswer::downloading, {true}, 0, 0, true},
      {"went to the website before", offered(dl::Website{true}), {}, UpdateNowAnswer::downloading, {true}, 0, 0, true},
      {"downloading", offered(dl::Downloading{50}), {}, UpdateNowAnswer::downloading, {}, 0, 0, true},
      {"ready, no call", offered(dl::Ready{"1.2"}), {}, UpdateNowAnswer::installing, {}, 1, 0, false},
      {"ready, a call is on",
       [offered](World& t) {
         offered(dl::Ready{"1.2"})(t);
         t.teams_on();
       },
       {}, UpdateNowAnswer::after_call, {}, 0, 0, false},
      {"not downloaded, recording", offered(dl::None{}, RecorderPhase::recording), {}, UpdateNowAnswer::after_call, {},
       0, 0, true},
      {"the version whose automatic download failed",
       [offered](World& t) {
         offered(dl::None{})(t);
         t.h.process.download.auto_failed_version = "1.2";
       },
       {}, UpdateNowAnswer::website, {true}, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World t;
    c.around(t);
    EXPECT_EQ(t.update_now(c.with), c.answer);
    EXPECT_EQ(t.h.updates.offers, c.offers);
    EXPECT_EQ(t.h.updates.installs.size(), c.installs);
    EXPECT_EQ(t.h.updates.pages.size(), c.pages);
    EXPECT_EQ(t.core().updates.now_pending, c.pending);
  }
}

TEST_F(Updates, UpdateNowLogsWhatItDid) {
  EXPECT_EQ(update_now(), UpdateNowAnswer::newest);
  EXPECT_FALSE(logs.any_contains("Update now")) << "no offer: no log";

  offer();
  download(dl::Failed{"no room"});
  h.updates.refuse_page = "no browser";
  EXPECT_EQ(update_now(), UpdateNowAnswer::website);
  EXPECT_EQ(h.updates.pages, std::vector<std::string>{"https://tessaril.example/download/1.2"});
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "Update now pressed on the website after the installer would not start; opening the "
                            "download page"));
  EXPECT_TRUE(logs.contains(recorder_target, "warning", "the download page did not open: no browser"));

  download(dl::None{});
  phase(RecorderPhase::recording);
  EXPECT_EQ(update_now(), UpdateNowAnswer::after_call);
  EXPECT_TRUE(logs.contains(recorder_target, "info", "Update now pressed on the website"));
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "a recording is on; the update downloads and installs once it is over"));
}

TEST_F(Updates, UpdateNowDuringARecordingGoesOnAfterItThroughTheDownloadToTheInstall) {
  offer();
  h.put_session(core(), "s-1");
  ASSERT_EQ(update_now(), UpdateNowAnswer::after_call);
  tick_after(1500ms);
  EXPECT_TRUE(h.updates.offers.empty()) << "nothing starts while recording";

  h.await(h.routines.stop_session(core(), std::nullopt));
  ASSERT_EQ(h.status().phase, RecorderPhase::idle);
  tick_after(1500ms);
  EXPECT_EQ(h.updates.offers, std::vector<bool>{true}) << "as pressed";
  EXPECT_EQ(shown(), update::UpdateDownload(dl::Checking{}));

  h.await(requests.download_state(core(), request::DownloadState{dl::Downloading{30}}));
  EXPECT_EQ(shown(), update::UpdateDownload(dl::Downloading{30}));
  EXPECT_TRUE(h.updates.installs.empty());
  h.clock.advance(200s);  // long past the recording
  h.await(requests.download_state(core(), request::DownloadState{dl::Ready{"1.2"}}));
  ASSERT_EQ(h.updates.installs.size(), 1u);
  EXPECT_EQ(h.updates.installs[0], std::make_pair(std::string("1.2"), false));
  EXPECT_FALSE(core().updates.now_pending);
}

TEST_F(Updates, AnUpdateNowThatCannotDownloadAtAllShowsTheFailure) {
  offer();
  h.updates.refuse_offer = "Updates are not available in this version of Tessaril yet.";
  update_now();
  EXPECT_EQ(shown(), update::UpdateDownload(dl::Failed{"Updates are not available in this version of Tessaril yet."}));
  EXPECT_FALSE(core().updates.now_pending);
}

// ---- the download's states, failures and offers ------------------------------

TEST_F(Updates, DownloadStatesAreDroppedWhileAnInstallRunsOrWaitsAndStoredAfterAFailure) {
  offer();
  download(dl::Installing{"1.2"});
  core().updates.install_started = true;
  h.await(requests.download_state(core(), request::DownloadState{dl::Downloading{10}}));
  EXPECT_EQ(shown(), update::UpdateDownload(dl::Installing{"1.2"}));

  h.await(requests.update_failed(core(), request::UpdateFailed{"the setup exited with 2"}));
  EXPECT_EQ(shown(), update::UpdateDownload(dl::Failed{"the setup exited with 2"}));
  EXPECT_EQ(core().updates.failed_version, std::optional<std::string>("1.2"));
  EXPECT_FALSE(core().updates.install_started);
  EXPECT_FALSE(core().updates.waits_for_call);
  EXPECT_TRUE(logs.contains(recorder_target, "warning",
                            "the update was not installed: the setup exited with 2; recording is allowed again"));

  h.await(requests.download_state(core(), request::DownloadState{dl::Downloading{10}}));
  EXPECT_EQ(shown(), update::UpdateDownload(dl::Downloading{10}));

  core().updates.waits_for_call = true;
  download(dl::AfterCall{"1.3"});
  h.await(requests.download_state(core(), request::DownloadState{dl::None{}}));
  EXPECT_EQ(shown(), update::UpdateDownload(dl::AfterCall{"1.3"}));
}

TEST_F(Updates, AFailureOutsideAnInstallKeepsNoFailedVersion) {
  download(dl::Downloading{10});
  h.await(requests.update_failed(core(), request::UpdateFailed{"gone"}));
  EXPECT_FALSE(core().updates.failed_version);
}

TEST_F(Updates, ADownloadStatePublishesOnlyWhatThePagesWouldSeeChange) {
  struct Case {
    update::UpdateDownload before, next;
    bool changed;
  };
  const std::vector<Case> cases = {
      {dl::None{}, dl::None{}, false},
      {dl::Checking{}, dl::Checking{}, false},
      {dl::Downloading{40}, dl::Downloading{40}, false},
      {dl::Downloading{std::nullopt}, dl::Downloading{0}, true},
      {dl::Downloading{40}, dl::Downloading{41}, true},
      {dl::Website{false}, dl::Website{true}, true},
      {dl::Ready{"1.2"}, dl::Ready{"1.2"}, false},
      {dl::Ready{"1.2"}, dl::Ready{"1.3"}, true},
      {dl::Ready{"1.2"}, dl::AfterCall{"1.2"}, true},
      {dl::Failed{"a"}, dl::Failed{"b"}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    World t;
    t.download(c.before);
    t.h.await(t.requests.download_state(t.core(), request::DownloadState{c.next}));
    t.h.settle();
    EXPECT_EQ(t.h.payloads("recorder-state").size(), c.changed ? 1u : 0u);
    EXPECT_EQ(t.shown(), c.next);
  }
}

TEST_F(Updates, TheSameOfferAgainIsNeitherPublishedNorAnnouncedAgain) {
  const update::UpdateOffer o{"1.2", "https://tessaril.example/download/1.2"};
  h.await(requests.update_offered(core(), request::UpdateOffered{o}));
  h.settle();
  EXPECT_EQ(h.status().update, std::optional(o));
  const auto published = h.payloads("recorder-state").size();
  const auto told = h.notifier.shown.size();
  EXPECT_EQ(published, 1u);
  h.await(requests.update_offered(core(), request::UpdateOffered{o}));
  h.settle();
  EXPECT_EQ(h.payloads("recorder-state").size(), published);
  EXPECT_EQ(h.notifier.shown.size(), told);
}

}  // namespace
}  // namespace tessaril::test
