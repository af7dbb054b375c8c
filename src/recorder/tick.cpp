#include "recorder/tick.h"

#include "app/notifier.h"
#include "recorder/calls/call_status.h"
#include "recorder/calls/call_tracking.h"
#include "recorder/calls/notetaker.h"
#include "recorder/update_checks.h"
#include "recorder/update_requests.h"
#include "recorder/state/publish.h"
#include "recorder/state/routines.h"
#include "recorder/session/session.h"
#include "recorder/session/session_stop.h"
#include "recorder/sign_in.h"
#include "recorder/state/status_setters.h"
#include "runtime/log.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <variant>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;
using detect::CallApp;
using runtime::MonoTime;


std::string_view watch_label(CallApp app) {
  switch (app) {
    case CallApp::teams: return "Microsoft Teams";
    case CallApp::zoom: return "Zoom";
    case CallApp::meet: return "Google Meet";
    case CallApp::webex: return "Webex";
    case CallApp::slack: return "Slack calls";
    case CallApp::browser: return "Any other call in a browser";
  }
  return "";
}

// "the Zoom call", "a Zoom call": a browser call reads "the browser call".
std::string the_call(CallApp app) {
  return app == CallApp::browser ? "the browser call" : fmt::format("the {} call", detect::call_app_name(app));
}
std::string a_call(CallApp app) {
  return app == CallApp::browser ? "a browser call" : fmt::format("a {} call", detect::call_app_name(app));
}

// Whole seconds from `since` to `now`; 0 when `since` lies ahead.
std::uint64_t seconds_since(MonoTime since, MonoTime now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
}

std::string join(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += with;
    out += p;
  }
  return out;
}

// Two sightings are one call: the same app, and equal detail texts where both carry one.
bool same_detected(const CallKey& a, const CallKey& b) {
  return a.app == b.app && (!a.meet_code || !b.meet_code || *a.meet_code == *b.meet_code);
}

const char* outcome_code(const SeenCall& seen) {
  if (std::holds_alternative<CallPresent>(seen)) return "seen";
  if (std::holds_alternative<CallOutOfSight>(seen)) return "kept";
  return "lost";
}

// The record the tick follows for `key`, made anew (with the browser's use of
// the microphone in the last pass) when the key or its owner changed.
TrackedCall& follow(std::optional<FollowedCall>& slot, const std::string& owner, const CallKey& key,
                    const detect::CallScan& before) {
  if (!slot || slot->owner != owner || slot->key != key) slot = FollowedCall{owner, key, track_call(key, before)};
  return slot->tracked;
}

CallKey key_of_held(const HeldRecord& held) {
  return held.call ? *held.call : CallKey{held.app, std::string(detect::call_app_name(held.app)), {}, {}};
}

bool phase_is_active(const app::AppState& shared) {
  return shared.status.with([](const app::DesktopState& s) {
    return s.phase == app::RecorderPhase::starting || s.phase == app::RecorderPhase::recording ||
           s.phase == app::RecorderPhase::stopping;
  });
}

void log_if_changed(std::optional<std::string>& last, std::string text, bool log_empty = true) {
  if (last == text) return;
  if (log_empty || !text.empty()) log::get("recorder")->info("{}", text);
  last = std::move(text);
}

// Step 3: the speech models' state as the pages last saw it.
void mirror_models(RecorderCore& core) {
  const auto models = core.shared.models.copy();
  const bool changed = core.shared.status.with([&](app::DesktopState& s) { return s.models != models; });
  if (changed) publish_status(core);
}

// Step 5: report notifications held back during a recording.
void show_postponed_reports(RecorderCore& core) {
  if (core.reports.postponed.empty() || core.session || phase_is_active(core.shared)) return;
  auto held = std::move(core.reports.postponed);
  core.reports.postponed.clear();
  for (auto& r : held) core.routines.reports.report_ready(core, std::move(r.meeting_id), r.generation);
}

// Whether anything but the call makes a pass worth running while automatic recording is off.
bool pass_wanted_while_off(RecorderCore& core, const app::Settings& settings) {
  return core.updates.waits_for_call || download_offered(core, settings) || settings.resume_work;
}

// A detection pass, its call stamps and the card's step after it.
asio::awaitable<detect::CallScan> scan_and_note(RecorderCore& core, const app::Settings& settings) {
  auto scanning = detect_calls(core, settings.watch);
  auto scan = co_await std::move(scanning);
  mark_call_end(core, scan);
  auto carding = core.routines.card.open_card(core, settings, scan);
  co_await std::move(carding);
  co_return scan;
}

// Step 10: the end rules while a session runs.
asio::awaitable<void> end_rules(RecorderCore& core, const app::Settings& settings, const detect::CallScan& scan,
                                const detect::CallScan& before) {
  auto& session = *core.session;
  if (!session.call) {
    publish_status(core);
    co_return;
  }
  auto& followed = core.detection.followed;
  // A session's call was on when it started: only a change from that is told.
  if (!followed.session || followed.session->owner != session.id) followed.session_outcome = "seen";
  auto& tracked = follow(followed.session, session.id, *session.call, before);
  const auto outcome = seen_call(tracked, scan);
  const auto app = session.call->app;
  const std::string code = outcome_code(outcome);
  if (followed.session_outcome != code) {
    if (code == "seen") {
      log::get("recorder")->info("{} is on screen again", the_call(app));
    } else if (code == "kept") {
      log::get("recorder")->info("{} is out of sight but its browser still has the microphone from the same moment; still recording",
                     the_call(app));
    } else {
      log::get("recorder")->info("{} looks over: {}", the_call(app), std::get<CallGone>(outcome).reason);
    }
    followed.session_outcome = code;
  }
  const auto now = core.needs.clock.now();
  if (const auto* gone = std::get_if<CallGone>(&outcome)) {
    if (!session.call_gone_since) session.call_gone_since = now;
    const auto over = seconds_since(*session.call_gone_since, now);
    if (over >= settings.end_after_seconds) {
      log::get("recorder")->info("{} ended {} s ago ({}); ending the recording", the_call(app), over, gone->reason);
      std::optional<EndNotice> notice = EndNotice{app::NoticeKind::info, std::string(call_ended_text)};
      auto stopping = stop_session(core, std::move(notice));
      co_await std::move(stopping);
      co_return;
    }
    set_ends_in(core.shared, settings, over);
  } else {
    session.call_gone_since.reset();
    clear_ends_in(core.shared);
  }
  auto running = running_of(session, session.call_started);
  app::local_state::set_active_call(core.shared.local_state, core.shared.settings, &running, false, core.needs.clock);
  session.active_call_saved_at = running.active_call_saved_at;
  publish_status(core);
}

asio::awaitable<void> start_for(RecorderCore& core, CallToRecord call) {
  auto starting = core.routines.session_start.start_session(core, std::move(call), std::nullopt, StartOrigin::tick);
  auto failure = co_await std::move(starting);
  if (failure) set_notice(core.shared, app::NoticeKind::error, std::move(*failure));
}

// Step 11: the start rules while no session runs. Publishes at its end.
asio::awaitable<void> start_rules(RecorderCore& core, const app::Settings& settings, const detect::CallScan& scan,
                                  const detect::CallScan& before, bool signed_in) {
  const auto now = core.needs.clock.now();
  auto& detection = core.detection;
  auto& followed = detection.followed;

  // 1. The offer of a second Record press ends with its call.
  if (detection.second_press && detection.second_press->call) {
    const auto outcome = seen_call(*detection.second_press->call, scan);
    if (const auto* gone = std::get_if<CallGone>(&outcome)) {
      log::get("recorder")->info("{} offered a second Record is over ({}); the offer is withdrawn",
                     the_call(detection.second_press->call->app), gone->reason);
      detection.second_press.reset();
    }
  }

  // 2. Signed out: nothing waits to record.
  if (core.waiting.record && !signed_in) {
    log::get("recorder")->info("no longer waiting to record: signed out");
    core.waiting.record.reset();
    core.routines.waiting_calls.show_waiting(core);
  }

  // 3. The held call is left alone until it is over.
  if (detection.held) {
    auto& held = *detection.held;
    if (!held.tracked) {
      held.tracked = track_call(key_of_held(held), before);
      held.tracked->since = held.since;
    }
    const auto outcome = seen_call(*held.tracked, scan);
    if (!std::holds_alternative<CallGone>(outcome)) {
      held.over_since.reset();
      set_held_flag(core.shared);
      publish_status(core);
      co_return;
    }
    if (!held.over_since) held.over_since = now;
    if (scan.calls.empty() && seconds_since(*held.over_since, now) < settings.end_after_seconds) {
      set_held_flag(core.shared);
      publish_status(core);
      co_return;
    }
    const auto app = held.app;
    log::get("recorder")->info("{} stopped by hand is over ({}); watching again", the_call(app), std::get<CallGone>(outcome).reason);
    detection.held.reset();
    (void)save_held_app(core.shared, app, std::nullopt);
  } else if (core.waiting.record) {
    // 4. The waiting call is asked about again when its time has come.
    auto& waiting = *core.waiting.record;
    auto& tracked = follow(followed.waiting, std::to_string(waiting.number), waiting.call, before);
    const auto outcome = seen_call(tracked, scan);
    if (!std::holds_alternative<CallGone>(outcome)) {
      waiting.over_since.reset();
      if (now >= waiting.retry_at) {
        auto starting = start_for(core, CallToRecord{waiting.call, std::nullopt, waiting.since});
        co_await std::move(starting);
      } else {
        refresh_waiting_view(core);
      }
      publish_status(core);
      co_return;
    }
    if (!waiting.over_since) waiting.over_since = now;
    if (seconds_since(*waiting.over_since, now) < settings.end_after_seconds) {
      refresh_waiting_view(core);
      publish_status(core);
      co_return;
    }
    log::get("recorder")->info("no longer waiting to record: {} is over ({})", the_call(waiting.call.app),
                   std::get<CallGone>(outcome).reason);
    core.waiting.record.reset();
    followed.waiting.reset();
    core.routines.waiting_calls.show_waiting(core);
  }

  // 5. A failed automatic start pauses the starts for a while.
  if (detection.pause_until) {
    if (now < *detection.pause_until) {
      publish_status(core);
      co_return;
    }
    detection.pause_until.reset();
  }

  // 6. The first call of the pass is the candidate.
  if (scan.calls.empty()) {
    const bool had = detection.detected.has_value();
    detection.detected.reset();
    if (had) core.routines.waiting_calls.show_waiting(core);
    publish_status(core);
    co_return;
  }
  const auto& candidate = scan.calls.front();
  if (!detection.detected || !same_detected(detection.detected->call, candidate)) {
    log::get("recorder")->info("call seen: {} ({})", detect::call_app_name(candidate.app), candidate.via);
    detection.detected = DetectedRecord{candidate, now, false, core.needs.clock.wall_now()};
  } else {
    auto& known = detection.detected->call;
    if (!known.meet_code) known.meet_code = candidate.meet_code;
    if (!known.browser) known.browser = candidate.browser;
  }
  auto& detected = *detection.detected;
  const auto seen_for = seconds_since(detected.first_seen, now);
  set_detected(core.shared, detected.call.app, detected.call.via, settings.start_after_seconds, seen_for);
  if (seen_for < settings.start_after_seconds) {
    publish_status(core);
    co_return;
  }
  if (signed_in) {
    auto starting = start_for(core, CallToRecord{detected.call, std::nullopt, detected.since});
    co_await std::move(starting);
    publish_status(core);
    co_return;
  }
  if (!detected.signin_notice_shown) {
    const auto body = fmt::format("A {} call is on, but Tessaril cannot record it until you sign in to Tessaril.",
                                  detect::call_app_name(detected.call.app));
    core.needs.notifier.show_notification("Call not recorded", body);
    set_notice(core.shared, app::NoticeKind::warn, body);
    detected.signin_notice_shown = true;
  }
  clear_starts_in(core.shared);
  publish_status(core);
}

}  // namespace

std::string settings_line(const app::Settings& settings, bool signed_in) {
  std::vector<std::string> watched;
  for (const auto& key : settings.watch) {
    const auto app = detect::call_app_from_key(key);
    watched.push_back(app ? std::string(watch_label(*app)) : key);
  }
  std::vector<std::string> exceptions;
  for (const auto& e : settings.exceptions) exceptions.push_back("\"" + e + "\"");
  return fmt::format("recorder settings: Record calls automatically {}; apps to watch: {}; exceptions: {}; {}",
                     settings.auto_record ? "on" : "off", watched.empty() ? "none" : join(watched, ", "),
                     exceptions.empty() ? "none" : join(exceptions, ", "), signed_in ? "signed in" : "not signed in");
}

std::string microphone_line(const detect::CallScan& scan) {
  if (scan.mic_programs.empty()) return "microphone: nothing is using it";
  std::vector<std::string> names;
  for (const auto& name : scan.mic_programs) {
    if (std::find(scan.sound_only.begin(), scan.sound_only.end(), name) != scan.sound_only.end())
      names.push_back(name + " (seen by its sound session; the sound server's microphone list does not name it)");
    else
      names.push_back(name);
  }
  return "microphone in use by: " + join(names, ", ");
}

std::string unrecorded_line(const detect::CallScan& scan, bool signed_in) {
  std::vector<std::string> parts;
  for (const auto app : scan.unwatched) {
    const auto who = app == CallApp::browser ? std::string("a browser has the microphone and no window names a meeting")
                                             : fmt::format("{} has the microphone", detect::call_app_name(app));
    parts.push_back(
        fmt::format("{}, but \"{}\" is not ticked in the apps to watch, so it is not recorded", who, watch_label(app)));
  }
  for (const auto app : scan.excepted)
    parts.push_back(fmt::format("{} is on, but an exception in Settings covers it, so it is not recorded", a_call(app)));
  if (!signed_in)
    for (const auto& call : scan.calls)
      parts.push_back(fmt::format("{} is on, but Tessaril is not signed in, so it is not recorded", a_call(call.app)));
  return join(parts, "; ");
}

asio::awaitable<void> tick(RecorderCore& core) {
  auto quiet = updates_while_quiet(core);
  co_await std::move(quiet);
  auto updating = update_now(core);
  co_await std::move(updating);

  const auto now = core.needs.clock.now();
  mirror_models(core);

  if (!core.session && core.sign_in.recheck_at && now >= *core.sign_in.recheck_at) {
    auto checking = check_sign_in(core);
    co_await std::move(checking);
    publish_status(core);
  }

  show_postponed_reports(core);

  const auto settings = app::settings::snapshot(core.shared.settings);
  const bool signed_in = core.shared.token.has_token();
  log_if_changed(core.published.last_settings_line, settings_line(settings, signed_in));

  const auto executor = co_await asio::this_coro::executor;
  keep_notetaker_question(core, settings, signed_in, executor);

  if (!settings.auto_record && !core.session) {
    const bool had = core.detection.detected || core.waiting.record || !core.detection.last_scan.calls.empty() ||
                     core.detection.held;
    core.waiting.record.reset();
    core.detection.detected.reset();
    core.detection.last_scan = detect::CallScan::empty(settings.watch);
    hold_call(core, std::nullopt);
    core.detection.followed = {};
    if (had) {
      reset_to_idle(core.shared);
      publish_status(core);
    }
    if (pass_wanted_while_off(core, settings)) {
      auto scanning = scan_and_note(core, settings);
      (void)co_await std::move(scanning);
    }
    co_return;
  }

  auto scanning = scan_and_note(core, settings);
  auto scan = co_await std::move(scanning);
  auto before = std::exchange(core.detection.last_scan, scan);

  log_if_changed(core.published.last_microphone_line, microphone_line(scan));
  log_if_changed(core.published.last_unrecorded_line, core.session ? std::string() : unrecorded_line(scan, signed_in),
                 false);
  core.shared.status.with([&](app::DesktopState& s) { s.calls = scan.calls; });

  if (core.session) {
    auto ending = end_rules(core, settings, scan, before);
    co_await std::move(ending);
  } else {
    auto starting = start_rules(core, settings, scan, before, signed_in);
    co_await std::move(starting);
  }
}

}  // namespace tessaril::recorder
