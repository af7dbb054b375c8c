#include "bridge/update_commands.h"

#include "app/app_state.h"
#include "shell/app_handle.h"
#include "shell/tasks.h"
#include "update/download_page.h"

namespace tessaril::bridge {

namespace {

boost::asio::awaitable<void> send_download_state(RecorderSender recorder, update::UpdateDownload download) {
  recorder::RecorderRequest request = recorder::request::DownloadState{std::move(download)};
  auto sending = recorder.send(std::move(request));
  (void)co_await std::move(sending);  // a recorder that has ended is passed over
}

}  // namespace

CommandResult open_update(const app::AppState& state, platform::Opener& opener) {
  auto address = state.status.with([](const app::DesktopState& s) -> std::optional<std::string> {
    if (!s.update) return std::nullopt;
    return s.update->url;
  });
  if (!address) return tl::unexpected(std::string("No new version is known."));
  auto opened = update::open_download_page(opener, *address);
  if (!opened) return tl::unexpected(opened.error());
  return json::Json(nullptr);
}

update::DownloadNeeds download_needs(shell::AppHandle& app, RecorderSender recorder, update::DownloadRecords& records) {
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
  needs.send_state = [recorder = std::move(recorder)](update::UpdateDownload download) {
    return send_download_state(recorder, std::move(download));
  };
  needs.executor = app.tasks().tasks;
  needs.opener = &app.opener();
  needs.clock = &app.clock();
  needs.records = &records;
  return needs;
}

void register_update_commands(Dispatcher& dispatcher, platform::Opener& opener, update::DownloadNeeds download) {
  dispatcher.add_in_place("open_update", [&dispatcher, &opener](const platform::PageCall&) -> CommandResult {
    auto state = dispatcher.state_arg("open_update");
    if (!state) return tl::unexpected(state.error());
    return open_update(**state, opener);
  });
  dispatcher.add_task("download_update", [download = std::move(download)](
                                             platform::PageCall) -> boost::asio::awaitable<CommandResult> {
    update::offer_download(download, true);
    co_return json::Json(nullptr);
  });
}

}  // namespace tessaril::bridge
