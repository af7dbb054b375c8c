#include "platform/page_event.h"

#include "runtime/result.h"

namespace tessaril::platform {

void post_page_event(Shell& shell, std::string event, std::string payload_json, std::string module) {
  shell.post([&shell, event = std::move(event), payload = std::move(payload_json), module = std::move(module)] {
    runtime::warn_if_failed(shell.emit_all(event, payload), module, "sending " + event);
  });
}

}  // namespace tessaril::platform
