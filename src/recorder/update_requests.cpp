#include "recorder/update_requests.h"

#include "app/settings.h"
#include "platform/on_main.h"
#include "platform/shell.h"
#include "recorder/calls/call_tracking.h"
#include "recorder/session/companions.h"
#include "recorder/state/publish.h"
#include "recorder/update_checks.h"
#include "recorder/state/update_status.h"
#include "runtime/log.h"

#include <mutex>
#include <variant>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;
namespace dl = update::download;
using app::RecorderPhase;


struct UpdateView {
  update::UpdateDownload download;
  RecorderPhase phase = RecorderPhase::idle;
  bool held = false;
  bool offered = false;
};

UpdateView update_view(const app::AppState& shared) {
  return shared.status.with([](const app::DesktopState& s) {
    return UpdateView{s.download, s.phase, s.held, s.update.has_value()};
  });
}

bool call_in(const detect::CallScan& scan) {
  return !scan.calls.empty() || !scan.browser_uses.empty() || !scan.mic_apps.empty();
}

// No call activity (a session, a call found or a program on the microphone)
// for at least two minutes.
bool quiet_since_last_call(const RecorderCore& core) {
  const auto& seen = core.detection.last_call_seen_at;
  return !seen || core.needs.clock.now() - *seen >= quiet_after_call;
}

// Hands the version over; the pages then show it installing. A refusal
// counts as a failed install of that version, so nothing retries it by itself.
std::optional<std::string> hand_to_installer(RecorderCore& core, const std::string& version, bool to_tray) {
  auto handed = update_actions_of(core).install_downloaded(version, to_tray);
  if (!handed) {
    install_failed(core, handed.error());
    core.updates.failed_version = version;
    return handed.error();
  }
  core.shared.status.with([&](app::DesktopState& s) { s.download = dl::Installing{version}; });
  publish_status(core);
  return std::nullopt;
}

// Whether the window "main" counts as in view: it exists and is visible, or
// its visibility cannot be read. Asked on the main thread, awaited: the
// recorder's worker never waits for the main thread.
asio::awaitable<bool> main_window_shown(RecorderCore& core) {
  auto& shell = core.needs.shell;
  auto asking = platform::on_main(shell, [&shell] {
    if (!shell.has_window("main")) return false;
    const auto visible = shell.is_visible("main");
    return !visible || *visible;
  });
  co_return co_await std::move(asking);
}

bool is_website_fallback_version(RecorderCore& core, const std::string& version) {
  auto& records = core.needs.process.download;
  std::lock_guard lock(records.mutex);
  return records.auto_failed_version == version;
}

void answer(runtime::ReplySender<UpdateNowAnswer>& reply, UpdateNowAnswer value) {
  if (reply) reply.send(value);
}

}  // namespace

bool quiet_for_install(const RecorderCore& core, RecorderPhase phase, bool held) {
  if (core.detection.detected || core.session) return false;
  if (phase != RecorderPhase::idle || held) return false;
  return !call_in(core.detection.last_scan) && quiet_since_last_call(core);
}

void install_failed(RecorderCore& core, const std::string& reason) {
  log::get("recorder")->warn("the update was not installed: {}; recording is allowed again", reason);
  if (auto version = installing_version(core.shared)) core.updates.failed_version = std::move(*version);
  core.updates.install_started = false;
  core.updates.waits_for_call = false;
  set_download_failed(core.shared, reason);
  publish_status(core);
}

asio::awaitable<std::optional<std::string>> restart_and_update(RecorderCore& core) {
  const auto view = update_view(core.shared);
  if (std::holds_alternative<dl::Installing>(view.download)) co_return std::nullopt;
  std::string version;
  if (const auto* r = std::get_if<dl::Ready>(&view.download))
    version = r->version;
  else if (const auto* a = std::get_if<dl::AfterCall>(&view.download))
    version = a->version;
  else
    co_return std::string(not_downloaded_text);

  const auto settings = app::settings::snapshot(core.shared.settings);
  auto scanning = detect_calls(core, settings.watch);
  const auto scan = co_await std::move(scanning);
  // A press asks now: the call is over once nothing of it is left, however
  // recently it ended (the two quiet minutes are for the tick's installs).
  const bool over = !core.detection.detected && !core.session && view.phase == RecorderPhase::idle && !view.held &&
                    !call_in(scan);
  if (core.updates.install_started) co_return std::nullopt;
  if (over) {
    core.updates.install_started = true;
    core.updates.waits_for_call = false;
    co_return hand_to_installer(core, version, false);
  }
  core.updates.waits_for_call = true;
  log::get("recorder")->info("Restart and update pressed during a call; it installs once the call is over");
  core.detection.last_call_seen_at = core.needs.clock.now();
  core.shared.status.with([&](app::DesktopState& s) { s.download = dl::AfterCall{version}; });
  publish_status(core);
  co_return std::nullopt;
}

asio::awaitable<void> update_now(RecorderCore& core) {
  if (!core.updates.now_pending) co_return;
  const auto view = update_view(core.shared);
  if (std::holds_alternative<dl::None>(view.download)) {
    if (app::recording_is_on(view.phase)) co_return;  // it goes on once the recording is over
    set_download_checking(core.shared);
    publish_status(core);
    auto offered = update_actions_of(core).offer_download(true);
    if (!offered) {
      core.updates.now_pending = false;
      set_download_failed(core.shared, offered.error());
      publish_status(core);
    }
    co_return;
  }
  if (std::holds_alternative<dl::Checking>(view.download) || std::holds_alternative<dl::Downloading>(view.download))
    co_return;
  core.updates.now_pending = false;
  if (std::holds_alternative<dl::Ready>(view.download)) {
    auto installing = restart_and_update(core);
    if (auto failure = co_await std::move(installing)) log::get("recorder")->info("Update now: {}", *failure);
  }
}

asio::awaitable<void> updates_while_quiet(RecorderCore& core) {
  const auto view = update_view(core.shared);
  auto& updates = core.updates;
  if (updates.waits_for_call && !updates.install_started && quiet_for_install(core, view.phase, view.held)) {
    updates.install_started = true;
    updates.waits_for_call = false;
    log::get("recorder")->info("the call is over; installing the update that waited for it");
    const auto* after = std::get_if<dl::AfterCall>(&view.download);
    (void)hand_to_installer(core, after ? after->version : std::string(), true);
  }

  if (!app::settings::snapshot(core.shared.settings).auto_update) co_return;
  const auto check = offered_not_downloaded(core);
  if (!check.offer_pending && check.version) announce_update(core);

  const auto now = core.needs.clock.now();
  const auto again = update_view(core.shared);
  const auto& scanned = core.detection.last_scan_at;
  const bool fresh_quiet = scanned && now - *scanned < std::chrono::seconds(10) &&
                           quiet_for_install(core, again.phase, again.held);
  if (!fresh_quiet) co_return;
  const bool hourly = !updates.last_auto_download_at || now - *updates.last_auto_download_at >= auto_download_interval;
  if (check.offer_pending && hourly &&
      (std::holds_alternative<dl::None>(check.download) || std::holds_alternative<dl::Website>(check.download))) {
    log::get("recorder")->info("downloading the new version by itself (Update automatically is on)");
    updates.last_auto_download_at = now;
    if (auto offered = update_actions_of(core).offer_download(false); !offered)
      log::get("recorder")->info("the new version did not download by itself: {}", offered.error());
  }
  const auto* ready = std::get_if<dl::Ready>(&check.download);
  if (!ready || updates.failed_version == ready->version) co_return;
  if (updates.install_started || updates.waits_for_call) co_return;
  auto shown = main_window_shown(core);
  if (co_await std::move(shown)) co_return;
  updates.install_started = true;
  log::get("recorder")->info("installing Tessaril {} by itself: no call is on and the Tessaril window is closed", ready->version);
  (void)hand_to_installer(core, ready->version, true);
}

// ---- the update requests ----------------------------------------------------

asio::awaitable<void> UpdateRequestsRoutine::update_offered(RecorderCore& core, request::UpdateOffered r) {
  if (same_update_offer(core.shared, r.offer)) co_return;
  set_update_offer(core.shared, std::move(r.offer));
  announce_update(core);
  publish_status(core);
}

asio::awaitable<void> UpdateRequestsRoutine::download_state(RecorderCore& core, request::DownloadState r) {
  // While an install runs or waits for the call, the download's own states
  // would overwrite "installing" or "after_call".
  if (!core.updates.install_started && !core.updates.waits_for_call) {
    if (set_download_state(core.shared, std::move(r.state))) publish_status(core);
  }
  auto following = recorder::update_now(core);
  co_await std::move(following);
}

asio::awaitable<void> UpdateRequestsRoutine::install_update(RecorderCore& core, request::InstallUpdate r) {
  auto installing = restart_and_update(core);
  auto failure = co_await std::move(installing);
  if (r.reply) r.reply.send(failure ? runtime::Result<>(tl::unexpected(std::move(*failure))) : runtime::Result<>{});
}

asio::awaitable<void> UpdateRequestsRoutine::update_failed(RecorderCore& core, request::UpdateFailed r) {
  install_failed(core, r.reason);
  co_return;
}

asio::awaitable<void> UpdateRequestsRoutine::update_now(RecorderCore& core, request::UpdateNow r) {
  if (r.offer) set_update_offer(core.shared, std::move(*r.offer));
  publish_status(core);
  const auto view = update_view(core.shared);
  if (!view.offered) {
    answer(r.reply, UpdateNowAnswer::newest);
    co_return;
  }
  if (std::holds_alternative<dl::AfterCall>(view.download)) {
    answer(r.reply, UpdateNowAnswer::after_call);
    co_return;
  }
  if (std::holds_alternative<dl::Installing>(view.download)) {
    answer(r.reply, UpdateNowAnswer::installing);
    co_return;
  }
  if (std::holds_alternative<dl::Failed>(view.download)) {
    log::get("recorder")->info("Update now pressed on the website after the installer would not start; opening the download page");
    const auto url = offered_update_url(core.shared).value_or(std::string());
    if (auto opened = update_actions_of(core).open_download_page(url); !opened)
      log::get("recorder")->warn("the download page did not open: {}", opened.error());
    answer(r.reply, UpdateNowAnswer::website);
    co_return;
  }
  if (std::holds_alternative<dl::Website>(view.download)) clear_download_state(core.shared);

  log::get("recorder")->info("Update now pressed on the website");
  const auto offered_version = core.shared.status.with(
      [](const app::DesktopState& s) { return s.update ? s.update->version : std::string(); });
  if (is_website_fallback_version(core, offered_version)) {
    if (auto offered = update_actions_of(core).offer_download(true); !offered)
      log::get("recorder")->info("the download was not offered: {}", offered.error());
    answer(r.reply, UpdateNowAnswer::website);
    co_return;
  }
  core.updates.now_pending = true;
  if (app::recording_is_on(view.phase)) {
    log::get("recorder")->info("a recording is on; the update downloads and installs once it is over");
    answer(r.reply, UpdateNowAnswer::after_call);
    co_return;
  }
  auto following = recorder::update_now(core);
  co_await std::move(following);
  const auto download = update_view(core.shared).download;
  if (std::holds_alternative<dl::AfterCall>(download))
    answer(r.reply, UpdateNowAnswer::after_call);
  else if (std::holds_alternative<dl::Installing>(download))
    answer(r.reply, UpdateNowAnswer::installing);
  else
    answer(r.reply, UpdateNowAnswer::downloading);
}

}  // namespace tessaril::recorder
