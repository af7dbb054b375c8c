#include "program/start_kind.h"

namespace tessaril::program {

StartClass classify_start(const std::optional<app::UpdateFrom>& update_from, std::string_view running_version) {
  if (!update_from) return {};
  const app::UpdateFrom& u = *update_from;
  const bool installed =
      u.version != running_version && (u.to == running_version || (u.to.empty() && !u.version.empty()));
  if (!installed)
    return {StartKind::ordinary, "the update from " + u.version + " did not install; this start is like any other"};
  if (u.after_call)
    return {StartKind::updated_after_call,
            "started by the update from " + u.version + " that waited for a call; the tray only"};
  return {StartKind::updated, "started by the update from " + u.version + "; the window opens"};
}

FirstWindow first_window(StartKind kind, const std::optional<std::string>& link_address, bool minimized,
                         std::string_view running_version) {
  using Action = FirstWindow::Action;
  switch (kind) {
    case StartKind::ordinary:
      if (link_address) return {Action::open_portal, link_address, {}, {}};
      if (minimized) return {Action::stay_in_tray, std::nullopt, {}, {}};
      return {Action::open_portal, std::nullopt, {}, {}};
    case StartKind::updated:
      return {Action::open_portal, std::nullopt, {}, {}};
    case StartKind::updated_after_call:
      return {Action::notify, std::nullopt, "Tessaril is updated to " + std::string(running_version),
              "It waited for your call to end and is running in the tray."};
  }
  return {};
}

}  // namespace tessaril::program
