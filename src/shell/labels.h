#pragma once
// The labels by which windows and web views are addressed (by the shell, the
// permission table and page events), and the addresses of the local pages.
#include <string>
#include <string_view>

namespace tessaril::shell {

namespace labels {
inline constexpr const char* main = "main";        // the main window
inline constexpr const char* portal = "portal";    // the service's portal
inline constexpr const char* status = "status";    // the status strip, status.html
inline constexpr const char* panel = "panel";      // the recorder panel, panel.html
inline constexpr const char* offline = "offline";  // the offline page, offline.html
inline constexpr const char* bar = "bar";          // the floating bar window and its page, bar.html
inline constexpr const char* coach = "coach";      // the live-coaching window and its portal page
}  // namespace labels

// The address of a local page on the local origin ("status.html" →
// "tessaril-app://app/status.html").
std::string local_page_url(std::string_view name);

}  // namespace tessaril::shell
