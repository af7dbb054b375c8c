#pragma once
// Where every page call arrives from the shell: the caller's page is told by
// the origin the engine reported (one of the program's local pages, a page of
// the configured portal origin, or anything else), the call is checked
// against the permission table, and only then does it run: a shell operation
// here, a page command through the dispatcher.
#include "bridge/dispatcher.h"
#include "config/permissions.h"

#include <functional>
#include <string>
#include <string_view>

namespace tessaril::platform {
class Shell;
}

namespace tessaril::bridge {

// The kind of page by its origin as the engine reports it: `local_origin`
// exactly ("tessaril-app://app"); the portal origin (an http or https origin
// of the same scheme, host and port, when that origin is https or http on a
// loopback host); or other. An empty origin (opaque, or not established) is other.
config::PageKind page_kind(std::string_view origin, std::string_view local_origin, std::string_view portal_origin);

class PageGate {
 public:
  struct Origins {
    std::string local;                   // the origin of the program's own pages
    std::function<std::string()> portal;  // the configured portal origin at the moment of a call
  };

  PageGate(const config::PermissionTable& table, Dispatcher& dispatcher, platform::Shell& shell, Origins origins);

  // The shell's page-call handler (main thread).
  void handle(platform::PageCall call, platform::PageReply reply);

 private:
  bool shell_operation(const platform::PageCall& call, platform::PageReply& reply);

  const config::PermissionTable& table_;
  Dispatcher& dispatcher_;
  platform::Shell& shell_;
  Origins origins_;
};

}  // namespace tessaril::bridge
