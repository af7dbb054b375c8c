#include "program/setup.h"

#include "app/local_state.h"
#include "app/placement.h"
#include "app/settings.h"
#include "build_config.h"
#include "program/start_kind.h"
#include "runtime/log.h"

namespace tessaril::program {
namespace {

void add_plugin(const std::function<runtime::Result<>()>& add, const char* warning) {
  runtime::Result<> added = add ? add() : tl::unexpected(std::string("not available in this build"));
  if (!added) log::get()->warn(fmt::runtime(warning), added.error());
}

}  // namespace

runtime::Result<std::shared_ptr<app::AppState>> setup(bool minimized, const std::optional<app::AppFolders>& folders,
                                                           const SetupServices& s) {
  auto logger = log::get();
  // 1-2. The folders; the models folder is only named here.
  if (!folders) return tl::unexpected(std::string("the application's data folders could not be determined"));
  app::AppStateInit init;
  init.data_folder = folders->roaming;
  init.models_dir = folders->local / "models";
  // 3-5. The files: missing or unusable ones give defaults, silently.
  init.settings = app::settings::load_settings(folders->roaming);
  init.placement = app::placement::load_placement(folders->roaming);
  init.local_state = app::local_state::load_local_state(folders->roaming);
  // 6. The token; its failures are logged where it is read.
  if (s.load_token) init.token = s.load_token();
  // 8. The shared state.
  auto state = app::make_app_state(std::move(init));
  if (s.manage) s.manage(state);

  // 9. Start at log-in follows the setting only while it is on.
  if (app::settings::snapshot(state->settings).launch_at_login && s.sync_login_start) s.sync_login_start(state->settings);

  // 10. A start after an update: classified once, then forgotten (on trial, once it has come up).
  const auto update_from = app::local_state::snapshot(state->local_state).update_from;
  const auto start = classify_start(update_from, build::version);
  if (update_from && !s.keep_update_note) {
    app::local_state::change_and_save(state->local_state, [](app::LocalState& r) { r.update_from.reset(); });
  }
  if (start.log_line) logger->info("{}", *start.log_line);
  if (update_from && !update_from->to.empty() && start.kind == StartKind::ordinary && s.update_did_not_start)
    s.update_did_not_start(*state, *update_from);

  // 11. The tray is required.
  if (!s.build_tray) return tl::unexpected(std::string("the tray is not available in this build"));
  if (auto tray = s.build_tray(); !tray) return tl::unexpected(tray.error());

  // 12. Optional facilities: one warning each, and the program goes on.
  add_plugin(s.add_shortcut_plugin, "keyboard shortcut unavailable: {}");
  add_plugin(s.add_updater_plugin, "the updater is unavailable; updates go through the website: {}");
  add_plugin(s.add_link_plugin, "tessaril links are unavailable: {}");
  if (s.listen_links) s.listen_links();

  // 13. The link that started the program, on an ordinary start only.
  std::optional<std::string> link_address;
  if (takes_start_link(start.kind) && s.start_links && s.take_link) {
    auto links = s.start_links();
    if (!links.empty()) link_address = s.take_link(links.front());
  }

  // 14-15. The long-lived tasks; nothing waits for them.
  if (s.start_recorder) s.start_recorder(state);
  if (s.start_pending_ends) s.start_pending_ends(state);
  if (s.start_update_task) s.start_update_task(state);
  if (s.start_log_shipping) s.start_log_shipping(state);
  if (s.start_model_task) s.start_model_task(state);
  if (s.watch_shortcut) s.watch_shortcut();

  // 16.
  logger->info("Tessaril {} starting{}", build::version, minimized ? " (minimized)" : "");

  // 17. The first window; its own failures are reported where they happen.
  const auto first = first_window(start.kind, link_address, minimized, build::version);
  switch (first.action) {
    case FirstWindow::Action::open_portal:
      if (s.open_portal) s.open_portal(first.address);
      break;
    case FirstWindow::Action::notify:
      if (s.toast) s.toast(first.title, first.body);
      break;
    case FirstWindow::Action::stay_in_tray:
      break;
  }
  return state;
}

}  // namespace tessaril::program
