// Request handling: what the recorder does with each request, one at a time,
// on its own task.
#include "app/settings.h"
#include "recorder/recorder.h"
#include "recorder/status_setters.h"
#include "runtime/log.h"

#include <variant>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;

std::shared_ptr<spdlog::logger> logger() { return log::get("recorder"); }

void on_set_switch(RecorderCore& core, RecorderReply& sender, bool value, bool paused_switch) {
  if (!core.session) {
    reply(sender, tl::unexpected(std::string(nothing_recording_text)));
    return;
  }
  auto& session = *core.session;
  if (paused_switch) {
    if (session.levels) session.levels->set_paused(value);
    session.last_heard = core.app.clock.now();
    logger()->info("recording {}", value ? "paused" : "resumed");
    set_paused_flag(core.shared, value);
  } else {
    if (session.levels) session.levels->set_muted(value);
    logger()->info("microphone {} the recording", value ? "left out of" : "back in");
    set_muted_flag(core.shared, value);
  }
  publish_status(core);
  reply(sender, {});
}

asio::awaitable<void> on_socket_event(RecorderCore& core, request::SocketEvent r) {
  if (!core.session || core.session->id != r.session_id) co_return;
  auto& event = r.event;
  if (auto* e = std::get_if<socket_event::Stream>(&event)) {
    const auto previous = set_stream_state(core.shared, e->state);
    publish_status(core);
    if (e->state == StreamState::live && previous != StreamState::live) focus_portal(core);
  } else if (auto* e = std::get_if<socket_event::Verdict>(&event)) {
    logger()->warn("the audio socket closed with a verdict ({}): {}", e->code, e->text);
    // Only the token the socket was opened with is refused; a newer one stays.
    if (e->code == 4001 && core.app.sign_in.clear_token_if(e->token)) {
      reset_for_sign_in(*core.sign_in_generation, core.postponed_reports);
      mark_signed_out(core.shared);
    }
    std::optional<EndNotice> notice = EndNotice{app::NoticeKind::error, e->text};
    co_await stop_session(core, std::move(notice));
  } else if (auto* e = std::get_if<socket_event::Error>(&event)) {
    set_notice(core.shared, app::NoticeKind::warn, e->text);
    publish_status(core);
  } else if (std::holds_alternative<socket_event::AfterCall>(event)) {
    set_live_after_call(core.shared);
    publish_status(core);
  } else if (auto* e = std::get_if<socket_event::LiveOn>(&event)) {
    set_live_on(core.shared, e->seconds_left);
    publish_status(core);
  } else if (std::holds_alternative<socket_event::MinutesUsedUp>(event)) {
    logger()->info("this month's live minutes are used up; the transcript comes after the call");
    set_live_used_up(core.shared);
    publish_status(core);
  } else if (auto* e = std::get_if<socket_event::Line>(&event)) {
    core.shared.status.with([&](app::DesktopState& s) { app::push_status_line(s, std::move(e->text)); });
    publish_status(core);
  } else if (auto* e = std::get_if<socket_event::NotetakerTookOver>(&event)) {
    co_await core.routines.notetaker.notetaker_took_over(core, std::move(*e));
  }
}

void on_settings_changed(RecorderCore& core) {
  const auto before = app::status::copy_origin(core.shared);
  forget_waiting(core);
  if (app::status::copy_origin(core.shared) != before) {
    reset_for_sign_in(*core.sign_in_generation, core.postponed_reports);
    core.routines.card.reset_card(core);
  } else if (!app::settings::snapshot(core.shared.settings).resume_work) {
    core.routines.card.reset_card(core);
  }
  publish_status(core);
}

asio::awaitable<void> on_auth_changed(RecorderCore& core) {
  reset_for_sign_in(*core.sign_in_generation, core.postponed_reports);
  core.routines.card.reset_card(core);
  core.notetaker_question.reset();
  core.ended_notetaker_meetings.clear();
  if (core.waiting) {
    core.routines.waiting_calls.renew_waiting(*core.waiting);
    if (!core.session) core.routines.waiting_calls.show_waiting(core);
  }
  if (!core.session) core.routines.waiting_calls.apply_notetaker_answer(core);
  co_await check_sign_in(core);
  publish_status(core);
}

asio::awaitable<void> on_quit(RecorderCore& core) {
  const bool session_on = core.session.has_value();
  logger()->info("quit asked for{}", session_on ? "; saving the recording first" : "");
  core.quit_asked = true;
  if (!session_on) {
    core.app.shell.exit(0);
    co_return;
  }
  co_await stop_session(core, std::nullopt);
}

void on_pending_end_settled(RecorderCore& core, EndOutcome outcome) {
  focus_portal(core);
  const bool replace = core.shared.status.with([&](app::DesktopState& s) {
    if (!s.notice || s.notice->text != keeps_trying_text) return false;
    std::string text;
    switch (outcome) {
      case EndOutcome::Kept: text = "Saved. The report is being written in Tessaril."; break;
      case EndOutcome::TooShort: text = "The recording was under a minute, so it was not kept."; break;
      case EndOutcome::NotKept: text = "This recording was not kept."; break;
    }
    s.notice = app::Notice{app::NoticeKind::info, std::move(text), false};
    return true;
  });
  if (replace) publish_status(core);
}

asio::awaitable<void> on_shortcut_pressed(RecorderCore& core) {
  if (!app::settings::snapshot(core.shared.settings).shortcut_enabled) co_return;
  const auto status = status_for_shortcut(core.shared);
  std::optional<runtime::MonoTime> armed_at;
  if (core.stop_arm && core.stop_arm->session_id == status.session_id) armed_at = core.stop_arm->armed_at;
  const auto now = core.app.clock.now();
  auto log = logger();
  switch (shortcut_decision(status.phase, status.signed_in, armed_at, now)) {
    case ShortcutDecision::start:
      log->info("{} pressed: recording by hand", record_key_text);
      (void)co_await core.routines.start_by_hand.start_by_hand(core, std::nullopt, StartOrigin::shortcut);
      publish_status(core);
      break;
    case ShortcutDecision::signed_out:
      log->info("{} pressed while signed out; nothing records", record_key_text);
      core.app.notifier.show_notification("Tessaril is not recording", "Sign in to Tessaril to record.");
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
      core.app.bar.show_stop_hint();
      break;
    case ShortcutDecision::stop:
      log->info("{} pressed twice; stopping the recording", record_key_text);
      co_await stop_session(core, std::nullopt);
      break;
  }
}

}  // namespace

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
  static_assert(std::variant_size_v<RecorderRequest> == 26, "every kind of request is handled below");
  auto& routines = core.routines;
  if (auto* r = std::get_if<request::Start>(&request)) {
    auto result = co_await routines.start_by_hand.start_by_hand(core, std::move(r->title), StartOrigin::record_press);
    reply(r->reply, std::move(result));
    publish_status(core);
  } else if (auto* r = std::get_if<request::Stop>(&request)) {
    const bool session_on = core.session.has_value();
    co_await stop_session(core, std::nullopt);
    reply(r->reply, session_on ? ReplyResult{} : tl::unexpected(std::string(nothing_recording_text)));
  } else if (std::holds_alternative<request::ProbeCalls>(request)) {
    co_await routines.detection.tick(core);
  } else if (std::holds_alternative<request::SettingsChanged>(request)) {
    on_settings_changed(core);
  } else if (std::holds_alternative<request::AuthChanged>(request)) {
    co_await on_auth_changed(core);
  } else if (auto* r = std::get_if<request::SocketEvent>(&request)) {
    co_await on_socket_event(core, std::move(*r));
  } else if (auto* r = std::get_if<request::TranscriptLine>(&request)) {
    co_await routines.transcript.on_final_line(core, std::move(r->session_id), std::move(r->line));
  } else if (std::holds_alternative<request::Quit>(request)) {
    co_await on_quit(core);
  } else if (auto* r = std::get_if<request::SetPaused>(&request)) {
    on_set_switch(core, r->reply, r->paused, true);
  } else if (auto* r = std::get_if<request::SetMuted>(&request)) {
    on_set_switch(core, r->reply, r->muted, false);
  } else if (auto* r = std::get_if<request::PendingEndSettled>(&request)) {
    on_pending_end_settled(core, r->outcome);
  } else if (auto* r = std::get_if<request::UpdateOffered>(&request)) {
    co_await routines.updates.update_offered(core, std::move(*r));
  } else if (auto* r = std::get_if<request::ReportLinkMoved>(&request)) {
    co_await routines.notetaker.report_link_moved(core, std::move(*r));
  } else if (auto* r = std::get_if<request::NotetakerSession>(&request)) {
    co_await routines.notetaker.notetaker_session(core, std::move(*r));
  } else if (auto* r = std::get_if<request::NotetakerAnswer>(&request)) {
    co_await routines.notetaker.notetaker_answer(core, std::move(*r));
  } else if (auto* r = std::get_if<request::NotetakerAnswerAfterCall>(&request)) {
    co_await routines.notetaker.notetaker_answer_after_call(core, std::move(*r));
  } else if (auto* r = std::get_if<request::EndNotetaker>(&request)) {
    co_await routines.notetaker.end_notetaker(core, std::move(*r));
  } else if (auto* r = std::get_if<request::ReportReady>(&request)) {
    routines.reports.report_ready(core, std::move(r->meeting_id), r->generation);
  } else if (std::holds_alternative<request::ShortcutPressed>(request)) {
    co_await on_shortcut_pressed(core);
  } else if (auto* r = std::get_if<request::ShortcutChanged>(&request)) {
    if (set_shortcut_state(core.shared, r->status)) publish_status(core);
  } else if (std::holds_alternative<request::CaptureScreen>(request)) {
    co_await routines.screen_moments.screen_moment(core);
  } else if (auto* r = std::get_if<request::CaptureKeyChanged>(&request)) {
    if (set_capture_key_state(core.shared, r->status)) publish_status(core);
  } else if (auto* r = std::get_if<request::DownloadState>(&request)) {
    co_await routines.updates.download_state(core, std::move(*r));
  } else if (auto* r = std::get_if<request::InstallUpdate>(&request)) {
    co_await routines.updates.install_update(core, std::move(*r));
  } else if (auto* r = std::get_if<request::UpdateFailed>(&request)) {
    co_await routines.updates.update_failed(core, std::move(*r));
  } else if (auto* r = std::get_if<request::UpdateNow>(&request)) {
    co_await routines.updates.update_now(core, std::move(*r));
  }
}

}  // namespace tessaril::recorder
