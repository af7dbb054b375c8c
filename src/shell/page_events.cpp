#include "shell/page_events.h"

#include "platform/shell.h"

namespace tessaril::shell {

tl::expected<void, std::string> ShellPageEvents::emit_to_all(std::string_view event, std::string payload_json) {
  return shell_.emit_all(std::string(event), payload_json);
}

}  // namespace tessaril::shell
