#pragma once
// A page event handed to the main thread and never waited for: events from
// any thread reach the pages in the order they were posted, and a failure to
// deliver one is logged there under `module`.
#include "platform/shell.h"

#include <string>

namespace tessaril::platform {

void post_page_event(Shell& shell, std::string event, std::string payload_json, std::string module);

}  // namespace tessaril::platform
