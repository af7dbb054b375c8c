#pragma once
// How the engine's load errors read as the navigation rules' statuses. The
// engine reports a failed load with a GError of GIO (connections, names),
// GLib's TLS layer, libsoup (HTTP) or WebKit itself (cancels, policy), and the
// certificate's faults by a separate signal just before.
#include "platform/shell.h"

#include <gio/gio.h>

namespace tessaril::platform::gtk {

// `tls_errors`: the flags told for the certificate of this load (0: none).
WebErrorStatus web_error_status(const GError* error, GTlsCertificateFlags tls_errors);

}  // namespace tessaril::platform::gtk
