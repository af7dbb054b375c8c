// The recorder task: its start-up, the fair loop over the request channel and
// the two intervals, and the 250 ms refresh of a running session.
#include "recorder/loop.h"

#include "app/local_state.h"
#include "app/settings.h"
#include "platform/on_main.h"
#include "recorder/handle_request.h"
#include "recorder/session/microphone.h"
#include "recorder/state/publish.h"
#include "recorder/state/routines.h"
#include "recorder/session/session_stop.h"
#include "recorder/session/side_tasks.h"
#include "recorder/sign_in.h"
#include "recorder/state/status_setters.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;
using runtime::MonoTime;

// Turns taken one after the other without waiting before the task lets others run.
constexpr unsigned cooperative_budget = 32;

enum class Source { request, detection, refresh };

// Whole seconds from `since` to `now`; 0 when the clock reads earlier.
std::uint64_t whole_seconds(MonoTime since, MonoTime now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
}

// The microphone choice to use now: a changed setting becomes the session's
// choice (and forgets the fall-back); an unchanged one after a fall-back means
// the call's own microphone (the empty choice).
std::string choice_to_use(RecordingSession& session, const app::Settings& settings) {
  if (session.microphone_choice != settings.microphone) {
    session.microphone_choice = settings.microphone;
    session.microphone_fallback = false;
    return session.microphone_choice;
  }
  return session.microphone_fallback ? std::string() : session.microphone_choice;
}

// An absent name in the new route never counts as a change.
bool route_changed(const Route& now, const Route& engine) {
  return (now.output && now.output != engine.output) || (now.input && now.input != engine.input);
}

std::optional<EndNotice> stopped_notice(const std::string& error) {
  return EndNotice{app::NoticeKind::error, "Recording stopped: " + error};
}

// Reopens the capture on `route`; false when it did not open and the session
// was stopped. The old capture and its pump are let go first. A close that
// does not end in time leaves its audio thread behind, still filling the old
// rings: the new capture, and a new pump behind it, get rings of their own,
// and what the old pump had not cut yet goes out before the new audio.
asio::awaitable<bool> reopen_capture(RecorderCore& core, Route route, const std::string& choice) {
  const bool pumped = core.session->pump.has_value();
  {
    auto& session = *core.session;
    auto engine = session.engine ? std::move(session.engine->engine) : nullptr;
    session.engine.reset();
    auto closing = close_capture(core, std::move(engine), std::exchange(session.pump, std::nullopt));
    co_await std::move(closing);
  }
  auto rings = std::make_shared<audio::SampleRings>();
  {
    auto& session = *core.session;
    if (const auto old = session.levels) {
      rings->set_muted(old->muted());
      rings->set_paused(old->paused());
      if (pumped && session.blocks) {
        if (auto last = audio::cut_last_block(*old)) (void)session.blocks.try_send(std::move(*last));
      }
    }
    session.levels = rings;
  }
  auto opening = open_microphone(core, std::move(route), rings, choice, core.session->route_app);
  auto opened = co_await std::move(opening);
  if (!opened) {
    auto notice = stopped_notice(opened.error());
    co_await stop_session(core, std::move(notice));
    co_return false;
  }
  auto& s = *core.session;
  if (pumped) {
    auto pump = start_pump(core, rings, s.inputs, s.blocks);
    if (!pump) {
      auto closing = close_capture(core, std::move(opened->engine), std::nullopt);
      co_await std::move(closing);
      auto notice = stopped_notice(pump.error());
      co_await stop_session(core, std::move(notice));
      co_return false;
    }
    s.pump = std::move(*pump);
  }
  s.engine = SessionEngine{std::move(opened->engine), std::move(opened->route)};
  if (opened->fell_back) s.microphone_fallback = true;
  co_return true;
}

// On the main thread: the bar steps aside while the main window is in front.
void keep_bar_aside(RecorderNeeds& needs) {
  auto& shell = needs.shell;
  if (!shell.has_window("bar")) return;
  const bool front = needs.main_window.main_window_in_front();
  const auto visible = shell.is_visible("bar");
  auto log = log::get("shell");
  if (!visible) {
    if (front) {
      log->debug("floating bar {}", "stepping aside");
      needs.bar.show_bar(false);
    }
    return;
  }
  if (*visible != front) return;
  log->debug("floating bar {}", front ? "stepping aside" : "back in view");
  needs.bar.show_bar(!front);
}

// Whether a refresh could do anything: it sees to a bar (one that exists, or
// one the last publish asked the main thread to open) and to a session.
// Without either the refresh is not due at all, so an idle program sleeps
// until a request or the detection tick, which looks again.
bool refresh_wanted(RecorderCore& core) {
  if (core.session) return true;
  if (core.published.last_bar_key && core.published.last_bar_key->bar) return true;
  return core.needs.shell.has_window("bar");
}

}  // namespace

std::uint64_t quiet_end_seconds(std::uint64_t minutes) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  return minutes > max / 60 ? max : minutes * 60;
}

asio::awaitable<void> refresh(RecorderCore& core) {
  // The windows are asked on the main thread; the worker runs other tasks
  // meanwhile and the refresh goes on once the bar has been seen to. Without
  // a bar there is nothing to ask, and the main thread is left alone.
  if (core.needs.shell.has_window("bar")) {
    auto aside = platform::on_main(core.needs.shell, [needs = &core.needs] { keep_bar_aside(*needs); });
    co_await std::move(aside);  // named: the co_await rule
  }
  if (!core.session) co_return;

  auto& clock = core.needs.clock;
  if (core.stop_arm && clock.now() - core.stop_arm->armed_at > stop_arm_window) clear_stop_arm(core);

  const auto settings = app::settings::snapshot(core.shared.settings);
  auto log = log::get("recorder");

  // Device trouble: restart the capture twice, stop at the third report.
  if (core.session->engine) {
    if (auto error = core.session->engine->engine->error()) {
      if (core.session->capture_restarts >= capture_restart_limit) {
        auto notice = stopped_notice(*error);
        co_await stop_session(core, std::move(notice));
        co_return;
      }
      log->warn("audio device trouble ({}); restarting the capture", *error);
      auto& session = *core.session;
      ++session.capture_restarts;
      const auto choice = choice_to_use(session, settings);
      auto old = std::move(session.engine->engine);
      session.engine.reset();
      auto closing = close_capture(core, std::move(old), std::nullopt);
      co_await std::move(closing);
      auto route = co_await read_route(core, choice, core.session->route_app);
      if (!co_await reopen_capture(core, std::move(route), choice)) co_return;
      set_notice(core.shared, app::NoticeKind::info, "An audio device changed; the recording continues.");
    }
  }

  // Microphone and route follow-up: at once after a change of the setting,
  // otherwise at most once every 5 s.
  {
    auto& session = *core.session;
    const bool same_choice = settings.microphone == session.microphone_choice;
    if (!same_choice || whole_seconds(session.last_route_check, clock.now()) >= static_cast<std::uint64_t>(route_check_period.count())) {
      session.last_route_check = clock.now();
      const auto choice = choice_to_use(session, settings);
      auto route = co_await read_route(core, choice, core.session->route_app);
      auto& s = *core.session;
      if (s.engine && (!same_choice || route_changed(route, s.engine->route))) {
        log->info("the call moved (now {}); following it", route_debug_text(route));
        if (!co_await reopen_capture(core, std::move(route), choice)) co_return;
      }
    }
  }

  // Levels and the quiet end.
  auto& session = *core.session;
  const bool paused = core.shared.status.with([](const app::DesktopState& s) { return s.paused; });
  auto peaks = session.levels ? session.levels->take_peaks() : audio::Peaks{};
  peaks.mic = std::min(peaks.mic, 1.0f);
  peaks.call = std::min(peaks.call, 1.0f);
  const auto now = clock.now();
  if (peaks.mic > heard_level || peaks.call > heard_level || paused) session.last_heard = now;
  if (settings.quiet_end_minutes != 0 &&
      whole_seconds(session.last_heard, now) >= quiet_end_seconds(settings.quiet_end_minutes)) {
    std::optional<EndNotice> notice = EndNotice{
        app::NoticeKind::info,
        fmt::format("Nothing was heard for {} minutes, so the recording ended.", settings.quiet_end_minutes)};
    co_await stop_session(core, std::move(notice));
    co_return;
  }
  std::optional<std::string> mic;
  if (session.engine && session.engine->engine) mic = session.engine->engine->microphone();
  core.shared.status.with([&](app::DesktopState& s) {
    s.levels = app::Levels{peaks.mic, peaks.call};
    s.mic = std::move(mic);
  });
  publish_status(core);
}

asio::awaitable<void> run_with(RecorderNeeds needs, Routines routines, app::AppState& shared,
                               runtime::Receiver<RecorderRequest> requests) {
  auto& clock = needs.clock;
  RecorderCore core(std::move(needs), routines, shared);

  const auto local = app::local_state::snapshot(shared.local_state);
  if (local.held_app) {
    if (auto held_app = detect::call_app_from_key(*local.held_app)) {
      core.detection.held = HeldRecord{*held_app, std::nullopt, clock.now(), std::nullopt, clock.wall_now()};
      log::get("recorder")->info("the {} call stopped before Tessaril closed is still left alone until it is over",
                                 detect::call_app_name(*held_app));
    }
  }
  forget_waiting(core);
  co_await check_sign_in(core);
  publish_status(core);

  runtime::Interval detection(clock, detection_period);
  runtime::Interval refresh_interval(clock, refresh_period);
  std::minstd_rand random(std::random_device{}());
  std::optional<RecorderRequest> taken;  // a request the wait below took from the channel
  const auto executor = co_await asio::this_coro::executor;
  unsigned turns = 0;

  for (;;) {
    if (++turns >= cooperative_budget) {
      turns = 0;
      co_await asio::post(executor, asio::use_awaitable);
    }

    std::optional<Source> won;
    const unsigned first = static_cast<unsigned>(random() % 3);
    for (unsigned i = 0; i < 3 && !won; ++i) {
      switch ((first + i) % 3) {
        case 0:
          if (!taken) taken = requests.try_receive();
          if (taken) won = Source::request;
          break;
        case 1:
          if (clock.now() >= detection.next_deadline()) won = Source::detection;
          break;
        default:
          if (clock.now() >= refresh_interval.next_deadline() && refresh_wanted(core)) won = Source::refresh;
          break;
      }
    }

    if (!won) {
      turns = 0;
      if (!refresh_wanted(core) && clock.now() >= refresh_interval.next_deadline()) {
        // A refresh with nothing to see to, taken in passing: the cadence
        // goes on from here for a session or bar that comes before the next.
        co_await refresh_interval.tick();
      }
      // One wait for whichever comes first, a request or the next tick: the
      // tick's deadline rings the channel's own bell, so a tick wakes one
      // worker and spawns nothing.
      const auto deadline = refresh_wanted(core)
                                ? std::min(detection.next_deadline(), refresh_interval.next_deadline())
                                : detection.next_deadline();
      auto waiting = requests.receive_until(clock, deadline);
      auto got = co_await std::move(waiting);  // named: the co_await rule
      if (got.value) taken = std::move(got.value);  // handled in turn, with the sources due by then
      else if (got.ended) co_return;                 // the channel is closed
      continue;
    }

    switch (*won) {
      case Source::request: {
        auto request = std::move(*taken);
        taken.reset();
        co_await handle_request(core, std::move(request));
        break;
      }
      case Source::detection:
        co_await detection.tick();
        co_await core.routines.detection.tick(core);
        break;
      case Source::refresh:
        co_await refresh_interval.tick();
        co_await refresh(core);
        break;
    }
  }
}

}  // namespace tessaril::recorder
