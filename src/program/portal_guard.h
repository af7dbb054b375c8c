#pragma once
// The recorder's portal guard as the program builds it: a script runs only
// while the page is on the portal's host.
#include "recorder/recorder.h"

#include <functional>
#include <string>
#include <string_view>

namespace tessaril::program {

// Wraps a script so that it runs only while the page is on the portal's host:
// "(() => { if (location.hostname !== {host as JSON}) return; {script} })()".
std::string guard_for_host(std::string_view host, std::string_view script);

class HostPortalGuard final : public recorder::PortalGuard {
 public:
  explicit HostPortalGuard(std::function<std::string()> portal_host) : portal_host_(std::move(portal_host)) {}
  std::string portal_guard_script(std::string_view script) override {
    return guard_for_host(portal_host_(), script);
  }

 private:
  std::function<std::string()> portal_host_;
};

}  // namespace tessaril::program
