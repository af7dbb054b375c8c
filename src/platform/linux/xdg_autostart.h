#pragma once
// Start at log-in on XDG desktops: the autostart entry <identifier>.desktop.
// The entry that applies is the user's ($XDG_CONFIG_HOME/autostart), else the
// first found in $XDG_CONFIG_DIRS/*/autostart. Hidden=true or
// X-GNOME-Autostart-enabled=false turns it off; the program is the first
// token of Exec. Enabling writes the user's entry with Exec="<program>" --minimized.
#include "platform/autostart.h"
#include "runtime/env.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::platform::xdg {

struct XdgAutostartOptions {
  std::filesystem::path config_home;               // the user's configuration folder
  std::vector<std::filesystem::path> config_dirs;  // the system's, most important first
  std::string search_path;                         // $PATH, for an Exec that names a bare program
  std::string identifier;                          // the entry is <identifier>.desktop
  std::string name;                                // the entry's Name
  std::filesystem::path program;                   // this program's executable
};

// The folders and search path from the environment ($XDG_CONFIG_HOME or
// ~/.config, $XDG_CONFIG_DIRS or /etc/xdg, $PATH); none without a home.
std::optional<XdgAutostartOptions> xdg_autostart_options(std::string identifier, std::string name,
                                                         std::filesystem::path program,
                                                         const runtime::GetEnv& env = runtime::process_env());

std::unique_ptr<Autostart> make_xdg_autostart(XdgAutostartOptions options);

// The program an Exec value starts (its first token, with the entry's
// escapes and quoting undone); none when the value holds no program or its
// quoting is broken.
std::optional<std::string> exec_program(std::string_view exec_value);
// The Exec value that starts `program` with the given plain arguments.
std::string exec_value(const std::filesystem::path& program, std::string_view arguments);

}  // namespace tessaril::platform::xdg
