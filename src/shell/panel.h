#pragma once
// The recorder panel web view at the right edge of the main window. Not built
// yet: opening it makes nothing. The layout already places a `panel` web view
// whenever one exists and the panel-open flag is set.
namespace tessaril::shell {

class AppHandle;

void set_panel(AppHandle& app, bool open);

}  // namespace tessaril::shell
