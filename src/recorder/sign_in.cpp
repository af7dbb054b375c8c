#include "recorder/sign_in.h"

#include "app/settings.h"
#include "recorder/state/routines.h"
#include "runtime/log.h"
#include "url/portal_origin.h"

#include <variant>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;

void show_signed_out(app::AppState& shared) {
  shared.status.with([](app::DesktopState& s) {
    s.signed_in = false;
    s.email.reset();
    s.account_language.reset();
  });
}

}  // namespace

asio::awaitable<void> check_sign_in(RecorderCore& core) {
  auto& shared = core.shared;
  const auto settings = app::settings::snapshot(shared.settings);
  const auto token = app::stored_token(shared.token);
  if (!token) {
    show_signed_out(shared);
    co_return;
  }
  shared.status.with([](app::DesktopState& s) { s.signed_in = true; });
  core.sign_in.recheck_at.reset();

  const auto answer = co_await core.needs.sign_in.who_am_i(url::portal_origin(settings.app_origin), *token);
  if (auto* account = std::get_if<who_am_i::Account>(&answer)) {
    shared.status.with([&](app::DesktopState& s) {
      s.email = account->email;
      s.account_language = account->transcription_language;
    });
  } else if (std::holds_alternative<who_am_i::SignedOut>(answer)) {
    // A token handed over while the check waited is not the refused one: it
    // stays, and the request that announced it checks it next.
    if (!core.needs.sign_in.clear_token_if(*token)) co_return;
    log::get("recorder")->info("the stored token is no longer accepted; signed out");
    reset_for_sign_in(*core.sign_in.generation, core.reports.postponed);
    show_signed_out(shared);
  } else {
    log::get("recorder")->warn("who am I: {}", std::get<who_am_i::Failed>(answer).text);
    core.sign_in.recheck_at = core.needs.clock.now() + sign_in_recheck_delay;
  }
}

void forget_waiting(RecorderCore& core) {
  const auto settings = app::settings::snapshot(core.shared.settings);
  core.shared.status.with([&](app::DesktopState& s) {
    s.auto_record = settings.auto_record;
    s.auto_update = settings.auto_update;
    s.notetaker_bar = settings.notetaker_bar;
    s.live_coaching = settings.live_coaching;
    s.origin = url::portal_origin(settings.app_origin);
  });
  auto log = log::get("recorder");
  if (!settings.auto_record) {
    core.detection.detected.reset();
    core.detection.pause_until.reset();
    if (core.waiting.record) {
      core.waiting.record.reset();
      log->info("automatic recording was switched off; no longer waiting to record");
      core.routines.waiting_calls.show_waiting(core);
    }
  }
  if (!settings.lobby_audio && core.waiting.record && core.waiting.record->lobby) {
    core.waiting.record->lobby.reset();
    log->info("keeping what is said while the notetaker gets in was switched off; the microphone is let go");
    core.routines.waiting_calls.show_waiting(core);
  }
}

}  // namespace tessaril::recorder
