#pragma once
// What kind of start this is after an update, and which window the start opens.
#include "app/local_state.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::program {

enum class StartKind { ordinary, updated, updated_after_call };

struct StartClass {
  StartKind kind = StartKind::ordinary;
  std::optional<std::string> log_line;  // the info line that announces it; none for a start without an update
};

// The update counts as installed when the version it ran from is not this
// one and it went to this version (or to an unnamed one from a named one).
StartClass classify_start(const std::optional<app::UpdateFrom>& update_from, std::string_view running_version);

// The link that started the program is taken only on an ordinary start.
inline bool takes_start_link(StartKind kind) { return kind == StartKind::ordinary; }

struct FirstWindow {
  enum class Action { open_portal, stay_in_tray, notify };
  Action action = Action::stay_in_tray;
  std::optional<std::string> address;  // open_portal: the address, or none for the portal's start page
  std::string title;                   // notify
  std::string body;                    // notify
};

// `link_address`: the portal address a start link gave (ordinary starts only).
FirstWindow first_window(StartKind kind, const std::optional<std::string>& link_address, bool minimized,
                         std::string_view running_version);

}  // namespace tessaril::program
