#include "shell/shell_page_events.h"

#include "platform/page_event.h"

namespace tessaril::shell {

void ShellPageEvents::emit_to_all(std::string_view event, std::string payload_json) {
  platform::post_page_event(shell_, std::string(event), std::move(payload_json), "shell");
}

}  // namespace tessaril::shell
