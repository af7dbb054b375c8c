#pragma once
// How a web view draws on this screen.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tessaril::platform::gtk {

// In software on an X screen without a compositor: there the engine's
// accelerated drawing leaves the part of a page that another window
// uncovered empty (the window's background, until the page itself changes
// there); drawn in software, the page is drawn again where it was uncovered.
inline void choose_drawing(GtkWidget* window, WebKitWebView* view) {
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window)))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tessaril::platform::gtk
