#pragma once
// Status publishing: one snapshot, then the capture shortcut, the tray, the
// floating bar and the portal's recording event when their inputs changed,
// and "recorder-state" with the whole snapshot whenever it differs from the
// last one sent.
#include "recorder/state/core.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::recorder {

void publish_status(RecorderCore& core);

// Sends a page event to every page without waiting for the main thread: it is
// posted there, in order with the recorder's other page events, so a busy main
// thread (a page asking for the transcript over and over) never holds up the
// recorder.
void post_page_event(RecorderCore& core, std::string event, std::string payload_json);

// Sends a script into the portal page, guarded to the portal's host; nothing
// when the portal web view does not exist.
void dispatch_in_portal(RecorderCore& core, std::string_view script);
// The plain "focus" event, so that the portal refreshes what it shows.
void focus_portal(RecorderCore& core);

// The meeting the status is about: the session while a recording is on, the
// notetaker's session otherwise.
std::optional<std::string> meeting_id_of_status(const app::DesktopState& status);
// The floating bar is in use: a recording is on, or the notetaker records and
// its bar is wanted.
bool bar_wanted(const app::DesktopState& status);

}  // namespace tessaril::recorder
