#pragma once
// The tray on libayatana-appindicator3: a StatusNotifierItem with its menu
// exported over D-Bus (com.canonical.dbusmenu), or GTK's status icon where no
// tray host speaks that. The indicator takes pictures as files, so they are
// written once as PNG files into a folder of the program's own and switched
// by name; the tooltip becomes the indicator's title. It reports no clicks on
// the icon itself: the menu is the only way in.
#include "platform/tray_icon.h"

#include <filesystem>

namespace tessaril::platform::ayatana {

// The builder of trays whose pictures go into `picture_folder` (created, only
// for this user, when missing). Call it on the main thread once GTK is up.
MakeTray ayatana_tray_maker(std::filesystem::path picture_folder);

// The desktop's small-icon side in pixels: GTK's menu icon size times the
// primary monitor's scale factor; 0 when GTK cannot tell.
int small_icon_width();

}  // namespace tessaril::platform::ayatana
