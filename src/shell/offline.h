#pragma once
// Navigation errors of the portal and the offline page laid over it.
//
// A failed load of the portal's own pages with a connectivity error is this
// program's business: a connection cut mid-answer loads the page again at
// once (at most three times in a row, each with a watchdog), any other
// connectivity error raises the local offline page over the portal area,
// and a recovery task looks for the portal at growing intervals until a load
// of it completes. Any other failure, and every failure of another site's
// page, is left to the engine's own error page.
#include "platform/shell.h"
#include "shell/app_handle.h"
#include "shell/loading.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tessaril::net {
struct NetContext;
}

namespace tessaril::shell {

// A finished load of the portal's top-level document.
struct NavigationReport {
  std::string url;
  std::optional<platform::LoadFailure> failure;  // none: it loaded
};

// Ends any offline episode and clears the offline-page and portal-hidden flags,
// the reload count and the refused-navigation mark; the window is not laid
// out. Run before the main window's portal is made and when the portal
// address changes.
void reset_offline_state(AppHandle& app);

// The last address of the portal's own pages that the portal web view showed.
std::optional<std::string> last_portal_address(AppHandle& app);

// Loads the portal web view again at `address`; logs when it cannot.
void reload_portal(AppHandle& app, const std::string& address);

namespace offline {

inline constexpr std::uint32_t max_reloads_at_once = 3;
inline constexpr std::chrono::seconds watchdog_wait{10};
inline constexpr std::chrono::seconds recovery_waits[] = {std::chrono::seconds(3), std::chrono::seconds(5),
                                                          std::chrono::seconds(10), std::chrono::seconds(30),
                                                          std::chrono::seconds(60)};
inline constexpr std::uint64_t probe_timeout_seconds = 5;

// What a report does to the offline page.
enum class Action { lower, raise, keep };

struct Classification {
  loading::Reason reason;
  Action action;
};

// The statuses that mean the site could not be reached at all.
bool is_connectivity(platform::WebErrorStatus status);

// The reason told to the loading screen and the offline action of a report
// (before the reload-at-once rule). `foreign`: the page is neither the
// portal's own nor the public website's.
Classification classify(const std::optional<platform::LoadFailure>& failure, bool foreign);

// Runs once after the portal web view is made: asks the page for its address,
// since the first page may end before its load could be heard. When the ask
// cannot be made, loads are not heard at all and the loading screen is told.
void install_hook(AppHandle& app);

// The answer of that ask: an address that begins "https://", "http://" or
// "about:" was heard; anything else loads the last own portal address again.
void check_first_page(AppHandle& app, const platform::Result<std::string>& result_json);

// The portal web view's finished loads; on the main thread. Never changes the
// window itself: that is done by tasks.
void on_navigation_completed(AppHandle& app, const NavigationReport& report);

// Posts to the main thread the making of the offline web view when the page
// is up and it is not made yet, then the main window's layout.
void refresh_window(AppHandle& app);

// Makes the offline web view when due, then lays the main window out. On the
// main thread only (refresh_window posts it there).
void show_page(AppHandle& app);

// Gives the portal back after a reload at once that never reported.
void start_watchdog(AppHandle& app, std::uint64_t number);

// The page command: wakes the recovery task of the offline page that is up
// (by hand: a press on "Try again"; else the network came back). Nothing
// happens while no offline page is up.
void retry(AppHandle& app, bool by_hand);

// The real probe: HEAD to the address with a client whose total limit is 5 s.
PortalProbeMaker http_probe(const net::NetContext& net);

}  // namespace offline
}  // namespace tessaril::shell
