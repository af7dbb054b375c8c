#pragma once
// Page events through the shell, for the records' code that sends them.
#include "app/page_events.h"

namespace tessaril::platform {
class Shell;
}

namespace tessaril::shell {

class ShellPageEvents final : public app::PageEvents {
 public:
  explicit ShellPageEvents(platform::Shell& shell) : shell_(shell) {}
  void emit_to_all(std::string_view event, std::string payload_json) override;

 private:
  platform::Shell& shell_;
};

}  // namespace tessaril::shell
