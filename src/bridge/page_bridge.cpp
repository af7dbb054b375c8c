#include "bridge/page_bridge.h"

#include "app/app_state.h"
#include "app/folders.h"
#include "app/process_wide.h"
#include "bridge/panel_commands.h"
#include "bridge/portal_commands.h"
#include "bridge/recording_commands.h"
#include "bridge/settings_command.h"
#include "bridge/update_commands.h"
#include "bridge/state_commands.h"
#include "bridge/token_handover.h"
#include "build_config.h"
#include "config/assets.h"
#include "platform/shell.h"
#include "shell/app_handle.h"
#include "shell/tasks.h"
#include "url/portal_origin.h"

namespace tessaril::bridge {
namespace {

using Fail = tl::unexpected<std::string>;
using boost::asio::awaitable;

// A task command of the recorder: the state, then its arguments, then the body.
template <typename Read, typename Body>
Dispatcher::Task recorder_task(Dispatcher& dispatcher, std::string name, Read read, Body body) {
  return [&dispatcher, name, read, body](platform::PageCall call) -> awaitable<CommandResult> {
    auto state = dispatcher.state_arg(name);
    if (!state) co_return Fail(state.error());
    auto args = read(Args(name, call));
    if (!args) co_return Fail(args.error());
    auto run = std::apply([&](auto&&... a) { return body(**state, std::move(a)...); }, std::move(*args));
    co_return co_await std::move(run);
  };
}

// Argument readers: each gives the tuple of the body's arguments after the state.
auto no_args = [](const Args&) -> tl::expected<std::tuple<>, std::string> { return std::tuple<>{}; };
auto flag = [](const char* key) {
  return [key](const Args& args) -> tl::expected<std::tuple<bool>, std::string> {
    return args.boolean(key).map([](bool b) { return std::tuple<bool>{b}; });
  };
};

void register_recording_commands(Dispatcher& d) {
  d.add_task("start_recording",
             recorder_task(d, "start_recording",
                           [](const Args& args) -> tl::expected<std::tuple<std::optional<std::string>>, std::string> {
                             return args.optional_text("title").map(
                                 [](std::optional<std::string> t) { return std::tuple{std::move(t)}; });
                           },
                           start_recording));
  d.add_task("stop_recording", recorder_task(d, "stop_recording", no_args, stop_recording));
  d.add_task("set_paused", recorder_task(d, "set_paused", flag("paused"), set_paused));
  d.add_task("set_muted", recorder_task(d, "set_muted", flag("muted"), set_muted));
  d.add_task("capture_screen", recorder_task(d, "capture_screen", no_args, capture_screen));
  d.add_task("install_update", recorder_task(d, "install_update", no_args, install_update));
  d.add_task("end_notetaker",
             recorder_task(d, "end_notetaker",
                           [](const Args& args) -> tl::expected<std::tuple<std::string>, std::string> {
                             return args.text("session").map([](std::string s) { return std::tuple{std::move(s)}; });
                           },
                           end_notetaker));
}

}  // namespace

std::string configured_portal_origin(const shell::AppHandle& app) {
  auto state = app.app_state();
  if (!state) return build::portal_origin;
  return url::portal_origin(app::settings::snapshot(state->settings).app_origin);
}

void register_page_commands(Dispatcher& dispatcher, const PageBridgeNeeds& needs) {
  shell::AppHandle& app = needs.app;
  register_state_commands(dispatcher, {needs.process.portal_dark, app.opener(), [&app]() -> std::optional<std::filesystem::path> {
                                         auto folders = app::app_folders(build::app_id, app.env());
                                         if (!folders) return std::nullopt;
                                         return folders->logs;
                                       }});
  register_recording_commands(dispatcher);
  register_portal_commands(dispatcher, {app, needs.close_coach});
  register_panel_commands(dispatcher, {app, needs.process.portal_dark});
  register_update_commands(dispatcher, app.opener(), download_needs(app, needs.process.download));
  register_settings_command(dispatcher, {app, build::portal_origin, needs.apply_launch_at_login, needs.mark_log_shipped,
                                         {}, [&app, close_coach = needs.close_coach] {
                                           shell::forget_portal(app.shell(), close_coach);
                                         },
                                         needs.reset_loading});
  if (needs.detection.detector) register_detection_commands(dispatcher, needs.detection);
  register_token_handover(dispatcher, {app.tasks().blocking, [&app, close_coach = needs.close_coach] {
                                         shell::forget_portal(app.shell(), close_coach);
                                       }});
}

PageBridge::PageBridge(PageBridgeNeeds needs)
    : needs_(std::move(needs)),
      dispatcher_(needs_.app.tasks().tasks, [&app = needs_.app] { return app.app_state(); }),
      gate_(needs_.table, dispatcher_, needs_.app.shell(),
            {std::string(config::assets::local_origin), [&app = needs_.app] { return configured_portal_origin(app); }}) {
  register_page_commands(dispatcher_, needs_);
  needs_.app.shell().set_page_call_handler(
      [this](platform::PageCall call, platform::PageReply reply) { gate_.handle(std::move(call), std::move(reply)); });
}

PageBridge::~PageBridge() { needs_.app.shell().set_page_call_handler({}); }

}  // namespace tessaril::bridge
