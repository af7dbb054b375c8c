#pragma once
// Links of the program's scheme. Only the finish of an outside account's
// connection is accepted, "tessaril://connect/finish?provider={p}#t={code}";
// it becomes the portal page that completes the connection, shown in the
// program's own portal window. Every other link is refused. A link reaches
// the program as the argument of a launch: the one that started it, or a
// later launch handed over to it. Log lines: tessaril_desktop_lib::deep_link.
#include "app/app_state.h"
#include "app/guarded.h"
#include "runtime/clock.h"

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::deep_link {

inline constexpr std::string_view scheme = "tessaril";
inline constexpr std::array<std::string_view, 6> providers{"hubspot", "microsoft", "pipedrive", "zoho", "google", "zoom"};
inline constexpr std::chrono::seconds repeat_window{5};

struct FinishLink {
  std::string provider;  // one of `providers`
  std::string code;      // 16 to 128 of A-Z a-z 0-9 - _; never logged
  bool operator==(const FinishLink&) const = default;
};

// The link's provider and code when the whole text has the finish form
// (byte for byte, case-sensitive); none otherwise.
std::optional<FinishLink> parse_finish_link(std::string_view link);

// "{base without trailing /}/connect/finish?provider={provider}#t={code}".
std::string finish_address(std::string_view portal_base, const FinishLink& link);

// The finish address last taken, and when: one record for the process.
struct LastLink {
  std::string address;
  runtime::MonoTime taken_at;
};
using LastLinkSlot = app::Guarded<std::optional<LastLink>>;

// The finish address of a link, or none when it is refused (logged) or is
// the same address taken less than 5 s before (logged; the time is not renewed).
std::optional<std::string> take_link(LastLinkSlot& last, const runtime::Clock& clock, std::string_view portal_base,
                                     std::string_view link);

// What showing a finish page reaches.
struct LinkContext {
  LastLinkSlot* last = nullptr;
  const runtime::Clock* clock = nullptr;
  std::function<std::string()> portal_base;                   // the portal origin of the current settings
  std::function<std::shared_ptr<app::AppState>()> app_state;  // none until the setup step stored it
  std::function<void(const std::string& address)> open_portal;            // shown, unminimized, focused
  std::function<void(const std::string& address)> open_portal_unfocused;  // loaded where the window is
};

// One incoming link: takes it and shows its finish page; while a recording is
// on (or before there is an application state) without taking the focus.
void finish_connection(const LinkContext& context, std::string_view link);

// The program's link facility: it knows the links that started the program
// and tells its listeners of the links later launches hand over.
class LinkFacility {
 public:
  using Listener = std::function<void(const std::vector<std::string>& urls)>;

  // `start_arguments`: this process's own argument list.
  explicit LinkFacility(const std::vector<std::string>& start_arguments);

  // A launch's argument list (the program path first). Only a list of
  // exactly two entries whose second is an address of the program's scheme
  // counts: that address becomes the current link and the listeners hear it.
  void handle_arguments(const std::vector<std::string>& arguments);

  // Tells the listeners of newly opened links, in one event.
  void announce(const std::vector<std::string>& urls);

  // The links that started the program (or came since); empty when none.
  std::vector<std::string> current() const;

  void listen(Listener listener);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
  std::vector<std::shared_ptr<Listener>> listeners_;
};

// The address a launch's argument list carries as a link of the program's
// scheme: two entries, the second an absolute address of that scheme (in any
// case). Given in its normal written form: the scheme in lower case, the rest
// byte for byte as it arrived.
std::optional<std::string> link_of_launch(const std::vector<std::string>& arguments);

// Subscribes to the facility's new links, each handled by a task of its own
// on `tasks` in its normal written form (as `link_of_launch` gives it); warns
// once when there is no facility. An event in which any entry is not an
// address is dropped whole, silently.
void listen(LinkFacility* facility, LinkContext context, boost::asio::any_io_executor tasks);

}  // namespace tessaril::deep_link
