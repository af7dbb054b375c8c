#pragma once
// The recorder panel: the local page panel.html in the web view `panel` at
// the right edge of the main window. It is made at its first opening and
// kept: closing only clears the panel-open flag, so the layout hides it and
// its transcript, its tab and its form survive until the next opening.
#include <atomic>

namespace tessaril::shell {

class AppHandle;

// Opens (showing the portal window first) or closes the panel, lays the main
// window out again and tells every page "panel-changed" with the flag as it
// then stands. A panel made while `portal_dark` is set starts dark. A panel
// that cannot be made is logged and leaves the flag cleared. The main thread
// or the blocking pool (it waits for the main thread's answers), never a
// runtime worker: a task hops to the main thread or posts it there.
void set_panel(AppHandle& app, bool open, const std::atomic<bool>& portal_dark);

// Whether the panel is open now.
bool panel_open(AppHandle& app);

}  // namespace tessaril::shell
