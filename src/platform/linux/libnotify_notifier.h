#pragma once
// Desktop notifications through libnotify (org.freedesktop.Notifications on
// the session bus): the "suppress-sound" hint, the program's desktop entry,
// and a default action, which the server invokes for a click. The click
// arrives through the GLib main loop, so it runs on the main thread.
#include "platform/toast_notifier.h"

#include <memory>
#include <string>

namespace tessaril::platform::libnotify {

// `app_name`: how servers name the sender; `desktop_entry`: the program's
// .desktop file name without ".desktop" (its identifier).
std::unique_ptr<Notifier> make_libnotify_notifier(std::string app_name, std::string desktop_entry);

}  // namespace tessaril::platform::libnotify
