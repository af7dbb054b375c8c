#pragma once
// The detection tick: the recorder's periodic decision step. It carries the
// update steps forward while no call is on, mirrors the speech models, repeats a failed sign-in check, shows held-back report
// notifications, logs the recording settings when they change, keeps the
// notetaker question going, looks for calls, and then applies the end rules
// (a session runs) or the start rules (none runs).
#include "recorder/state/core.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace tessaril::recorder {

inline constexpr const char* call_ended_text = "The call ended, so the recording was saved.";

// One run, to its end; publishes when it changed what the pages show.
boost::asio::awaitable<void> tick(RecorderCore& core);

// "recorder settings: Record calls automatically on; apps to watch: …; exceptions: …; signed in"
std::string settings_line(const app::Settings& settings, bool signed_in);
// "microphone: nothing is using it" or "microphone in use by: …".
std::string microphone_line(const detect::CallScan& scan);
// Why calls on now are not recorded; empty when nothing is left out.
std::string unrecorded_line(const detect::CallScan& scan, bool signed_in);

}  // namespace tessaril::recorder
