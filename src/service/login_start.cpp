#include "service/login_start.h"

#include "runtime/log.h"

namespace tessaril::login_start {

void sync(platform::Autostart& autostart, app::SettingsStore& settings) {
  if (!settings.snapshot().launch_at_login) return;
  auto log = log::get("login_start");
  auto state = autostart.read();
  if (!state) {
    log->warn("Start at log-in: the desktop's autostart entries could not be read: {}", state.error());
    return;
  }
  if (state->turned_off) {
    // The user's choice in the session is the newer one; the entry stays as it is.
    auto copy = settings.change([](app::Settings& s) { s.launch_at_login = false; });
    app::settings::save_settings(settings, copy);
    log->info("Tessaril is turned off in the desktop's autostart; Start at log-in now reads off");
    return;
  }
  switch (state->command) {
    case platform::AutostartCommand::works:
    case platform::AutostartCommand::another_program:
      return;
    case platform::AutostartCommand::missing:
    case platform::AutostartCommand::program_missing:
      break;
  }
  auto written = autostart.enable();
  if (written) {
    log->info("Start at log-in is on and the desktop held no working autostart entry for it; written again");
  } else {
    log->warn("Start at log-in is on and its entry could not be written again: {}", written.error());
  }
}

}  // namespace tessaril::login_start
