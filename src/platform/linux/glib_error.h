#pragma once
// GLib's errors as this program's error texts.
#include <glib.h>

#include <string>

namespace tessaril::platform::glib {

// The error's message (`fallback` when there is none) and frees the error;
// takes a null error too.
inline std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

}  // namespace tessaril::platform::glib
