#include "bridge/update_commands.h"

#include "app/app_state.h"
#include "runtime/log.h"
#include "shell/app_handle.h"
#include "shell/tasks.h"
#include "update/check_task.h"
#include "update/latest.h"
#include "update/website.h"

#include <chrono>

namespace tessaril::bridge {

namespace {

boost::asio::awaitable<void> send_download_state(RecorderSender recorder, update::UpdateDownload download) {
  recorder::RecorderRequest request = recorder::request::DownloadState{std::move(download)};
  auto sending = recorder.send(std::move(request));
  (void)co_await std::move(sending);  // a recorder that has ended is passed over
}

}  // namespace

CommandResult open_update(const app::AppState& state, platform::Opener& opener, std::string_view website_origin) {
  auto address = state.status.with([](const app::DesktopState& s) -> std::optional<std::string> {
    if (!s.update) return std::nullopt;
    return s.update->url;
  });
  if (!address) return tl::unexpected(std::string("No new version is known."));
  auto opened = update::open_download_page(opener, *address, website_origin);
  if (!opened) return tl::unexpected(opened.error());
  return json::Json(nullptr);
}

update::DownloadNeeds download_needs(shell::AppHandle& app, RecorderSender recorder, update::DownloadRecords& records,
                                     const update::UpdaterInputs& updater) {
  update::DownloadNeeds needs;
  needs.view = [&app]() -> std::optional<update::DownloadView> {
    auto state = app.app_state();
    if (!state) return std::nullopt;
    return state->status.with([](const app::DesktopState& s) {
      update::DownloadView view{s.update, s.download};
      view.recording = app::recording_is_on(s.phase);
      view.call_on = !s.calls.empty() || s.phase != app::RecorderPhase::idle || s.held;
      return view;
    });
  };
  needs.report = [recorder](update::UpdateDownload download) {
    (void)recorder.try_send(recorder::request::DownloadState{std::move(download)});  // full or closed: dropped
  };
  needs.send_state = [recorder = std::move(recorder)](update::UpdateDownload download) {
    return send_download_state(recorder, std::move(download));
  };
  needs.executor = app.tasks().tasks;
  needs.opener = &app.opener();
  needs.clock = &app.clock();
  needs.records = &records;
  needs.updater = updater;
  return needs;
}

boost::asio::awaitable<CommandResult> update_now(const UpdateNowNeeds& needs, app::AppState& state) {
  auto logger = log::get("update");
  const auto pressed_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                              needs.clock->wall_now().time_since_epoch())
                              .count();
  const bool known = state.status.with([&](app::DesktopState& s) {
    s.update_pressed = pressed_at;
    return s.update.has_value();
  });
  if (needs.open_panel) needs.open_panel();

  std::optional<update::UpdateOffer> carried;
  if (!known) {
    update::note_check_start(state, *needs.clock);
    auto looking = update::fetch_latest(needs.site, update::manifest_address(needs.site.origin), needs.running);
    carried = co_await std::move(looking);
    if (carried)
      logger->info("Tessaril {} is available (looked for at Update now on the website)", carried->version);
    else
      logger->info("Update now on the website: no newer version was found");
  }

  auto [reply, answer] = runtime::make_reply<recorder::UpdateNowAnswer>();
  recorder::RecorderRequest request = recorder::request::UpdateNow{std::move(carried), std::move(reply)};
  auto sending = needs.recorder.send(std::move(request));
  if (co_await std::move(sending) != runtime::SendResult::sent)
    co_return tl::unexpected(std::string(recorder_not_running_text));
  auto waiting = answer.wait();
  auto given = co_await std::move(waiting);
  if (!given) co_return tl::unexpected(std::string(recorder_did_not_answer_text));
  co_return json::Json(std::string(recorder::update_now_answer_name(*given)));
}

void register_update_commands(Dispatcher& dispatcher, platform::Opener& opener, update::DownloadNeeds download,
                              UpdateNowNeeds now) {
  dispatcher.add_in_place("open_update", [&dispatcher, &opener, site = download.updater.site.origin](
                                             const platform::PageCall&) -> CommandResult {
    auto state = dispatcher.state_arg("open_update");
    if (!state) return tl::unexpected(state.error());
    return open_update(**state, opener, site);
  });
  dispatcher.add_task("download_update", [download = std::move(download)](
                                             platform::PageCall) -> boost::asio::awaitable<CommandResult> {
    update::offer_download(download, true);
    co_return json::Json(nullptr);
  });
  dispatcher.add_with_state("update_now", no_args, [now = std::move(now)](app::AppState& state) {
    return update_now(now, state);
  });
}

}  // namespace tessaril::bridge
