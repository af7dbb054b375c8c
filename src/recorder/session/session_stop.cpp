// The session stop: the capture closed, the last audio sent, the stream and
// the transcript wound down in that order, then the meeting's end told to the
// service (or kept for later), the notice, and the status back to idle; and
// the stop as the loop, the refresh and the socket verdicts ask for it.
#include "recorder/session/session_stop.h"

#include "app/app_state.h"
#include "app/settings.h"
#include "platform/shell.h"
#include "recorder/session/session.h"
#include "recorder/calls/call_status.h"
#include "recorder/session/companions.h"
#include "recorder/session/end_notice.h"
#include "recorder/session/handover.h"
#include "recorder/session/local_engine.h"
#include "recorder/session/pending_ends.h"
#include "recorder/state/publish.h"
#include "recorder/state/routines.h"
#include "recorder/session/side_tasks.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "runtime/time_text.h"
#include "service/api/endpoints.h"
#include "url/portal_origin.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>

namespace tessaril::recorder {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds last_block_limit{2};
constexpr std::chrono::seconds stream_window{10};
constexpr std::chrono::seconds lobby_stream_limit{120};


asio::awaitable<void> passes(runtime::Clock* clock, runtime::MonoTime deadline) {
  co_await runtime::sleep_until(*clock, deadline);
}

// Sends the last block, waiting at most 2 s for room; a full or closed channel loses it.
asio::awaitable<void> send_last_block(RecorderCore& core, const runtime::Sender<audio::AudioBlock>& blocks,
                                      audio::AudioBlock block) {
  auto ex = co_await asio::this_coro::executor;
  auto& clock = core.needs.clock;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, blocks.send(std::move(block)), asio::deferred),
      asio::co_spawn(ex, passes(&clock, clock.now() + last_block_limit), asio::deferred));
  (void)co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);  // either way, the end goes on
}

// Waits for the stream task in windows of 10 s; a lobby-audio session that
// still sends gets more windows, up to 120 s in all.
asio::awaitable<void> await_stream(RecorderCore& core, RecordingSession& session) {
  auto& clock = core.needs.clock;
  const auto began = clock.now();
  std::uint64_t last = session.frames_sent ? session.frames_sent->load() : 0;
  for (;;) {
    if (co_await session.stream_task.wait_for(clock, stream_window)) co_return;
    const std::uint64_t now_sent = session.frames_sent ? session.frames_sent->load() : 0;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - began);
    if (now_sent > last && session.lobby_audio_first && waited < lobby_stream_limit) {
      log::get("recorder")->info("what was heard before the recording is still going out ({} frames in the last {} s); waiting on",
                     now_sent - last, stream_window.count());
      last = now_sent;
      continue;
    }
    log::get("recorder")->warn("the audio socket did not finish in time");
    session.stream_task.abort();
    co_return;
  }
}

// The session's call as the detection tick followed it, its browser's use of
// the microphone as last seen; a session the tick has not followed yet
// (stopped before its first pass) has it from the latest pass, the one the
// session started on.
TrackedCall session_call_record(const RecorderCore& core, const RecordingSession& session) {
  const auto& followed = core.detection.followed.session;
  TrackedCall call = followed && followed->owner == session.id && followed->key == *session.call
                         ? followed->tracked
                         : track_call(*session.call, core.detection.last_scan);
  call.since = session.call_started;
  return call;
}

}  // namespace

asio::awaitable<void> SessionRoutines::stop_session(RecorderCore& core, std::optional<EndNotice> notice) {
  auto& clock = core.needs.clock;
  if (!core.session) co_return;
  RecordingSession session = std::move(*core.session);
  core.session.reset();
  const std::string id = session.id;
  log::get("recorder")->info("stopping the recording of session {}{}", id,
                 notice && notice->message ? ": " + *notice->message : std::string());
  clear_stop_arm(core);
  core.shared.status.with([](app::DesktopState& s) {
    s.phase = app::RecorderPhase::stopping;
    s.ends_in.reset();
  });
  publish_status(core);
  if (session.slides_stop) session.slides_stop->set(true);

  {
    auto engine = session.engine ? std::move(session.engine->engine) : nullptr;
    session.engine.reset();
    auto closing = close_capture(core, std::move(engine), std::exchange(session.pump, std::nullopt));
    co_await std::move(closing);
  }
  std::optional<audio::AudioBlock> last_block;
  if (session.levels) {
    last_block = audio::cut_last_block(*session.levels);
    const std::uint64_t trimmed = session.levels->microphone.trimmed() + session.levels->call_audio.trimmed();
    if (trimmed != 0) log::get("recorder")->warn("{} samples were trimmed from a source that fell behind", trimmed);
  }
  if (session.blocks && last_block) {
    auto sending = send_last_block(core, session.blocks, std::move(*last_block));
    co_await std::move(sending);
  }

  session.stream_stop.set(true);
  session.blocks = {};
  if (session.stream_task) {
    auto awaiting = await_stream(core, session);
    co_await std::move(awaiting);
  }
  if (session.events_task) session.events_task.abort();
  if (session.local_engine) {
    if (session.inputs) (void)session.inputs->take();  // the pump's copy of the engine's inputs
    // Its last line is written before the meeting is told it is over.
    auto stopping = stop_local_engine(core, std::move(session.local_engine));
    co_await std::move(stopping);
  }
  if (session.live_stop) {
    auto ex = co_await asio::this_coro::executor;
    raise_stop_signal_later(ex, clock, std::move(*session.live_stop));
    session.live_stop.reset();
  }

  const auto settings = app::settings::snapshot(core.shared.settings);
  const std::string portal = url::portal_origin(settings.app_origin);
  EndResult result = tl::unexpected(api::ApiError(api::SignedOut{}));
  if (auto token = app::stored_token(core.shared.token)) {
    auto client = api::new_client(core.needs.sessions->net, portal, *token);
    auto ending = api::end_session(std::move(client), id);
    result = co_await std::move(ending);
  }

  const auto reason_kind = notice ? notice->kind : app::NoticeKind::info;
  const auto reason_text = notice ? notice->message : std::nullopt;
  auto shown = end_notice(result, reason_kind, reason_text);
  if (result) {
    if (*result == api::EndOutcome::Kept)
      log::get("recorder")->info("recording ended: session {}", id);
    else
      log::get("recorder")->info("recording ended: session {}, not kept by the server ({})", id, api::end_outcome_name(*result));
    focus_portal(core);
  } else if (std::holds_alternative<api::SignedOut>(result.error())) {
    log::get("recorder")->warn("meeting {} not marked ended: signed out; the server ends it itself", id);
  } else {
    log::get("recorder")->warn("meeting {} not marked ended: {}; trying again in the background", id,
                   api::describe_error(result.error()));
    app::local_state::add_pending_end(core.shared.local_state, id, portal, clock);
  }

  // The report follows a meeting the service took, or one whose end is still to be told.
  const bool report_follows = result ? *result == api::EndOutcome::Kept
                                     : !std::holds_alternative<api::SignedOut>(result.error());
  if (report_follows) {
    if (auto watch = report_watch_context(core, id, result.has_value(), clock.now())) {
      auto ex = co_await asio::this_coro::executor;
      watchers_of(core).watch_report(ex, std::move(*watch));
    }
  }

  const auto link = history_link(portal);
  if (app::local_state::snapshot(core.shared.local_state).active_call)
    app::local_state::change_and_save(core.shared.local_state, [](app::LocalState& s) { s.active_call.reset(); });

  // The session's call is held with the session's own record of it: the
  // browser's use of the microphone it was recorded in, as last seen.
  const auto previous_held = core.detection.held ? std::optional(core.detection.held->app) : std::nullopt;
  if (session.call)
    core.detection.held = HeldRecord{session.call->app, session.call, clock.now(), std::nullopt, session.call_started,
                                     session_call_record(core, session)};
  else
    core.detection.held.reset();
  core.detection.followed.session.reset();
  save_held_app(core.shared, previous_held, session.call ? std::optional(session.call->app) : std::nullopt);
  core.detection.detected.reset();
  core.waiting.record.reset();

  const bool held = core.detection.held.has_value();
  core.shared.status.with([&](app::DesktopState& s) {
    s.phase = app::RecorderPhase::idle;
    s.app.reset();
    s.via.reset();
    s.title.reset();
    clear_recording_view(s);
    s.starts_in.reset();
    s.waiting.reset();
    s.notetaker.reset();
    s.lines.clear();
    s.held = held;
    s.last_report_url = link;
    s.notice = shown;
  });
  log::get("recorder")->info("session {} recorded for {}", id, duration_since_text(clock, session.started));
  publish_status(core);
  (void)announce_update(core);  // false: nothing to announce this time
}

boost::asio::awaitable<void> stop_session(RecorderCore& core, std::optional<EndNotice> notice) {
  if (core.session) co_await core.routines.session_stop.stop_session(core, std::move(notice));
  if (core.quit_asked) core.needs.shell.exit(0);
}

void clear_stop_arm(RecorderCore& core) {
  core.stop_arm.reset();
  core.shared.status.with([](app::DesktopState& s) { s.stop_armed.reset(); });
}

}  // namespace tessaril::recorder
