#pragma once
// The call-application classifiers: plain text functions over program names,
// window titles, Meet codes and the user's exception entries. Program names
// are image names as the system gives them ("Zoom.exe", "zoom", "firefox-esr");
// both the Windows and the Linux names of the call applications are known.
#include "detect/call.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::detect {

// The call application a program file name (or an app name of the sound
// server) belongs to; never `meet`.
std::optional<CallApp> app_of_program(std::string_view name);
// The call application a window title shows; never `slack` or `browser`.
std::optional<CallApp> app_of_window_title(std::string_view title);
// The first Meet code ("abc-defg-hij") in the text, lower-cased.
std::optional<std::string> meet_code_in(std::string_view text);
bool has_meet_code(std::string_view text);
// The first browser word ("webview", "chrome", "msedge", "edge", ...) the name contains.
std::optional<std::string> browser_word_of(std::string_view name);
// The key by which an exception entry is matched: trimmed, lower-cased, without
// "https://", "http://" and "www.", a host cut to its first label; none under 3 characters.
std::optional<std::string> exception_key(std::string_view entry);
// The part after the last "#", "\" or "/" (all of it when there is none).
std::string last_path_part(std::string_view name);
// A program that the sound sessions may name as a browser recording on its own
// (compared ASCII case-insensitively).
bool is_sound_only_browser(std::string_view program);

}  // namespace tessaril::detect
