#include "bridge/page_bridge.h"

#include "app/app_state.h"
#include "app/folders.h"
#include "app/process_wide.h"
#include "bridge/companion_commands.h"
#include "bridge/capture_commands.h"
#include "bridge/panel_commands.h"
#include "bridge/portal_commands.h"
#include "bridge/recording_commands.h"
#include "bridge/seal_command.h"
#include "bridge/resume_commands.h"
#include "bridge/settings_command.h"
#include "bridge/update_commands.h"
#include "bridge/state_commands.h"
#include "bridge/token_handover.h"
#include "bridge/window_commands.h"
#include "build_config.h"
#include "config/assets.h"
#include "platform/shell.h"
#include "shell/app_handle.h"
#include "shell/tasks.h"
#include "shell/main_window.h"
#include "shell/panel.h"

namespace tessaril::bridge {



void register_page_commands(Dispatcher& dispatcher, const PageBridgeNeeds& needs) {
  shell::AppHandle& app = needs.app;
  register_state_commands(dispatcher, {needs.process.portal_dark, app.opener(), [&app]() -> std::optional<std::filesystem::path> {
                                         auto folders = app::app_folders(build::app_id, app.env());
                                         if (!folders) return std::nullopt;
                                         return folders->logs;
                                       }});
  register_recording_commands(dispatcher, needs.recorder);
  register_window_commands(dispatcher, {app, needs.process.portal_dark});
  register_companion_commands(dispatcher, {app, needs.process});
  register_portal_commands(dispatcher, {app, needs.recorder, needs.close_coach});
  register_panel_commands(dispatcher, {app, needs.process.portal_dark, needs.recorder});
  register_update_commands(dispatcher, app.opener(),
                           download_needs(app, needs.recorder, needs.process.download, needs.updater),
                           {needs.recorder, &app.clock(), needs.updater.site, needs.updater.running,
                            [&app, &dark = needs.process.portal_dark] {
                              app.shell().post([&app, &dark] { shell::set_panel(app, true, dark); });
                            }});
  register_settings_command(dispatcher, {app, needs.recorder, needs.apply_launch_at_login,
                                         needs.mark_log_shipped, needs.watch_shortcut,
                                         [&app, close_coach = needs.close_coach] {
                                           app.shell().post([&app, close_coach] {
                                             shell::forget_portal(app.shell(), close_coach);
                                           });
                                         }});
  if (needs.card_desk && needs.work_windows)
    register_resume_commands(dispatcher, {app, *needs.card_desk, *needs.work_windows});
  register_capture_commands(dispatcher, {app, needs.process.capture, needs.service_net ? &*needs.service_net : nullptr});
  if (needs.detection.detector) register_detection_commands(dispatcher, needs.detection, needs.recorder);
  register_token_handover(dispatcher, {app.tasks().blocking, needs.recorder, [&app, close_coach = needs.close_coach] {
                                         app.shell().post([&app, close_coach] {
                                           shell::forget_portal(app.shell(), close_coach);
                                         });
                                       }});
  if (needs.service_net) register_seal_command(dispatcher, {*needs.service_net, app.shell(), needs.process.seal});
}

PageBridge::PageBridge(PageBridgeNeeds needs)
    : needs_(std::move(needs)),
      dispatcher_(needs_.app.tasks().tasks, [&app = needs_.app] { return app.app_state(); }),
      gate_(needs_.table, dispatcher_, needs_.app.shell(),
            {std::string(config::assets::local_origin), [&app = needs_.app] { return shell::portal_base(app); }}) {
  register_page_commands(dispatcher_, needs_);
  needs_.app.shell().set_page_call_handler(
      [this](platform::PageCall call, platform::PageReply reply) { gate_.handle(std::move(call), std::move(reply)); });
}

PageBridge::~PageBridge() { needs_.app.shell().set_page_call_handler({}); }

}  // namespace tessaril::bridge
