#pragma once
// System-wide shortcuts on X11: a passive key grab on the root window for the
// combination, also with Caps Lock and Num Lock on, and presses read through a
// GDK filter on the root window. A grab that another X client holds already
// fails with BadAccess: "already registered".
#include "platform/global_shortcuts.h"
#include "platform/shell.h"
#include "runtime/result.h"

#include <memory>

namespace tessaril::platform::x11 {

// The facility on the X display GTK opened (main thread, after GTK has
// started); an error when GTK runs on another back end. `shell` carries
// registering and letting go over to the main thread.
runtime::Result<std::unique_ptr<GlobalShortcuts>> make_x11_global_shortcuts(Shell& shell,
                                                                            ShortcutHandler handler);

}  // namespace tessaril::platform::x11
