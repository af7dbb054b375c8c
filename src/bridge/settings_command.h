#pragma once
// set_settings: the one road by which a page changes the settings. The record
// is cleaned key by key, the portal address is held to its rules, the record
// is saved and put in force, and a new portal address signs this computer out
// and opens the portal anew at its sign-in page.
#include "app/settings.h"
#include "bridge/dispatcher.h"
#include "bridge/recording_commands.h"
#include "runtime/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::bridge {

// The portal address to keep for the `app_origin` a page sent, or the text
// the page is told: an https origin (or http on localhost, 127.0.0.1 or
// [::1]) with nothing after the host and port; the built-in origin for an
// empty text. The host is lower-cased and in its ASCII form, a default port
// is left out.
runtime::Result<std::string> clean_portal_address(std::string_view sent);

// The record as kept: `app_origin` replaced by `address`, the counters held
// to their bounds, `watch` to the known call applications, and `exceptions`
// trimmed, each of at most 80 characters, with a key and not a key of an
// earlier entry, at most 20.
app::Settings clean_settings(app::Settings sent, std::string address);

// What set_settings carries out besides the record itself. Each runs on the
// blocking pool; an empty one is skipped.
struct SettingsCommandNeeds {
  shell::AppHandle& app;                  // the windows, the pages, the executors, the clock
  RecorderSender recorder;                // told of the new settings and of a sign-out
  // Start at log-in brought in line with the setting (true: on); the error text when it could not be.
  std::function<runtime::Result<>(bool on)> apply_launch_at_login;
  std::function<void()> mark_log_shipped;  // the log's mark moved to its end
  std::function<void()> watch_shortcut;    // the record shortcut brought in line with the setting
  std::function<void()> forget_portal;     // forgets the portal's web data, closes the coaching window; posted
};

// Registers set_settings {settings}: the record as kept, or one of the
// address refusals, or "Stop the recording before changing the Tessaril
// address." while a recording is on; nothing is changed by a refusal.
void register_settings_command(Dispatcher& dispatcher, SettingsCommandNeeds needs);

}  // namespace tessaril::bridge
