#pragma once
// The portal web view shows the portal and nothing else: its own pages, the
// public website's, and a fixed set of sign-in, payment and CRM pages load
// inside it; every other address goes to the system's default program.
#include <string>
#include <string_view>

namespace tessaril::shell {

class AppHandle;

// The public website's host, from the built-in website origin.
std::string website_host();
// The host of the built-in portal origin.
std::string builtin_portal_host();

// Whether the portal web view may show `url` at all, by scheme and host alone:
// about: pages; http and https on the portal host or the public website (and
// its sub-hosts); https on an allowed sign-in, payment or CRM host.
bool allowed_in_portal(std::string_view url, std::string_view portal_host);

// The navigation filter of the portal web view, holding the host it was built
// with: true lets the navigation go on. An allowed one is noted as the
// portal's address, raises the navigation generation, makes the companion bar
// unknown and lays the window out again (in a task); a refused one sets the
// refused-navigation mark and goes to `open_link_outside`.
bool on_navigation(AppHandle& app, const std::string& portal_host, const std::string& url);

// A page's request for a new window: the address goes outside; no window opens.
void on_new_window(AppHandle& app, const std::string& url);

// Hands an http(s) address with a host, or a mailto: address, to the system's
// default program; any other is not opened (logged). Never fails.
void open_link_outside(AppHandle& app, const std::string& url);

}  // namespace tessaril::shell
