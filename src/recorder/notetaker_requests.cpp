#include "recorder/notetaker_requests.h"

#include "app/process_wide.h"
#include "app/settings.h"
#include "recorder/calls/call_tracking.h"
#include "recorder/session/companions.h"
#include "recorder/session/end_notice.h"
#include "recorder/handle_request.h"
#include "recorder/session/handover.h"
#include "recorder/calls/notetaker.h"
#include "recorder/state/publish.h"
#include "runtime/log.h"
#include "service/api/endpoints.h"
#include "url/portal_origin.h"

#include <boost/asio/this_coro.hpp>

namespace tessaril::recorder {

namespace asio = boost::asio;

namespace {

// The notetaker's meeting is over for this computer: its call (the waiting
// call, else the one the notetaker question is about) is left alone until it
// ends (with automatic recording on) and the watch asks afresh.
void after_notetaker_ended(RecorderCore& core, const std::string& session_id, bool auto_record) {
  remember_ended_notetaker(core.waiting.ended_notetaker_meetings, session_id);
  std::optional<std::pair<CallKey, runtime::WallTime>> to_hold;
  if (const auto& waiting = core.waiting.record) {
    to_hold.emplace(waiting->call, waiting->since);
  } else if (const auto& question = core.waiting.notetaker_question) {
    const auto& call = question->call;
    to_hold.emplace(CallKey{call.app, std::string(detect::call_app_name(call.app)), call.browser, call.meet_code},
                    call.since);
  }
  reset_notetaker_question(core.waiting.notetaker_question, core.needs.clock.now(), core.needs.process.next_number());
  if (to_hold && auto_record)
    hold_call(core, std::move(to_hold->first), to_hold->second);  // the waiting record goes with it
  else
    core.waiting.record.reset();
  core.detection.second_press.reset();
  core.routines.waiting_calls.show_waiting(core);
}

}  // namespace

asio::awaitable<void> end_notetaker(RecorderCore& core, request::EndNotetaker request) {
  const auto shown = core.shared.status.with([](const app::DesktopState& s) { return s.notetaker; });
  if (core.session || !shown || shown->session != request.session_id) {
    reply(request.reply, tl::unexpected(std::string(nothing_to_stop_text)));
    co_return;
  }
  if (!core.needs.sessions) {  // a build that cannot reach the service
    reply(request.reply, tl::unexpected(std::string(recording_unbuilt_text)));
    co_return;
  }
  auto token = app::stored_token(core.shared.token);
  if (!token) {
    reply(request.reply, tl::unexpected(api::describe_error(api::ApiError(api::SignedOut{}))));
    co_return;
  }
  const auto settings = app::settings::snapshot(core.shared.settings);
  const std::string origin = url::portal_origin(settings.app_origin);
  const std::string id = request.session_id;
  log::get("recorder")->info("Stop pressed on the notetaker's bar: ending its meeting {}", id);
  auto client = api::new_client(core.needs.sessions->net, origin, std::move(*token));
  auto ending = api::end_session(std::move(client), id);
  const auto ended = co_await std::move(ending);
  if (!ended) {
    const auto text = api::describe_error(ended.error());
    log::get("recorder")->warn("the notetaker's meeting {} was not ended: {}", id, text);
    reply(request.reply, tl::unexpected(notetaker_not_stopped_text + text));
    co_return;
  }

  after_notetaker_ended(core, id, settings.auto_record);
  show_notetaker_ended(core.shared, history_link(origin));
  focus_portal(core);
  if (auto watch = report_watch_context(core, id, true, core.needs.clock.now())) {
    auto executor = co_await asio::this_coro::executor;
    watchers_of(core).watch_report(executor, std::move(*watch));
  }
  publish_status(core);
  reply(request.reply, {});
}

void notetaker_after_call(RecorderCore& core, const request::NotetakerAnswerAfterCall& answer) {
  if (answer.generation != core.sign_in.generation->get()) return;  // signed in or out meanwhile
  core.routines.card.keep_notetaker_after_call(core, answer.card, answer.session_id);
}


asio::awaitable<void> NotetakerRequestsRoutine::notetaker_took_over(RecorderCore& core,
                                                         stream::stream_event::NotetakerTookOver event) {
  auto handing = hand_over(core, std::move(event));
  co_await std::move(handing);  // named: the co_await rule
}

asio::awaitable<void> NotetakerRequestsRoutine::notetaker_answer_after_call(RecorderCore& core,
                                                                 request::NotetakerAnswerAfterCall request) {
  notetaker_after_call(core, request);
  co_return;
}

asio::awaitable<void> NotetakerRequestsRoutine::end_notetaker(RecorderCore& core, request::EndNotetaker request) {
  auto ending = recorder::end_notetaker(core, std::move(request));
  co_await std::move(ending);  // named: the co_await rule
}

asio::awaitable<void> NotetakerRequestsRoutine::report_link_moved(RecorderCore& core,
                                                                  request::ReportLinkMoved request) {
  move_report_link(core, request);
  co_return;
}

}  // namespace tessaril::recorder
