#pragma once
// The commands that open and close the recorder panel: set_panel (the strip,
// the panel's own close, the floating bar), open_recorder (the portal's record
// pages) and record_now (the portal's Record button: a recording when the
// recorder starts one, else the panel).
#include "bridge/dispatcher.h"
#include "bridge/recording_commands.h"

#include <atomic>

namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::bridge {

struct PanelCommandNeeds {
  shell::AppHandle& app;
  const std::atomic<bool>& portal_dark;  // a panel made while the portal is dark starts dark
  RecorderSender recorder;               // asked for record_now's start
};

// set_panel {open} answers the panel-open flag after the call; open_recorder
// answers null; record_now answers "recording" or "panel".
void register_panel_commands(Dispatcher& dispatcher, PanelCommandNeeds needs);

}  // namespace tessaril::bridge
