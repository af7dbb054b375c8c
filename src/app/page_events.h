#pragma once
// Page events sent from native code to the pages; the shell delivers them.
#include <string>
#include <string_view>
#include <string_view>

namespace tessaril::app {

class PageEvents {
 public:
  virtual ~PageEvents() = default;
  // Hands `event` with its JSON payload on for every web view, in order and
  // never waited for; a failure to deliver it is logged where it is delivered.
  virtual void emit_to_all(std::string_view event, std::string payload_json) = 0;
};

}  // namespace tessaril::app
