#include "bridge/window_commands.h"

#include "platform/shell.h"
#include "runtime/result.h"
#include "shell/app_handle.h"
#include "shell/loading.h"
#include "shell/offline.h"
#include "shell/portal_scripts.h"

namespace tessaril::bridge {

using json::Json;
using Fail = tl::unexpected<std::string>;

namespace {

// An in-place body that takes one boolean argument.
template <typename Body>
Dispatcher::InPlace with_flag(const char* name, const char* key, Body body) {
  return [name, key, body](const platform::PageCall& call) -> CommandResult {
    auto value = Args(name, call).boolean(key);
    if (!value) return Fail(value.error());
    return body(*value);
  };
}

}  // namespace

CommandResult portal_ready(shell::AppHandle& app) {
  shell::loading::portal_ready(app);
  return Json(nullptr);
}

CommandResult companion_bar(shell::AppHandle& app, bool standing) {
  shell::companion_bar_reported(app, standing);
  return Json(nullptr);
}

CommandResult retry_portal(shell::AppHandle& app, bool by_hand) {
  shell::offline::retry(app, by_hand);
  return Json(nullptr);
}

CommandResult set_theme(shell::AppHandle& app, std::atomic<bool>& portal_dark, bool dark) {
  if (portal_dark.exchange(dark) != dark)
    runtime::warn_if_failed(app.shell().emit_all("theme-changed", dark ? "true" : "false"), "bridge",
                            "sending theme-changed");
  return Json(nullptr);
}

void register_window_commands(Dispatcher& dispatcher, WindowCommandNeeds needs) {
  auto& app = needs.app;
  auto& dark = needs.portal_dark;
  dispatcher.add_in_place("portal_ready", [&app](const platform::PageCall&) { return portal_ready(app); });
  dispatcher.add_in_place("companion_bar",
                          with_flag("companion_bar", "standing", [&app](bool s) { return companion_bar(app, s); }));
  dispatcher.add_in_place("set_theme",
                          with_flag("set_theme", "dark", [&app, &dark](bool d) { return set_theme(app, dark, d); }));
  dispatcher.add_in_place("retry_portal",
                          with_flag("retry_portal", "byHand", [&app](bool b) { return retry_portal(app, b); }));
}

}  // namespace tessaril::bridge
