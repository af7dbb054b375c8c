#include "platform/linux/xdg_opener.h"

#include "platform/linux/glib_error.h"

namespace tessaril::platform::xdg {

runtime::Result<> XdgOpener::open(const std::string& address) {
  std::string program = "xdg-open";
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib starts the program through a child
  // that ends at once, so nothing of ours waits to collect it and no zombie is
  // left. The address is one argument and never passes through a shell.
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    return tl::unexpected("xdg-open could not be started: " + glib::take_error(error, "unknown error"));
  }
  return {};
}

}  // namespace tessaril::platform::xdg
