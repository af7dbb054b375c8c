#pragma once
// Test doubles of everything the recorder reaches outside its core besides
// the shell (support/fake_shell.h): the tray, floating bar, main window, capture shortcut, portal guard,
// notifications, sound devices and sign-in service, and the routines built
// beside the core. Each records what it was asked, in order, and answers as
// the test set it up.
#include "app/process_wide.h"
#include "recorder/calls/active_call.h"
#include "recorder/state/core.h"
#include "recorder/handle_request.h"
#include "recorder/loop.h"
#include "recorder/session/microphone.h"
#include "recorder/state/publish.h"
#include "recorder/recorder.h"
#include "recorder/state/routines.h"
#include "recorder/session/session_stop.h"
#include "recorder/sign_in.h"
#include "recorder/state/status_setters.h"
#include "runtime/result.h"
#include "support/fake_notifier.h"
#include "support/fake_shell.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::test {

class FakeTray final : public recorder::TrayRefresh {
 public:
  std::vector<app::DesktopState> refreshed;
  void refresh(const app::DesktopState& snapshot) override { refreshed.push_back(snapshot); }
};

// Keeps the shell's "bar" window in line with what it is asked.
class FakeBar final : public recorder::FloatingBar {
 public:
  explicit FakeBar(FakeShell& shell) : shell_(shell) {}
  // Makes the window as the bar's build would.
  static void make_window(FakeShell& shell);  // on the shell's main thread
  std::vector<std::string> calls;  // "open", "close", "close_later", "show", "hide", "stop_hint"
  void open_bar() override;
  void close_bar() override;
  void close_bar_later() override { calls.push_back("close_later"); }
  void show_bar(bool show) override;
  void show_stop_hint() override { calls.push_back("stop_hint"); }

 private:
  FakeShell& shell_;
};

// The main window's question is the main thread's: asked from elsewhere, it
// counts as a call that waits for it (the shell's own-thread mode fails it).
class FakeMainWindow final : public recorder::MainWindow {
 public:
  explicit FakeMainWindow(FakeShell& shell) : shell_(shell) {}
  std::atomic<bool> in_front{false};
  std::atomic<bool> panel{true};  // the recorder panel is open: a first press records at once
  std::atomic<int> panel_opens{0};
  bool main_window_in_front() override {
    shell_.waits_for_main("main_window_in_front");
    return in_front;
  }
  bool panel_open() override { return panel; }
  void open_panel() override { ++panel_opens; }

 private:
  FakeShell& shell_;
};

class FakeCaptureShortcut final : public recorder::CaptureShortcut {
 public:
  int watches = 0;
  void watch_capture() override { ++watches; }
};

class FakePortalGuard final : public recorder::PortalGuard {
 public:
  std::string portal_guard_script(std::string_view script) override { return "guarded:" + std::string(script); }
};

// The updater: records each step; offers and hand-overs succeed unless the
// test sets a refusal.
class FakeUpdates final : public recorder::UpdateActions {
 public:
  std::vector<bool> offers;                                   // pressed, per offer
  std::vector<std::pair<std::string, bool>> installs;         // (version, to the tray)
  std::vector<std::string> pages;                             // download pages opened
  std::optional<std::string> refuse_offer, refuse_install, refuse_page;
  runtime::Result<> offer_download(bool pressed) override {
    offers.push_back(pressed);
    return refused(refuse_offer);
  }
  runtime::Result<> install_downloaded(const std::string& version, bool to_tray) override {
    installs.emplace_back(version, to_tray);
    return refused(refuse_install);
  }
  runtime::Result<> open_download_page(const std::string& url) override {
    pages.push_back(url);
    return refused(refuse_page);
  }

 private:
  static runtime::Result<> refused(const std::optional<std::string>& text) {
    if (text) return tl::unexpected(*text);
    return {};
  }
};

// The companion windows: records what it was asked to open or tell.
class FakeWindows final : public recorder::CompanionWindows {
 public:
  struct ReportReady {
    std::string meeting_id;
    std::uint64_t generation = 0;  // the watch's
    std::uint64_t current = 0;     // the recorder's sign-in generation when it was handed over
    bool holds_session = false;
    bool operator==(const ReportReady&) const = default;
  };
  std::vector<recorder::CaptureOrder> captures;
  int cards_put_away = 0;
  std::vector<ReportReady> reports;
  // Runs for each report handed over, after it was recorded (the real notification, say).
  std::function<void(recorder::ReportsHeld, std::string, std::uint64_t)> on_report;
  // The card: what a snapshot lists (after the head it is given), and what was asked.
  std::vector<platform::WorkWindow> open_windows;
  std::vector<platform::WorkWindow> windows_left;
  std::vector<std::vector<platform::WorkWindow>> snapshot_heads;
  std::vector<recorder::CardOffer> offers;
  void open_capture_window(recorder::CaptureOrder order) override { captures.push_back(std::move(order)); }
  void put_away_card() override { ++cards_put_away; }
  std::vector<platform::WorkWindow> card_snapshot(std::vector<platform::WorkWindow> head,
                                                  std::vector<detect::CallApp>) override {
    snapshot_heads.push_back(head);
    for (const auto& w : open_windows) head.push_back(w);
    if (head.size() > 6) head.resize(6);
    return head;
  }
  std::vector<platform::WorkWindow> card_windows_left() override { return windows_left; }
  void offer_card(recorder::CardOffer offer) override { offers.push_back(std::move(offer)); }
  void report_ready(recorder::ReportsHeld held, std::string meeting_id, std::uint64_t generation) override {
    reports.push_back({meeting_id, generation, held.sign_in_generation, held.holds_session});
    if (on_report) on_report(held, std::move(meeting_id), generation);
  }
};

// The name of the microphone a fake capture opens when its route names none.
inline constexpr const char* fake_default_microphone = "Built-in Audio Analog Stereo";

// A capture whose error slot the test fills; its close counts and runs the hook.
class FakeEngine final : public recorder::AudioEngine {
 public:
  explicit FakeEngine(std::shared_ptr<std::optional<std::string>> slot, std::shared_ptr<int> dropped,
                      std::shared_ptr<std::function<void()>> on_drop, std::optional<std::string> microphone)
      : slot_(std::move(slot)), dropped_(std::move(dropped)), on_drop_(std::move(on_drop)),
        microphone_(std::move(microphone)) {}
  ~FakeEngine() override {
    ++*dropped_;
    if (*on_drop_) (*on_drop_)();
  }
  std::optional<std::string> error() const override { return *slot_; }
  std::optional<std::string> microphone() const override { return microphone_; }

 private:
  std::shared_ptr<std::optional<std::string>> slot_;
  std::shared_ptr<int> dropped_;
  std::shared_ptr<std::function<void()>> on_drop_;
  std::optional<std::string> microphone_;
};

class FakeAudio final : public recorder::AudioDevices {
 public:
  struct RouteRead {
    std::string choice;
    std::optional<detect::CallApp> app;
  };
  std::vector<RouteRead> route_reads;
  std::vector<recorder::Route> starts;  // the routes opened, in order
  // The route to give for a choice; by default no device is known besides the choice.
  std::function<recorder::Route(const std::string& choice, std::optional<detect::CallApp>)> route_for;
  // Failures to give, in turn, before the opens succeed again (by input name: "" for none).
  std::map<std::string, std::deque<std::string>> failures;
  bool start_throws = false;  // the blocking work itself fails
  // The error slot of the engine opened last, and how many engines were dropped.
  std::shared_ptr<std::optional<std::string>> last_slot;
  std::shared_ptr<int> dropped = std::make_shared<int>(0);
  std::shared_ptr<std::function<void()>> on_drop = std::make_shared<std::function<void()>>();  // run at each close
  std::vector<std::shared_ptr<audio::SampleRings>> rings;  // what each open was given, in order
  // What an open of a route that names no microphone opens, as a real
  // capture opens the sound server's default source.
  std::optional<std::string> default_microphone = std::string(fake_default_microphone);

  recorder::Route read_route(const std::string& choice, std::optional<detect::CallApp> app) override;
  runtime::Result<std::unique_ptr<recorder::AudioEngine>> start(
      const recorder::Route& route, std::shared_ptr<audio::SampleRings> rings) override;
  // A new engine with its own error slot (also `last_slot`), opened on
  // `microphone` (the default one when none is named).
  std::unique_ptr<recorder::AudioEngine> make_engine(std::optional<std::string> microphone = std::nullopt);
};

// Answers in turn; the last answer repeats. clear_token_if changes the real token slot.
class FakeSignIn final : public recorder::SignInService {
 public:
  explicit FakeSignIn(app::TokenSlot& slot) : slot_(slot) {}
  std::deque<recorder::WhoAmIAnswer> answers{recorder::who_am_i::Account{"me@example.com", std::nullopt}};
  std::vector<std::pair<std::string, std::string>> asked;  // (origin, token)
  std::vector<std::string> tokens_cleared;  // the checked tokens it was asked to clear
  // When set, each answer comes only after this long on the clock.
  runtime::Clock* clock = nullptr;
  std::chrono::nanoseconds delay{0};
  boost::asio::awaitable<recorder::WhoAmIAnswer> who_am_i(std::string origin, std::string token) override;
  bool clear_token_if(const std::string& checked) override;

 private:
  app::TokenSlot& slot_;
};

// The routines built beside the core. Each call is recorded by name; the
// hooks let a test make a routine do what it needs.
class FakeRoutines final : public recorder::DetectionTick,
                           public recorder::SessionStart,
                           public recorder::SessionStop,
                           public recorder::StartByHand,
                           public recorder::NotetakerRequests,
                           public recorder::UpdateRequests,
                           public recorder::ScreenMoments,
                           public recorder::ReportNotifications,
                           public recorder::WaitingCalls,
                           public recorder::AfterCallCard {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> payloads;  // what the routines that take a request's fields were handed
  std::vector<std::optional<recorder::EndNotice>> stops;
  std::vector<std::pair<std::optional<std::string>, recorder::StartOrigin>> starts;
  runtime::Result<> start_result;
  // Runs inside the start (after it was recorded), e.g. to put a session in place.
  std::function<void(recorder::RecorderCore&)> on_start;
  // Awaited inside the start before it answers (a start that waits for the service).
  std::function<boost::asio::awaitable<void>()> start_wait;
  std::function<void(recorder::RecorderCore&)> on_tick;
  // The calls the session start was given, and what it does with one (none: it succeeds and starts nothing).
  std::vector<std::optional<recorder::CallToRecord>> started_calls;
  std::function<std::optional<std::string>(recorder::RecorderCore&, const std::optional<recorder::CallToRecord>&)>
      on_session_start;
  std::function<void(recorder::RecorderCore&)> on_stop;  // runs as the stop begins

  recorder::Routines routines();

  boost::asio::awaitable<void> tick(recorder::RecorderCore& core) override;
  // Records the start; succeeds.
  boost::asio::awaitable<std::optional<std::string>> start_session(recorder::RecorderCore& core,
                                                                  std::optional<recorder::CallToRecord> call,
                                                                  std::optional<std::string> hand_title,
                                                                  recorder::StartOrigin origin) override;
  // Takes the session out and shows idle, as the real stop ends.
  boost::asio::awaitable<void> stop_session(recorder::RecorderCore& core,
                                            std::optional<recorder::EndNotice> notice) override;
  boost::asio::awaitable<runtime::Result<>> start_by_hand(recorder::RecorderCore& core,
                                                              std::optional<std::string> title,
                                                              recorder::StartOrigin origin) override;
  boost::asio::awaitable<void> notetaker_took_over(recorder::RecorderCore&,
                                                   stream::stream_event::NotetakerTookOver) override;
  boost::asio::awaitable<void> notetaker_answer_after_call(recorder::RecorderCore&,
                                                           recorder::request::NotetakerAnswerAfterCall) override;
  boost::asio::awaitable<void> end_notetaker(recorder::RecorderCore&, recorder::request::EndNotetaker) override;
  boost::asio::awaitable<void> report_link_moved(recorder::RecorderCore&, recorder::request::ReportLinkMoved) override;
  boost::asio::awaitable<void> update_offered(recorder::RecorderCore&, recorder::request::UpdateOffered) override;
  boost::asio::awaitable<void> download_state(recorder::RecorderCore&, recorder::request::DownloadState) override;
  boost::asio::awaitable<void> install_update(recorder::RecorderCore&, recorder::request::InstallUpdate) override;
  boost::asio::awaitable<void> update_failed(recorder::RecorderCore&, recorder::request::UpdateFailed) override;
  boost::asio::awaitable<void> update_now(recorder::RecorderCore&, recorder::request::UpdateNow) override;
  boost::asio::awaitable<void> screen_moment(recorder::RecorderCore&) override;
  void report_ready(recorder::RecorderCore&, std::string meeting_id, std::uint64_t) override;
  void show_waiting(recorder::RecorderCore&) override { calls.push_back("show_waiting"); }
  bool apply_notetaker_answer(recorder::RecorderCore&) override {
    calls.push_back("apply_notetaker_answer");
    return false;
  }
  void renew_waiting(recorder::WaitingRecord& waiting) override;
  void reset_card(recorder::RecorderCore&) override { calls.push_back("reset_card"); }
  boost::asio::awaitable<void> open_card(recorder::RecorderCore&, const app::Settings&,
                                         const detect::CallScan&) override {
    calls.push_back("open_card");
    co_return;
  }

  std::size_t count(const std::string& call) const;
};

}  // namespace tessaril::test
