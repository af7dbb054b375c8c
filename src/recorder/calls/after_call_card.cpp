#include "recorder/calls/after_call_card.h"

#include "app/settings.h"
#include "app/token_slot.h"
#include "detect/scan.h"
#include "recorder/calls/notetaker.h"
#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "runtime/time_text.h"
#include "url/portal_origin.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;

// A reset that keeps the last meeting: the given one when present, else the old one.
void reset_keeping_last(CardTrack& t, const std::optional<std::string>& meeting) {
  auto last = meeting ? meeting : t.last_meeting;
  t = CardTrack{};
  t.last_meeting = std::move(last);
}

bool call_is_on(const RecorderCore& core, const detect::CallScan& scan) {
  return core.session.has_value() || !scan.calls.empty() || !scan.mic_apps.empty() || !scan.seen_keys.empty();
}

// The notetaker's meetings the recorder knows now, in order.
std::vector<std::string> notetaker_ids(const RecorderCore& core) {
  std::vector<std::string> ids;
  if (core.waiting.record && core.waiting.record->notetaker_session) ids.push_back(*core.waiting.record->notetaker_session);
  if (core.waiting.notetaker_question && core.waiting.notetaker_question->last_answer)
    ids.push_back(core.waiting.notetaker_question->last_answer->session_id);
  return ids;
}

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The card's snapshot on the blocking pool; a snapshot that fails lists nothing.
asio::awaitable<std::vector<WorkWindow>> snapshot(RecorderCore& core, std::vector<WorkWindow> head,
                                                  std::vector<detect::CallApp> apps) {
  auto& windows = companion_windows_of(core);
  auto listing = [&windows, head = std::move(head), apps = std::move(apps)]() mutable {
    try {
      return windows.card_snapshot(std::move(head), std::move(apps));
    } catch (...) {
      return std::vector<WorkWindow>{};
    }
  };
  auto running = runtime::run_blocking(core.needs.blocking, std::move(listing));
  co_return co_await std::move(running);
}

}  // namespace

TrackStep track_call(CardTrack& t, bool resume_work, bool call_on, runtime::MonoTime now,
                     const std::function<std::uint64_t()>& next_key) {
  TrackStep step;
  if (!resume_work) {
    const bool out = t.offered_at.has_value();
    t = CardTrack{};
    step.action = out ? CardAction::put_away : CardAction::none;
  } else if (!t.offered_at) {
    if (!t.call_since && call_on) {
      const bool was_on = t.was_on;
      t.call_since = now;
      t.call_key = next_key();
      t.carry_known = was_on;
      step.action = CardAction::snapshot;
    } else if (t.call_since && call_on) {
      t.gone_since.reset();
    } else if (t.call_since) {
      if (!t.gone_since) t.gone_since = now;
      if (now - *t.gone_since >= card_gone_after) {
        auto before = std::move(t.before);
        const bool long_enough = now - *t.call_since >= card_call_at_least;
        const auto meeting = t.meeting;
        const bool was_on = t.was_on;
        reset_keeping_last(t, meeting);
        t.was_on = was_on;
        if (before && long_enough && !before->empty()) {
          t.meeting = meeting;
          t.offered_at = now;
          step.action = CardAction::offer;
          step.offered = std::move(*before);
        }
      }
    }
  } else if (call_on) {
    reset_keeping_last(t, t.meeting);
    t.call_since = now;
    t.call_key = next_key();
    t.carry_known = true;
    step.action = CardAction::carry_over;
  } else if (now - *t.offered_at >= card_put_away_after) {
    reset_keeping_last(t, std::nullopt);
    step.action = CardAction::put_away;
  }
  t.was_on = resume_work;
  return step;
}

void keep_before(CardTrack& track, std::vector<WorkWindow> windows) {
  if (track.call_since && !track.offered_at) track.before = std::move(windows);
}

void AfterCallCardRoutine::reset_card(RecorderCore& core) {
  track_ = CardTrack{};
  companion_windows_of(core).put_away_card();
}

asio::awaitable<void> AfterCallCardRoutine::open_card(RecorderCore& core, const app::Settings& settings,
                                                      const detect::CallScan& scan) {
  auto& t = track_;
  const auto now = core.needs.clock.now();
  auto step = track_call(t, settings.resume_work, call_is_on(core, scan), now, [this] {
    return call_keys_.fetch_add(1, std::memory_order_relaxed);
  });

  // The meetings known now: this computer's session, then the notetaker's.
  const std::optional<std::string> own = core.session ? std::optional<std::string>(core.session->id) : std::nullopt;
  const auto notetaker = notetaker_ids(core);
  if (step.action == CardAction::snapshot || step.action == CardAction::carry_over) {
    t.known_meetings.clear();
    if (t.carry_known) {
      if (t.last_meeting) t.known_meetings.push_back(*t.last_meeting);
      t.known_meetings.insert(t.known_meetings.end(), notetaker.begin(), notetaker.end());
    }
  }
  if (t.call_since && !t.offered_at) {
    if (own) {
      t.meeting = own;
    } else {
      for (const auto& id : notetaker)
        if (!contains(t.known_meetings, id)) {
          t.meeting = id;
          break;
        }
    }
  }

  auto& windows = companion_windows_of(core);
  switch (step.action) {
    case CardAction::none:
      break;
    case CardAction::snapshot: {
      auto listing = snapshot(core, {}, detect::scan_apps(scan));
      keep_before(t, co_await std::move(listing));
      break;
    }
    case CardAction::offer:
      windows.offer_card(CardOffer{std::move(step.offered), t.meeting, url::portal_origin(settings.app_origin),
                                   app::stored_token(core.shared.token)});
      break;
    case CardAction::put_away:
      windows.put_away_card();
      break;
    case CardAction::carry_over: {
      auto listing = snapshot(core, windows.card_windows_left(), detect::scan_apps(scan));
      auto joined = co_await std::move(listing);
      windows.put_away_card();
      keep_before(t, std::move(joined));
      break;
    }
  }
  auto executor = co_await asio::this_coro::executor;
  ask_notetaker(core, scan, now, executor);
}

runtime::WallTime call_started(runtime::WallTime wall, runtime::MonoTime::duration since) {
  const auto span = std::chrono::duration_cast<runtime::WallTime::duration>(since);
  return span >= runtime::WallTime::duration::zero() && wall.time_since_epoch() >= span ? wall - span : wall;
}

void AfterCallCardRoutine::ask_notetaker(RecorderCore& core, const detect::CallScan& scan, runtime::MonoTime now,
                                         const boost::asio::any_io_executor& executor) {
  auto& t = track_;
  if (!t.call_since || t.offered_at || t.meeting || t.gone_since || !t.before || t.before->empty()) return;
  if (now - *t.call_since < card_question_after) return;
  if (t.asked_at && now - *t.asked_at < card_question_every) return;
  const auto apps = detect::scan_apps(scan);
  if (apps.empty()) return;
  const auto app = apps.front();
  std::optional<std::string> meet_code;
  for (const auto& call : scan.calls)
    if (call.app == app) {
      meet_code = call.meet_code;
      break;
    }
  const auto started = call_started(core.needs.clock.wall_now(), now - *t.call_since);
  auto token = app::stored_token(core.shared.token);
  if (!token) return;
  t.asked_at = now;
  if (!core.needs.sessions) return;  // a build that does not talk to the service asks nothing
  const auto& links = *core.needs.sessions;
  const auto settings = app::settings::snapshot(core.shared.settings);
  runtime::spawn(executor,
                 ask_notetaker_after_call(links.net, url::portal_origin(settings.app_origin), std::move(*token), app,
                                          timefmt::rfc3339_utc(started), std::move(meet_code),
                                          core.sign_in.generation->get(), t.call_key, links.requests));
}

void AfterCallCardRoutine::keep_notetaker_after_call(RecorderCore&, std::uint64_t card, const std::string& session_id) {
  auto& t = track_;
  if (!t.call_since || t.offered_at || t.call_key != card) return;
  if (contains(t.known_meetings, session_id)) return;
  t.meeting = session_id;
}

}  // namespace tessaril::recorder
