#pragma once
// Start at log-in kept in line with the `launch_at_login` setting, once a
// start: an entry the user switched off in the session turns the setting
// off; an entry that is missing or names a program file that is gone is
// written again. Log lines: tessaril_desktop_lib::login_start.
#include "app/settings.h"
#include "platform/autostart.h"

namespace tessaril::login_start {

// Does nothing (and reads nothing) while the setting is off.
void sync(platform::Autostart& autostart, app::SettingsStore& settings);

}  // namespace tessaril::login_start
