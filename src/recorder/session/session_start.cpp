// The session start: the checks, the request to the service and what each
// answer does, the audio before and after it, and everything a session that
// opened needs (stream, transcript, session record, status, notification).
#include "recorder/session/session.h"

#include "app/app_state.h"
#include "app/process_wide.h"
#include "app/settings.h"
#include "recorder/calls/active_call.h"
#include "recorder/calls/call_status.h"
#include "recorder/session/companions.h"
#include "recorder/session/handover.h"
#include "recorder/session/lobby_hold.h"
#include "recorder/session/local_engine.h"
#include "recorder/session/microphone.h"
#include "recorder/calls/notetaker.h"
#include "recorder/session/pending_ends.h"
#include "recorder/state/publish.h"
#include "recorder/session/side_tasks.h"
#include "recorder/state/sign_in_reset.h"
#include "recorder/session/start_request.h"
#include "recorder/state/status_setters.h"
#include "runtime/log.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "runtime/task.h"
#include "runtime/time_text.h"
#include "service/api/endpoints.h"
#include "stream/live.h"
#include "url/portal_origin.h"
#include "runtime/json.h"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <utility>

namespace tessaril::recorder {

namespace asio = boost::asio;

namespace {

// Everything a start gathers before and for its request.
struct AudioParts {
  std::optional<StartCapture> capture;
  std::shared_ptr<audio::SampleRings> rings = std::make_shared<audio::SampleRings>();
  std::shared_ptr<audio::LocalInputsSlot> inputs = std::make_shared<audio::LocalInputsSlot>();
  runtime::Sender<audio::AudioBlock> block_sender;
  runtime::Receiver<audio::AudioBlock> block_receiver;
  stream::AudioBacklog backlog;
};

struct StartContext {
  StartOrigin origin = StartOrigin::record_press;
  bool manual = false;
  std::optional<CallToRecord> call;
  bool waiting = false;                    // a detected call that already waits (a re-ask)
  std::optional<std::string> waiting_code;
  app::Settings settings;
  std::string token;
  std::string portal;  // the portal origin
  StartBody body;
};

std::optional<detect::CallApp> app_of(const std::optional<CallToRecord>& call) {
  return call ? std::optional(call->call.app) : std::nullopt;
}
std::optional<TrackedCall> tracked(const std::optional<CallToRecord>& call) {
  return call ? std::optional(tracked_call(*call)) : std::nullopt;
}

void enter_starting(app::AppState& shared, const std::string& title, std::optional<detect::CallApp> app) {
  shared.status.with([&](app::DesktopState& s) {
    s.phase = app::RecorderPhase::starting;
    s.title = title;
    s.app = app;
    s.starts_in.reset();
    s.notice.reset();
    s.waiting.reset();
    s.notetaker.reset();
    s.live_remaining.reset();
    s.live = app::LiveState::off;
    s.live_local = false;
  });
}

// Closes a capture: the engine first (no new samples), then the pump's thread.
asio::awaitable<void> close_capture(RecorderCore& core, StartCapture capture) {
  auto closing = recorder::close_capture(core, std::move(capture.engine.engine), std::move(capture.pump));
  co_await std::move(closing);
}

// Opens the microphone and the call audio on the call's route and starts the pump.
asio::awaitable<runtime::Result<StartCapture>> open_capture(RecorderCore& core, AudioParts& parts,
                                                            const std::string& choice,
                                                            std::optional<detect::CallApp> app) {
  auto reading = read_route(core, choice, app);
  auto route = co_await std::move(reading);
  auto opening = open_microphone(core, std::move(route), parts.rings, choice, app);
  auto opened = co_await std::move(opening);
  if (!opened) co_return tl::unexpected(std::move(opened.error()));
  auto pump = start_pump(core, parts.rings, parts.inputs, parts.block_sender);
  if (!pump) {
    auto closing = recorder::close_capture(core, std::move(opened->engine), std::nullopt);
    co_await std::move(closing);
    co_return tl::unexpected(std::move(pump.error()));
  }
  co_return StartCapture{SessionEngine{std::move(opened->engine), std::move(opened->route)}, std::move(*pump),
                         opened->fell_back};
}

// A. The audio held for this call is taken over, or fresh parts are made.
asio::awaitable<AudioParts> take_audio(RecorderCore& core) {
  AudioParts parts;
  if (core.waiting.record && core.waiting.record->lobby) {
    auto lobby = std::move(core.waiting.record->lobby);
    if (auto* hold = lobby->hold()) {
      // A hold that is gone or slow to end gives nothing back: the start opens its own audio below.
      auto releasing = release_hold(hold->blocks);
      (void)co_await std::move(releasing);
      (void)co_await hold->task.wait_for(core.needs.clock, std::chrono::seconds(10));
      if (hold->result && *hold->result) {
        auto held = std::move(**hold->result);
        while (auto block = held.blocks.try_receive()) stream::backlog_push(held.backlog, std::move(*block), lobby_backlog_cap);
        parts.capture = std::exchange(hold->capture, std::nullopt);
        parts.rings = std::move(hold->rings);
        parts.inputs = std::move(hold->inputs);
        parts.block_sender = std::move(hold->blocks);
        parts.block_receiver = std::move(held.blocks);
        parts.backlog = std::move(held.backlog);
        co_return parts;
      }
    }
    // A hold that ended without its result is let go; its capture closes on the blocking pool.
  }
  auto ex = co_await asio::this_coro::executor;
  auto [sender, receiver] = runtime::make_channel<audio::AudioBlock>(ex, audio::block_channel_capacity);
  parts.block_sender = std::move(sender);
  parts.block_receiver = std::move(receiver);
  co_return parts;
}

// B. After an answer that opened no session: keep listening while the
// notetaker gets in, or let the capture go.
asio::awaitable<void> after_no_session(RecorderCore& core, AudioParts parts) {
  const auto settings = app::settings::snapshot(core.shared.settings);
  auto& waiting = core.waiting.record;
  if (settings.lobby_audio && waiting && waiting->code == "notetaker_joining" && !waiting->lobby && parts.capture) {
    if (parts.backlog.empty())
      log::get("recorder")->info("the call is listened to while the notetaker gets in; what is said is held for this computer");
    while (parts.backlog.size() > lobby_backlog_cap) parts.backlog.pop_front();
    auto hold = std::make_unique<LobbyHold>(core.needs.blocking);
    hold->result = std::make_shared<std::optional<HeldAudio>>();
    auto task = [](stream::AudioBacklog backlog, runtime::Receiver<audio::AudioBlock> blocks,
                   std::shared_ptr<std::optional<HeldAudio>> out) -> asio::awaitable<void> {
      auto holding = hold_audio_blocks(std::move(backlog), lobby_backlog_cap, std::move(blocks));
      *out = co_await std::move(holding);
    };
    auto ex = co_await asio::this_coro::executor;
    hold->task = runtime::spawn_with_handle(ex, task(std::move(parts.backlog), std::move(parts.block_receiver), hold->result));
    hold->capture = std::move(*parts.capture);
    hold->rings = std::move(parts.rings);
    hold->inputs = std::move(parts.inputs);
    hold->blocks = std::move(parts.block_sender);
    waiting->lobby = std::move(hold);
    core.routines.waiting_calls.show_waiting(core);
    co_return;
  }
  if (parts.capture) {
    parts.block_sender = {};
    parts.block_receiver = {};
    auto closing = close_capture(core, std::move(*parts.capture));
    co_await std::move(closing);
  }
}

// Signs out after the service refused the token it was given.
void sign_out_refused(RecorderCore& core, const std::string& token) {
  if (!core.needs.sign_in.clear_token_if(token)) return;
  reset_for_sign_in(*core.sign_in.generation, core.reports.postponed);
  mark_signed_out(core.shared);
}

// D. The capture did not open after the service opened the session: the
// unused meeting is ended again (or kept for later when the service cannot
// take it now), and the start fails.
asio::awaitable<std::string> roll_back(RecorderCore& core, const StartContext& ctx, const std::string& session_id,
                                       std::string error) {
  auto client = api::new_client(core.needs.sessions->net, ctx.portal, ctx.token);
  auto ending = api::end_session(std::move(client), session_id);
  const auto ended = co_await std::move(ending);
  if (ended) {
    log::get("recorder")->info("meeting {} ended unused", session_id);
  } else {
    const auto* refused = std::get_if<api::Refused>(&ended.error());
    const bool later = std::holds_alternative<api::Unreachable>(ended.error()) ||
                       (refused && refusal_is_passing(refused->status));
    if (later) {
      log::get("recorder")->warn("meeting {} not marked ended: {}; trying again in the background", session_id,
                     api::describe_error(ended.error()));
      app::local_state::add_pending_end(core.shared.local_state, session_id, ctx.portal, core.needs.clock);
    } else {
      log::get("recorder")->warn("meeting {} not marked ended: {}", session_id, api::describe_error(ended.error()));
    }
  }
  co_return could_not_record(core, std::move(error), ctx.manual, ctx.call);
}

// C. The service opened the session.
asio::awaitable<std::optional<std::string>> open_session(RecorderCore& core, StartContext ctx, AudioParts parts,
                                                         api::LiveStart start) {
  auto& clock = core.needs.clock;
  const auto& links = *core.needs.sessions;
  if (!parts.backlog.empty())
    log::get("recorder")->info("{} s heard while the notetaker tried to get in go first", parts.backlog.size() / 4);
  const bool held_audio = !parts.backlog.empty();

  if (!parts.capture) {
    auto opening = open_capture(core, parts, ctx.settings.microphone, app_of(ctx.call));
    auto opened = co_await std::move(opening);
    if (!opened) {
      auto rolling = roll_back(core, ctx, start.session_id, std::move(opened.error()));
      co_return co_await std::move(rolling);
    }
    parts.capture = std::move(*opened);
  }

  // The call records that led here are done with.
  const auto previous_held = core.detection.held ? std::optional(core.detection.held->app) : std::nullopt;
  core.detection.held.reset();
  core.waiting.record.reset();
  save_held_app(core.shared, previous_held, std::nullopt);
  core.detection.detected.reset();
  core.waiting.notetaker_question.reset();

  if (!ctx.manual) {
    enter_starting(core.shared, ctx.body.title, ctx.body.app);
    publish_status(core);
  }
  focus_portal(core);

  // The transcript written on this computer when it can be; else the service's.
  auto local_starting = start_local_engine(core, ctx.settings, ctx.portal, ctx.token);
  auto local = co_await std::move(local_starting);
  const bool local_engine = local.has_value();
  const bool live = ctx.settings.live_transcript && !local_engine;

  const std::string ws = socket_origin(ctx.portal);
  auto address = stream::audio_socket_address(ws, start.session_id, ctx.settings.language, live);
  // read_live_start checked the id, so the address is always there.
  auto [event_sender, event_receiver] = runtime::make_unbounded_channel<stream::StreamEvent>();
  runtime::Watch<bool> stream_stop(false);
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  stream::StreamTask task{*address, ctx.token, std::move(parts.backlog), std::move(parts.block_receiver),
                          std::move(event_sender), stream_stop.subscribe(), sent};
  auto ex = co_await asio::this_coro::executor;
  auto stream_task = runtime::spawn_with_handle(
      ex, stream::run(std::move(task), stream::StreamDeps{&clock, links.audio_socket}));
  auto events_task = runtime::spawn_with_handle(
      ex, forward_stream_events(start.session_id, std::move(event_receiver), links.requests));
  if (local) {
    runtime::spawn(ex, forward_transcript(start.session_id, std::move(local->lines), links.requests));
    parts.inputs->fill(std::move(local->inputs));
  }

  // The transcript: kept across sessions of one call. Here a browser named on
  // one side only counts as another browser.
  const auto& last = core.detection.last_started_call;
  const bool same_call =
      ctx.call && last && same_call_key(*last, ctx.call->call) && last->browser == ctx.call->call.browser;
  const bool transcript_reset = align_transcript(core, start.session_id, same_call);
  core.detection.last_started_call = ctx.call ? std::optional(ctx.call->call) : std::nullopt;

  std::optional<runtime::Watch<bool>> live_stop;
  if (live) {
    live_stop.emplace(false);
    auto [line_sender, line_receiver] = runtime::make_unbounded_channel<live::LiveEvent>();
    live::LiveTask live_task{*stream::live_socket_address(ws, start.session_id),
                             ctx.token,
                             api::new_client(links.net, ctx.portal, ctx.token),
                             start.session_id,
                             std::move(line_sender),
                             live_stop->subscribe()};
    runtime::spawn(ex, live::run(std::move(live_task), live::LiveDeps{&clock, links.live_socket}));
    runtime::spawn(ex, forward_transcript(start.session_id, std::move(line_receiver), links.requests));
  }

  // The slides watcher, for a Zoom or Google Meet call.
  std::optional<runtime::Watch<bool>> slides_stop;
  std::shared_ptr<std::atomic<bool>> slides_cue;
  runtime::TaskHandle slides_task;
  if (ctx.call && watches_slides(ctx.call->call.app)) {
    slides_stop.emplace(false);
    slides_cue = std::make_shared<std::atomic<bool>>(false);
    SlidesStart slides{api::new_client(links.net, ctx.portal, ctx.token),
                       start.session_id,
                       ctx.call->call.meet_code,
                       ctx.call->call.app,
                       slides_stop->subscribe(),
                       slides_cue,
                       [&shared = core.shared, id = start.session_id] { return watched_recording(shared, id); }};
    slides_task = watchers_of(core).watch_slides(ex, std::move(slides));
  }

  RecordingSession session;
  session.id = start.session_id;
  session.slides_stop = std::move(slides_stop);
  session.slides_task = std::move(slides_task);
  session.slides_cue = std::move(slides_cue);
  session.call = ctx.call ? std::optional(ctx.call->call) : std::nullopt;
  session.route_app = app_of(ctx.call);
  session.microphone_choice = ctx.settings.microphone;
  session.microphone_fallback = parts.capture->fell_back;
  const auto& opened = parts.capture->engine.engine;
  std::optional<std::string> mic_in_use = opened ? opened->microphone() : std::nullopt;
  session.engine = std::move(parts.capture->engine);
  session.pump = std::move(parts.capture->pump);
  session.levels = parts.rings;
  session.inputs = parts.inputs;
  session.blocks = std::move(parts.block_sender);
  session.stream_stop = std::move(stream_stop);
  session.stream_task = std::move(stream_task);
  session.frames_sent = sent;
  session.events_task = std::move(events_task);
  session.stream_token = ctx.token;
  session.live_stop = std::move(live_stop);
  if (local) session.local_engine = std::move(local->engine);
  session.lobby_audio_first = held_audio;
  session.started = session.last_heard = session.last_route_check = session.active_call_saved_at = clock.now();
  session.call_started = ctx.body.call_started;
  core.session = std::move(session);

  auto running = running_of(*core.session, ctx.body.call_started);
  app::local_state::set_active_call(core.shared.local_state, core.shared.settings, &running, true, clock);
  core.session->active_call_saved_at = running.active_call_saved_at;

  const std::int64_t started_ms = timefmt::unix_ms(clock.wall_now());
  core.shared.status.with([&](app::DesktopState& s) {
    s.phase = app::RecorderPhase::recording;
    s.session_id = start.session_id;
    s.started_at = started_ms;
    s.stream = app::StreamState::connecting;
    if (transcript_reset) s.lines.clear();
    s.after_call = false;
    s.live = live ? app::LiveState::waiting : (local_engine ? app::LiveState::on : app::LiveState::off);
    s.live_remaining.reset();
    s.live_local = local_engine;
    s.paused = false;
    s.muted = false;
    s.levels = app::Levels{};
    s.mic = mic_in_use;
    s.ends_in.reset();
    s.waiting.reset();
    s.last_report_url.reset();
    if (start.reused)
      s.notice = app::Notice{app::NoticeKind::info, joined_running_text, false};
    else
      s.notice.reset();
  });

  const bool carried_on = ctx.body.continues == start.session_id;
  log::get("recorder")->info("recording started: session {}, status {}{}{}", start.session_id, start.status,
                 carried_on ? ", carrying on after a restart" : "",
                 ctx.body.force ? ", alongside the notetaker as asked" : "");

  if (!carried_on && !was_announced(core.reports.notified_sessions, start.session_id) &&
      ctx.settings.notify_recording_started) {
    if (auto body = start_notification_body(ctx.origin, ctx.waiting_code)) {
      core.needs.notifier.show_notification(start_notification_title, std::string(*body));
      remember_announced(core.reports.notified_sessions, start.session_id);
    }
  }
  publish_status(core);
  co_return std::nullopt;
}

}  // namespace

app::local_state::RunningSession running_of(const RecordingSession& session, runtime::WallTime call_started) {
  app::local_state::RunningSession running{session.id, std::nullopt, session.active_call_saved_at};
  if (session.call)
    running.call = app::local_state::RecordedCall{std::string(detect::call_app_key(session.call->app)),
                                                  session.call->meet_code, session.call->browser, call_started};
  return running;
}

TrackedCall tracked_call(const CallToRecord& call) {
  TrackedCall tracked;
  tracked.app = call.call.app;
  tracked.meet_code = call.call.meet_code;
  tracked.browser = call.call.browser;
  tracked.since = call.call_started;
  return tracked;
}

std::optional<CallToRecord> call_for_hand_start(const RecorderCore& core) {
  if (const auto& waiting = core.waiting.record) return CallToRecord{waiting->call, std::nullopt, waiting->since};
  // Otherwise the latest pass decides: a record the tick keeps counts only
  // for the call that pass found first, and keeps the start it was made with.
  const auto& calls = core.detection.last_scan.calls;
  if (calls.empty()) return std::nullopt;
  const auto& first = calls.front();
  if (const auto& detected = core.detection.detected; detected && detected->call.app == first.app)
    return CallToRecord{detected->call, std::nullopt, detected->since};
  if (const auto& held = core.detection.held; held && held->app == first.app)
    return CallToRecord{held->call ? *held->call : first, std::nullopt, held->since};
  return CallToRecord{first, std::nullopt, core.needs.clock.wall_now()};
}

asio::awaitable<std::optional<std::string>> SessionRoutines::start_session(RecorderCore& core,
                                                                           std::optional<CallToRecord> call,
                                                                           std::optional<std::string> hand_title,
                                                                           StartOrigin origin) {
  auto& clock = core.needs.clock;
  if (core.session) co_return std::string(busy_text);
  if (core.updates.install_started) co_return std::string(updating_text);
  StartContext ctx;
  ctx.settings = app::settings::snapshot(core.shared.settings);
  const auto token = app::stored_token(core.shared.token);
  if (!token) co_return api::describe_error(api::SignedOut{});
  ctx.token = *token;
  ctx.origin = origin;
  ctx.manual = origin != StartOrigin::tick;
  if (ctx.manual) {
    ctx.call = call_for_hand_start(core);
  } else {
    ctx.call = std::move(call);
    ctx.waiting = core.waiting.record.has_value();
    if (ctx.waiting) ctx.waiting_code = core.waiting.record->code;
  }
  ctx.portal = url::portal_origin(ctx.settings.app_origin);
  const auto now = clock.wall_now();
  const auto local = app::local_state::snapshot(core.shared.local_state);
  const auto continued = continuation_of(local.active_call, tracked(ctx.call), ctx.portal, timefmt::unix_ms(now));
  if (continued && ctx.call && continued->call_started) ctx.call->call_started = *continued->call_started;
  const bool force = ctx.manual && take_second_press(core.detection.second_press, tracked(ctx.call), clock.now());
  ctx.body = make_start_body(tracked(ctx.call), hand_title, ctx.manual, force, continued, now);
  if (ctx.manual) {
    enter_starting(core.shared, ctx.body.title, ctx.body.app);
    publish_status(core);
  }

  auto taking = take_audio(core);
  auto parts = co_await std::move(taking);
  if (!parts.capture && !ctx.waiting) {
    auto opening = open_capture(core, parts, ctx.settings.microphone, app_of(ctx.call));
    auto opened = co_await std::move(opening);
    if (!opened) {
      parts.block_sender = {};
      co_return could_not_record(core, std::move(opened.error()), ctx.manual, ctx.call);
    }
    parts.capture = std::move(*opened);
  }

  auto client = api::new_client(core.needs.sessions->net, ctx.portal, ctx.token);
  auto asking = api::start_live(std::move(client), start_body_json(ctx.body));
  const auto answer = co_await std::move(asking);
  auto decision = read_start_answer(answer, ctx.manual, ctx.waiting);

  if (auto* opened = std::get_if<start_answer::Opened>(&decision)) {
    auto opening = open_session(core, std::move(ctx), std::move(parts), std::move(opened->start));
    co_return co_await std::move(opening);
  }

  std::optional<std::string> result;
  const auto call_key = ctx.call ? std::optional(ctx.call->call) : std::nullopt;
  if (auto* press = std::get_if<start_answer::NotetakerRecords>(&decision)) {
    log::get("recorder")->info("Record was pressed while the notetaker records this meeting; a second press records anyway");
    if (press->notetaker_session && ctx.call)
      watch_deferred_start(core.waiting.notetaker_question, *tracked(ctx.call), *press->notetaker_session,
                           core.waiting.ended_notetaker_meetings, core.needs.process.next_number());
    core.detection.second_press = SecondPress{tracked(ctx.call), clock.now()};
    core.routines.waiting_calls.show_waiting(core);
    const bool shortcut_on = core.shared.status.with(
        [](const app::DesktopState& s) { return s.shortcut == app::ShortcutStatus::on; });
    set_notice(core.shared, app::NoticeKind::warn, std::string(notetaker_press_text(shortcut_on)));
  } else if (auto* wait = std::get_if<start_answer::Wait>(&decision)) {
    const auto& old = core.waiting.record;
    const auto app = ctx.call ? ctx.call->call.app : detect::CallApp::browser;
    if (!old || old->code != wait->code)
      log::get("recorder")->info("the server asked the {} call to wait ({}); asking again in {} s", detect::call_app_name(app),
                     wait->code, wait->after.count());
    if (wait->notetaker_session && (!old || old->notetaker_session != wait->notetaker_session))
      log::get("recorder")->info("this account's notetaker records the call as session {}; a screen moment goes there",
                     *wait->notetaker_session);
    core.detection.detected.reset();
    std::optional<std::pair<std::string, std::string>> handover;
    if (old && call_key && old->handover && same_call_key(old->call, *call_key)) handover = old->handover;
    WaitingRecord record;
    if (call_key) record.call = *call_key;
    record.since = ctx.call ? ctx.call->call_started : now;
    record.code = wait->code;
    record.message = wait->message;
    record.notetaker_session = wait->notetaker_session;
    record.handover = std::move(handover);
    record.retry_at = clock.now() + wait->after;
    record.number = core.needs.process.next_number();
    enter_waiting(core, std::move(record));
    core.routines.waiting_calls.show_waiting(core);
  } else if (auto* again = std::get_if<start_answer::AskAgain>(&decision)) {
    log::get("recorder")->warn("could not ask again whether to record ({}); trying again in {} s", again->error,
                   unreachable_retry.count());
    if (core.waiting.record) core.waiting.record->retry_at = clock.now() + unreachable_retry;
    core.routines.waiting_calls.show_waiting(core);
  } else if (auto* later = std::get_if<start_answer::StartLater>(&decision)) {
    log::get("recorder")->warn("recording did not start: {}", later->error);
    core.detection.pause_until = clock.now() + unreachable_retry;
    core.routines.waiting_calls.show_waiting(core);
  } else if (auto* failed = std::get_if<start_answer::Failed>(&decision)) {
    if (failed->sign_out) sign_out_refused(core, ctx.token);
    if (!ctx.manual) core.waiting.record.reset();
    result = could_not_record(core, failed->text, ctx.manual, ctx.call);
  }
  auto settling = after_no_session(core, std::move(parts));
  co_await std::move(settling);
  co_return result;
}

}  // namespace tessaril::recorder
