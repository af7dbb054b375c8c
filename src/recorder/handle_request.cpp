#include "recorder/handle_request.h"

#include "app/settings.h"
#include "platform/shell.h"
#include "recorder/calls/notetaker.h"
#include "recorder/state/publish.h"
#include "recorder/state/routines.h"
#include "recorder/session/session_stop.h"
#include "recorder/sign_in.h"
#include "recorder/state/status_setters.h"
#include "recorder/session/transcript_lines.h"
#include "runtime/log.h"

#include <variant>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;


// A switch of the running session; "Nothing is recording." without one.
template <typename Change>
void on_session_switch(RecorderCore& core, RecorderReply& sender, Change change) {
  if (!core.session) {
    reply(sender, tl::unexpected(std::string(nothing_recording_text)));
    return;
  }
  change(*core.session);
  publish_status(core);
  reply(sender, {});
}

void on_set_paused(RecorderCore& core, RecorderReply& sender, bool paused) {
  on_session_switch(core, sender, [&](RecordingSession& session) {
    if (session.levels) session.levels->set_paused(paused);
    session.last_heard = core.needs.clock.now();
    log::get("recorder")->info("recording {}", paused ? "paused" : "resumed");
    set_paused_flag(core.shared, paused);
  });
}

void on_set_muted(RecorderCore& core, RecorderReply& sender, bool muted) {
  on_session_switch(core, sender, [&](RecordingSession& session) {
    if (session.levels) session.levels->set_muted(muted);
    log::get("recorder")->info("microphone {} the recording", muted ? "left out of" : "back in");
    set_muted_flag(core.shared, muted);
  });
}

asio::awaitable<void> on_socket_event(RecorderCore& core, request::SocketEvent r) {
  if (!core.session || core.session->id != r.session_id) co_return;
  namespace event = stream::stream_event;
  auto& said = r.event;
  if (auto* e = std::get_if<event::State>(&said)) {
    const auto previous = set_stream_state(core.shared, e->state);
    publish_status(core);
    if (e->state == StreamState::live && previous != StreamState::live) focus_portal(core);
  } else if (auto* e = std::get_if<event::Closed>(&said)) {
    log::get("recorder")->warn("the audio socket closed with a verdict ({}): {}", e->code, e->text);
    // Only the token the socket was opened with is refused; a newer one stays.
    if (e->code == 4001 && core.needs.sign_in.clear_token_if(core.session->stream_token)) {
      reset_for_sign_in(*core.sign_in.generation, core.reports.postponed);
      mark_signed_out(core.shared);
    }
    std::optional<EndNotice> notice = EndNotice{app::NoticeKind::error, e->text};
    co_await stop_session(core, std::move(notice));
  } else if (auto* e = std::get_if<event::ServerError>(&said)) {
    set_notice(core.shared, app::NoticeKind::warn, e->message);
    publish_status(core);
  } else if (std::holds_alternative<event::TranscriptAfterCall>(said)) {
    set_live_after_call(core.shared);
    publish_status(core);
  } else if (auto* e = std::get_if<event::LiveText>(&said)) {
    set_live_on(core.shared, e->remaining_seconds);
    publish_status(core);
  } else if (std::holds_alternative<event::MinutesUsedUp>(said)) {
    log::get("recorder")->info("this month's live minutes are used up; the transcript comes after the call");
    set_live_used_up(core.shared);
    publish_status(core);
  } else if (auto* e = std::get_if<event::TranscriptFinal>(&said)) {
    core.shared.status.with([&](app::DesktopState& s) { app::push_status_line(s, std::move(e->text)); });
    publish_status(core);
  } else if (auto* e = std::get_if<event::NotetakerTookOver>(&said)) {
    co_await core.routines.notetaker.notetaker_took_over(core, std::move(*e));
  }
}

void on_settings_changed(RecorderCore& core) {
  const auto before = app::status::copy_origin(core.shared);
  forget_waiting(core);
  if (app::status::copy_origin(core.shared) != before) {
    reset_for_sign_in(*core.sign_in.generation, core.reports.postponed);
    core.routines.card.reset_card(core);
  } else if (!app::settings::snapshot(core.shared.settings).resume_work) {
    core.routines.card.reset_card(core);
  }
  publish_status(core);
}

asio::awaitable<void> on_auth_changed(RecorderCore& core) {
  reset_for_sign_in(*core.sign_in.generation, core.reports.postponed);
  core.routines.card.reset_card(core);
  core.waiting.notetaker_question.reset();
  core.waiting.ended_notetaker_meetings.clear();
  if (core.waiting.record) {
    core.routines.waiting_calls.renew_waiting(*core.waiting.record);
    if (!core.session) core.routines.waiting_calls.show_waiting(core);
  }
  if (!core.session) core.routines.waiting_calls.apply_notetaker_answer(core);
  co_await check_sign_in(core);
  publish_status(core);
}

asio::awaitable<void> on_quit(RecorderCore& core) {
  const bool session_on = core.session.has_value();
  log::get("recorder")->info("quit asked for{}", session_on ? "; saving the recording first" : "");
  core.quit_asked = true;
  if (!session_on) {
    core.needs.shell.exit(0);
    co_return;
  }
  co_await stop_session(core, std::nullopt);
}

void on_pending_end_settled(RecorderCore& core, EndOutcome outcome) {
  focus_portal(core);
  if (!keeps_trying_notice_shown(core.shared)) return;
  auto notice = end_notice(outcome, app::NoticeKind::info, std::nullopt);
  set_notice(core.shared, notice.kind, std::move(notice.text));
  publish_status(core);
}

asio::awaitable<void> on_shortcut_pressed(RecorderCore& core) {
  if (!app::settings::snapshot(core.shared.settings).shortcut_enabled) co_return;
  const auto status = status_for_shortcut(core.shared);
  std::optional<runtime::MonoTime> armed_at;
  if (core.stop_arm && core.stop_arm->session_id == status.session_id) armed_at = core.stop_arm->armed_at;
  const auto now = core.needs.clock.now();
  auto log = log::get("recorder");
  switch (shortcut_decision(status.phase, status.signed_in, armed_at, now)) {
    case ShortcutDecision::start:
      log->info("{} pressed: recording by hand", record_key_text);
      // A failed start leaves its own error notice; the shortcut has nobody else to tell.
      (void)co_await core.routines.start_by_hand.start_by_hand(core, std::nullopt, StartOrigin::shortcut);
      publish_status(core);
      break;
    case ShortcutDecision::signed_out:
      log->info("{} pressed while signed out; nothing records", record_key_text);
      core.needs.notifier.show_notification("Tessaril is not recording", "Sign in to Tessaril to record.");
      break;
    case ShortcutDecision::left_alone:
      log->info("{} pressed while a recording is starting or being saved; left alone", record_key_text);
      break;
    case ShortcutDecision::arm:
      log->info("{} pressed while recording; a second press within {} s stops it", record_key_text,
                stop_arm_window.count());
      core.stop_arm = StopArm{now, status.session_id};
      core.shared.status.with([](app::DesktopState& s) { s.stop_armed = stop_armed_text; });
      publish_status(core);
      core.needs.shell.post([&bar = core.needs.bar] { bar.show_stop_hint(); });
      break;
    case ShortcutDecision::stop:
      log->info("{} pressed twice; stopping the recording", record_key_text);
      co_await stop_session(core, std::nullopt);
      break;
  }
}

// ---- one handler per kind of request ---------------------------------------

asio::awaitable<void> on(RecorderCore& core, request::Start r) {
  auto result = co_await core.routines.start_by_hand.start_by_hand(core, std::move(r.title), StartOrigin::record_press);
  reply(r.reply, std::move(result));
  publish_status(core);
}

asio::awaitable<void> on(RecorderCore& core, request::Stop r) {
  const bool session_on = core.session.has_value();
  co_await stop_session(core, std::nullopt);
  reply(r.reply, session_on ? runtime::Result<>{} : tl::unexpected(std::string(nothing_recording_text)));
}

asio::awaitable<void> on(RecorderCore& core, request::ProbeCalls) { co_await core.routines.detection.tick(core); }

asio::awaitable<void> on(RecorderCore& core, request::SettingsChanged) {
  on_settings_changed(core);
  co_return;
}

asio::awaitable<void> on(RecorderCore& core, request::AuthChanged) { co_await on_auth_changed(core); }

asio::awaitable<void> on(RecorderCore& core, request::SocketEvent r) { co_await on_socket_event(core, std::move(r)); }

asio::awaitable<void> on(RecorderCore& core, request::TranscriptLine r) {
  on_transcript_line(core, r.session_id, std::move(r.line));
  co_return;
}

asio::awaitable<void> on(RecorderCore& core, request::Quit) { co_await on_quit(core); }

asio::awaitable<void> on(RecorderCore& core, request::SetPaused r) {
  on_set_paused(core, r.reply, r.paused);
  co_return;
}

asio::awaitable<void> on(RecorderCore& core, request::SetMuted r) {
  on_set_muted(core, r.reply, r.muted);
  co_return;
}

asio::awaitable<void> on(RecorderCore& core, request::PendingEndSettled r) {
  on_pending_end_settled(core, r.outcome);
  co_return;
}

asio::awaitable<void> on(RecorderCore& core, request::UpdateOffered r) {
  co_await core.routines.updates.update_offered(core, std::move(r));
}

asio::awaitable<void> on(RecorderCore& core, request::ReportLinkMoved r) {
  co_await core.routines.notetaker.report_link_moved(core, std::move(r));
}

asio::awaitable<void> on(RecorderCore& core, request::NotetakerSession r) {
  on_notetaker_session(core, r);
  co_return;
}

asio::awaitable<void> on(RecorderCore& core, request::NotetakerAnswer r) {
  on_notetaker_answer(core, std::move(r));
  co_return;
}

asio::awaitable<void> on(RecorderCore& core, request::NotetakerAnswerAfterCall r) {
  co_await core.routines.notetaker.notetaker_answer_after_call(core, std::move(r));
}

asio::awaitable<void> on(RecorderCore& core, request::EndNotetaker r) {
  co_await core.routines.notetaker.end_notetaker(core, std::move(r));
}

asio::awaitable<void> on(RecorderCore& core, request::ReportReady r) {
  core.routines.reports.report_ready(core, std::move(r.meeting_id), r.generation);
  co_return;
}

asio::awaitable<void> on(RecorderCore& core, request::ShortcutPressed) { co_await on_shortcut_pressed(core); }

asio::awaitable<void> on(RecorderCore& core, request::ShortcutChanged r) {
  if (set_shortcut_state(core.shared, r.status)) publish_status(core);
  co_return;
}

asio::awaitable<void> on(RecorderCore& core, request::CaptureScreen) {
  co_await core.routines.screen_moments.screen_moment(core);
}

asio::awaitable<void> on(RecorderCore& core, request::CaptureKeyChanged r) {
  if (set_capture_key_state(core.shared, r.status)) publish_status(core);
  co_return;
}

asio::awaitable<void> on(RecorderCore& core, request::DownloadState r) {
  co_await core.routines.updates.download_state(core, std::move(r));
}

asio::awaitable<void> on(RecorderCore& core, request::InstallUpdate r) {
  co_await core.routines.updates.install_update(core, std::move(r));
}

asio::awaitable<void> on(RecorderCore& core, request::UpdateFailed r) {
  co_await core.routines.updates.update_failed(core, std::move(r));
}

asio::awaitable<void> on(RecorderCore& core, request::UpdateNow r) {
  co_await core.routines.updates.update_now(core, std::move(r));
}

}  // namespace

void reply(RecorderReply& sender, runtime::Result<> result) {
  if (sender) sender.send(std::move(result));
}

ShortcutDecision shortcut_decision(RecorderPhase phase, bool signed_in, std::optional<runtime::MonoTime> armed_at,
                                   runtime::MonoTime now) {
  switch (phase) {
    case RecorderPhase::starting:
    case RecorderPhase::stopping: return ShortcutDecision::left_alone;
    case RecorderPhase::recording: {
      if (!armed_at) return ShortcutDecision::arm;
      const auto age = now > *armed_at ? now - *armed_at : runtime::MonoTime::duration::zero();
      return age <= stop_arm_window ? ShortcutDecision::stop : ShortcutDecision::arm;
    }
    default: return signed_in ? ShortcutDecision::start : ShortcutDecision::signed_out;
  }
}

asio::awaitable<void> handle_request(RecorderCore& core, RecorderRequest request) {
  // One `on` per kind: a kind without one does not compile.
  auto handling = std::visit([&core](auto& r) { return on(core, std::move(r)); }, request);
  co_await std::move(handling);  // named: the co_await rule
}

}  // namespace tessaril::recorder
