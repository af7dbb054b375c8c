#include "app/app_state.h"

namespace tessaril::app {

live::TranscriptSnapshot transcript_snapshot(const LiveTranscript& t) { return {t.session_id, t.lines, t.interim}; }

AppState::AppState(AppStateInit init)
    : settings(init.data_folder / settings::file_name, std::move(init.settings)),
      local_state(init.data_folder / local_state::file_name, std::move(init.local_state)),
      placement(init.data_folder / placement::file_name, init.placement),
      models_dir(std::move(init.models_dir)),
      token(std::move(init.token)),
      status(initial_desktop_state()) {}

std::shared_ptr<AppState> make_app_state(AppStateInit init) { return std::make_shared<AppState>(std::move(init)); }

namespace status {
std::string copy_origin(const AppState& app) {
  return app.status.with([](const DesktopState& s) { return s.origin; });
}
}  // namespace status

bool wake_update_check_if_due(AppState& app, const runtime::Clock& clock) {
  auto last = app.last_update_check.copy();
  if (!last || clock.now() - *last < update_check_focus_age) return false;
  app.update_wake.fire();
  return true;
}

}  // namespace tessaril::app
