#include "recorder/session/handover.h"

#include "app/process_wide.h"
#include "app/settings.h"
#include "platform/shell.h"
#include "recorder/calls/call_status.h"
#include "recorder/calls/call_tracking.h"
#include "recorder/session/end_notice.h"
#include "recorder/session/local_engine.h"
#include "recorder/state/publish.h"
#include "recorder/state/routines.h"
#include "recorder/session/session_stop.h"
#include "recorder/session/side_tasks.h"
#include "recorder/session/start_request.h"
#include "runtime/log.h"
#include "runtime/spawn.h"
#include "service/api/api.h"
#include "url/portal_origin.h"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <variant>

namespace tessaril::recorder {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds live_stop_delay{10};


asio::awaitable<void> raise_after(runtime::Clock* clock, std::shared_ptr<runtime::Watch<bool>> stop) {
  co_await runtime::sleep_for(*clock, live_stop_delay);
  stop->set(true);
}

// GET {origin}/v1/meeting-sessions/{id}: a 2xx answer says the meeting is this account's.
asio::awaitable<tl::expected<std::string, api::ApiError>> ask_meeting(api::Api api, std::string session_id) {
  auto r = api::request("GET", api.origin + "/v1/meeting-sessions/" + session_id);
  if (!api::is_valid_id(session_id)) r.failure = api::not_a_meeting_id;
  auto sending = api::send(std::move(api), std::move(r));
  co_return co_await std::move(sending);  // named: the co_await rule
}

}  // namespace

ReportLink report_link(std::string_view origin, const std::string& session_id,
                       const std::optional<std::string>& notetaker_session, bool had_call, bool auto_record, bool kept) {
  ReportLink link;
  link.notetaker_session = api::valid_id_text(notetaker_session);
  const auto post_meeting = kept ? api::report_path(session_id) : std::nullopt;
  if (post_meeting) {
    while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
    link.url = std::string(origin) + *post_meeting;
  } else {
    link.url = history_link(origin);
  }
  link.wait_again = had_call && auto_record;
  link.kept = kept;
  return link;
}

WaitingRecord notetaker_waiting_record(CallKey call, runtime::MonoTime next_ask, std::uint64_t number) {
  WaitingRecord record;
  record.call = std::move(call);
  record.code = "notetaker_recording";
  record.message = std::string(waiting_message(record.code));
  record.retry_at = next_ask;
  record.number = number;
  return record;
}

WaitingRecord with_handover_pair(WaitingRecord record, std::optional<std::pair<std::string, std::string>> pair) {
  record.handover = std::move(pair);
  return record;
}

void enter_waiting(RecorderCore& core, WaitingRecord record) {
  const auto previous = core.detection.held ? std::optional(core.detection.held->app) : std::nullopt;
  core.detection.held.reset();
  core.waiting.record = std::move(record);
  (void)save_held_app(core.shared, previous, std::nullopt);  // false: nothing was held
}

void show_handover(app::AppState& shared, std::string link, std::string text) {
  shared.status.with([&](app::DesktopState& s) {
    clear_recording_view(s);
    s.ends_in.reset();
    s.last_report_url = std::move(link);
    s.notice = app::Notice{app::NoticeKind::info, std::move(text), true};
  });
}

void raise_stop_signal_later(const asio::any_io_executor& executor, runtime::Clock& clock, runtime::Watch<bool> stop) {
  runtime::spawn(executor, raise_after(&clock, std::make_shared<runtime::Watch<bool>>(std::move(stop))));
}

asio::awaitable<void> notetaker_meeting_check(MeetingCheck check) {
  const std::string id = check.notetaker_session;
  auto client = api::new_client(check.net, check.origin, check.token);
  const std::string origin = client.origin;
  auto asking = ask_meeting(std::move(client), id);
  auto answer = co_await std::move(asking);
  std::optional<std::string> follow;
  if (answer) {
    auto moving = check.requests.send(request::ReportLinkMoved{check.old_link, origin + "/post-meeting/" + id});
    (void)co_await std::move(moving);  // a closed channel drops it
    if (check.waiting_number) {
      auto confirming = check.requests.send(request::NotetakerSession{id, *check.waiting_number});
      (void)co_await std::move(confirming);
    }
    follow = id;
  } else if (const auto* refused = std::get_if<api::Refused>(&answer.error());
             refused && (refused->status == 403 || refused->status == 404)) {
    log::get("recorder")->info("the notetaker's meeting {} is not this account's; the link stays where it was", id);
    follow = check.kept_session;
  } else {
    log::get("recorder")->info("could not ask whose the notetaker's meeting {} is ({}); the link stays where it was", id,
                   api::describe_error(answer.error()));
    follow = check.kept_session;
  }
  if (!check.watch || !follow || !check.watchers) co_return;
  check.watch->session_id = std::move(*follow);
  if (check.net.clock) check.watch->ended = check.net.clock->now();
  auto executor = co_await asio::this_coro::executor;
  check.watchers->watch_report(executor, std::move(*check.watch));
}

asio::awaitable<void> hand_over(RecorderCore& core, stream::stream_event::NotetakerTookOver event) {
  if (!core.session) co_return;
  auto& clock = core.needs.clock;
  auto executor = co_await asio::this_coro::executor;
  RecordingSession session = std::move(*core.session);
  core.session.reset();
  clear_stop_arm(core);
  const std::string id = session.id;
  // The socket's text goes into the log only as a checked id: a line break in it would forge lines.
  const auto next_session = api::valid_id_text(event.session_id);
  log::get("recorder")->info("the notetaker took over the call from session {}{}", id,
                 next_session ? fmt::format("; it goes on as session {}", *next_session) : std::string());

  // Every part goes on its own: the recorder does not wait for devices or threads.
  {
    auto engine = session.engine ? std::move(session.engine->engine) : nullptr;
    session.engine.reset();
    stop_capture_async(core.needs.blocking, std::move(engine), std::exchange(session.pump, std::nullopt));
  }
  session.stream_stop.set(true);
  session.blocks = {};
  if (session.stream_task) session.stream_task.abort();
  if (session.events_task) session.events_task.abort();
  if (session.slides_stop) session.slides_stop->set(true);
  if (session.local_engine) {
    if (session.inputs) (void)session.inputs->take();  // the pump's copy of the engine's inputs
    stop_local_engine_async(core, std::move(session.local_engine));
  }
  if (session.live_stop) raise_stop_signal_later(executor, clock, std::move(*session.live_stop));
  session.live_stop.reset();

  if (app::local_state::snapshot(core.shared.local_state).active_call)
    app::local_state::change_and_save(core.shared.local_state, [](app::LocalState& s) { s.active_call.reset(); });

  const auto settings = app::settings::snapshot(core.shared.settings);
  const std::string origin = url::portal_origin(settings.app_origin);
  const auto link = report_link(origin, id, event.session_id, session.call.has_value(), settings.auto_record, event.kept);

  core.detection.detected.reset();
  if (session.call && link.wait_again) {
    auto record = notetaker_waiting_record(*session.call, clock.now() + handover_ask_delay,
                                           core.needs.process.next_number());
    record.since = session.call_started;
    if (link.notetaker_session) record = with_handover_pair(std::move(record), std::pair(id, *link.notetaker_session));
    enter_waiting(core, std::move(record));
  } else {
    hold_call(core, std::nullopt);
  }

  core.routines.waiting_calls.show_waiting(core);
  show_handover(core.shared, link.url, event.message);
  focus_portal(core);

  // The meeting goes on with the notetaker, so its end is not confirmed here.
  auto watch = report_watch_context(core, std::string(), false, clock.now());
  const auto kept_id = link.kept ? std::optional(id) : std::nullopt;
  auto token = app::stored_token(core.shared.token);
  if (link.notetaker_session && token && core.needs.sessions) {
    MeetingCheck check{core.waiting.record ? std::optional(core.waiting.record->number) : std::nullopt,
                       core.needs.sessions->net,
                       origin,
                       std::move(*token),
                       *link.notetaker_session,
                       link.url,
                       kept_id,
                       std::move(watch),
                       &watchers_of(core),
                       core.needs.sessions->requests};
    runtime::spawn(executor, notetaker_meeting_check(std::move(check)));
  } else if (watch && kept_id) {
    watch->session_id = *kept_id;
    watchers_of(core).watch_report(executor, std::move(*watch));
  }

  log::get("recorder")->info("session {} recorded for {} before the hand-off{}", id, duration_since_text(clock, session.started),
                 link.kept ? "" : "; under a minute, so the server did not keep it");
  publish_status(core);
  (void)announce_update(core);  // false: nothing to announce this time
  if (core.quit_asked) core.needs.shell.exit(0);
}

void move_report_link(RecorderCore& core, const request::ReportLinkMoved& moved) {
  const bool moved_here = core.shared.status.with([&](app::DesktopState& s) {
    if (s.last_report_url != moved.old_link) return false;
    s.last_report_url = moved.new_link;
    return true;
  });
  if (moved_here) publish_status(core);
}

}  // namespace tessaril::recorder
