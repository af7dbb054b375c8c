#include "recorder/calls/notetaker.h"

#include "app/process_wide.h"

#include "recorder/state/publish.h"
#include "recorder/state/routines.h"
#include "runtime/log.h"
#include "runtime/spawn.h"
#include "runtime/time_text.h"
#include "service/api/endpoints.h"
#include "url/portal_origin.h"

#include <algorithm>
#include <variant>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;


bool is_ended(const std::vector<std::string>& ended, const std::string& session) {
  return std::find(ended.begin(), ended.end(), session) != ended.end();
}

// One question to the service; its answer comes back as a request.
asio::awaitable<void> ask_notetaker(net::NetContext net, std::string origin, std::string token, std::string app,
                                    std::string call_started, std::optional<std::string> meet_code,
                                    std::uint64_t question_id, runtime::Sender<RecorderRequest> requests) {
  auto client = api::new_client(net, origin, std::move(token));
  auto asking = api::notetaker_for_call(std::move(client), std::move(app), std::move(call_started), std::move(meet_code));
  auto answer = co_await std::move(asking);
  auto sending = requests.send(request::NotetakerAnswer{std::move(answer), question_id});
  (void)co_await std::move(sending);  // a closed channel drops it
}

// The call the question is about, with the start its record keeps.
std::optional<TrackedCall> question_target(RecorderCore& core) {
  if (core.waiting.record) {
    if (core.waiting.record->code != "notetaker_recording") return std::nullopt;
    const auto& followed = core.detection.followed.waiting;
    auto call = followed ? followed->tracked : track_call(core.waiting.record->call, core.detection.last_scan);
    call.since = core.waiting.record->since;
    return call;
  }
  if (const auto& held = core.detection.held) {
    TrackedCall call;
    call.app = held->app;
    if (held->tracked)
      call = *held->tracked;
    else if (held->call)
      call = track_call(*held->call, core.detection.last_scan);
    call.since = held->since;
    return call;
  }
  return std::nullopt;
}

}  // namespace

void watch_notetaker_for(std::optional<NotetakerQuestion>& watch, const std::optional<TrackedCall>& call, bool drop,
                         std::uint64_t fresh_number) {
  if (drop) {
    watch.reset();
    return;
  }
  if (!call) {
    if (watch && !watch->opened_by_start) watch.reset();
    return;
  }
  if (watch && same_call_key(watch->call, *call)) {
    watch->opened_by_start = false;
    return;
  }
  watch = NotetakerQuestion{*call, std::nullopt, std::nullopt, std::nullopt, fresh_number, false};
}

void watch_deferred_start(std::optional<NotetakerQuestion>& watch, const TrackedCall& call,
                          const std::string& session_id, const std::vector<std::string>& ended_sessions,
                          std::uint64_t fresh_number) {
  if (is_ended(ended_sessions, session_id)) return;
  if (!watch || !same_call_key(watch->call, call))
    watch = NotetakerQuestion{call, std::nullopt, std::nullopt, std::nullopt, fresh_number, true};
  if (watch->last_answer && watch->last_answer->session_id == session_id) return;
  watch->last_answer = api::NotetakerSeen{session_id, std::nullopt, std::nullopt};
  watch->last_asked.reset();
  watch->next_ask_at.reset();
  watch->question_id = fresh_number;
}

void keep_notetaker_question(RecorderCore& core, const app::Settings& settings, bool signed_in,
                             const boost::asio::any_io_executor& executor) {
  auto& watch = core.waiting.notetaker_question;
  const bool drop = core.session.has_value() || !signed_in;
  auto target = drop ? std::nullopt : question_target(core);
  // The question names when the call began: a record made without a time gets the first sight of it.
  if (target && target->since == runtime::WallTime{}) target->since = core.needs.clock.wall_now();
  watch_notetaker_for(watch, target, drop, core.needs.process.next_number());
  if (!core.session && apply_notetaker_answer(core)) publish_status(core);
  if (!watch || !core.needs.sessions) return;

  const auto now = core.needs.clock.now();
  const bool due = watch->last_asked ? now - *watch->last_asked >= notetaker_lost_answer
                                     : (!watch->next_ask_at || now >= *watch->next_ask_at);
  if (!due) return;
  auto token = app::stored_token(core.shared.token);
  if (!token) return;
  watch->last_asked = now;
  watch->question_id = core.needs.process.next_number();
  const auto& links = *core.needs.sessions;
  runtime::spawn(executor,
                 ask_notetaker(links.net, url::portal_origin(settings.app_origin), std::move(*token),
                               std::string(detect::call_app_key(watch->call.app)), timefmt::rfc3339_utc(watch->call.since),
                               watch->call.meet_code, watch->question_id, links.requests));
}

NotetakerPoll poll_notetaker(NotetakerQuestion& watch, std::uint64_t question_id,
                             const tl::expected<std::optional<api::NotetakerSeen>, api::ApiError>& answer,
                             const std::vector<std::string>& ended_sessions, runtime::MonoTime now) {
  if (question_id != watch.question_id || !watch.last_asked) return NotetakerPoll::dropped;
  watch.last_asked.reset();
  auto delay = std::chrono::duration_cast<std::chrono::seconds>(notetaker_ask_delay);
  bool answered = true;
  std::optional<api::NotetakerSeen> seen;
  if (answer) {
    if (*answer && !is_ended(ended_sessions, (*answer)->session_id)) seen = **answer;
  } else if (std::holds_alternative<api::SignedOut>(answer.error())) {
    // read as not seen
  } else if (const auto* refused = std::get_if<api::Refused>(&answer.error()); refused && refused->status == 404) {
    delay = notetaker_unknown_delay;
    log::get("recorder")->info("the server does not say whether this account's notetaker records the call; asking again in {} s",
                   delay.count());
  } else {
    answered = false;
    log::get("recorder")->debug("could not ask whether this account's notetaker records the call ({}); asking again in {} s",
                    api::describe_error(answer.error()), delay.count());
  }
  watch.next_ask_at = now + delay;
  if (!answered) return NotetakerPoll::applied;
  watch.last_answer = std::move(seen);
  return !watch.last_answer && watch.opened_by_start ? NotetakerPoll::remove_watch : NotetakerPoll::applied;
}

bool apply_notetaker_answer(RecorderCore& core) {
  std::optional<app::NotetakerInfo> next;
  if (!core.session) {
    const auto& ended = core.waiting.ended_notetaker_meetings;
    std::optional<std::string> confirmed;
    if (core.waiting.record && core.waiting.record->notetaker_session &&
        !is_ended(ended, *core.waiting.record->notetaker_session))
      confirmed = core.waiting.record->notetaker_session;
    std::optional<api::NotetakerSeen> answered;
    if (core.waiting.notetaker_question && core.waiting.notetaker_question->last_answer &&
        !is_ended(ended, core.waiting.notetaker_question->last_answer->session_id))
      answered = core.waiting.notetaker_question->last_answer;
    if (confirmed) {
      if (answered && answered->session_id == *confirmed)
        next = app::NotetakerInfo{answered->session_id, answered->since, answered->title};
      else
        next = app::NotetakerInfo{*confirmed, std::nullopt, std::nullopt};
    } else if (answered) {
      next = app::NotetakerInfo{answered->session_id, answered->since, answered->title};
    }
  }
  const auto before = core.shared.status.with([&](app::DesktopState& s) { return std::exchange(s.notetaker, next); });
  if (before && !next) log::get("recorder")->info("no notetaker of this account is shown recording the call any more");
  if (next && (!before || before->session != next->session))
    log::get("recorder")->info("this account's notetaker records the call as session {}; the floating bar is for it", next->session);
  return before != next;
}

void on_notetaker_answer(RecorderCore& core, request::NotetakerAnswer answer) {
  auto& watch = core.waiting.notetaker_question;
  if (!watch) return;
  const auto polled = poll_notetaker(*watch, answer.question_id, answer.answer, core.waiting.ended_notetaker_meetings,
                                     core.needs.clock.now());
  if (polled == NotetakerPoll::remove_watch) watch.reset();
  if (polled != NotetakerPoll::dropped && !core.session && apply_notetaker_answer(core)) publish_status(core);
}

void on_notetaker_session(RecorderCore& core, const request::NotetakerSession& confirmed) {
  auto& waiting = core.waiting.record;
  if (!waiting || waiting->number != confirmed.number || waiting->code != "notetaker_recording") return;
  waiting->notetaker_session = confirmed.session_id;
  if (core.session) return;
  move_bar_dismissal(core.needs.process, *waiting);
  core.routines.waiting_calls.show_waiting(core);
  publish_status(core);
}

void move_bar_dismissal(app::ProcessWide& process, const WaitingRecord& waiting) {
  if (!waiting.notetaker_session || !waiting.handover || waiting.handover->second != *waiting.notetaker_session) return;
  const auto& from = waiting.handover->first;
  const auto& to = *waiting.notetaker_session;
  process.bar_dismissal.with([&](app::BarDismissal& d) {
    if (auto* f = std::get_if<app::bar_dismissal::DismissedFor>(&d); f && f->meeting_id == from) f->meeting_id = to;
  });
}

void remember_ended_notetaker(std::vector<std::string>& ended, const std::string& session_id) {
  if (is_ended(ended, session_id)) return;
  ended.push_back(session_id);
  while (ended.size() > ended_notetaker_limit) ended.erase(ended.begin());
}

void reset_notetaker_question(std::optional<NotetakerQuestion>& watch, runtime::MonoTime now,
                              std::uint64_t fresh_number) {
  if (!watch) return;
  if (watch->opened_by_start) {
    watch.reset();
    return;
  }
  watch->last_answer.reset();
  watch->last_asked.reset();
  watch->next_ask_at = now + notetaker_ask_delay;
  watch->question_id = fresh_number;
}

asio::awaitable<void> ask_notetaker_after_call(net::NetContext net, std::string origin, std::string token,
                                               detect::CallApp app, std::string call_started,
                                               std::optional<std::string> meet_code, std::uint64_t sign_in_generation,
                                               std::uint64_t card, runtime::Sender<RecorderRequest> requests) {
  auto client = api::new_client(net, origin, std::move(token));
  auto asking = api::notetaker_for_call(std::move(client), std::string(detect::call_app_key(app)),
                                        std::move(call_started), std::move(meet_code));
  auto answer = co_await std::move(asking);
  if (!answer || !*answer) co_return;  // not seen, or no answer: nothing for the card
  auto sending = requests.send(request::NotetakerAnswerAfterCall{(*answer)->session_id, sign_in_generation, card});
  (void)co_await std::move(sending);  // a closed channel drops it
}

}  // namespace tessaril::recorder
