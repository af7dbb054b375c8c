#pragma once
// Page events sent from native code to the pages; the shell delivers them.
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tessaril::app {

class PageEvents {
 public:
  virtual ~PageEvents() = default;
  // Sends `event` with its JSON payload to every web view; the shell's error text when it could not.
  [[nodiscard]] virtual tl::expected<void, std::string> emit_to_all(std::string_view event, std::string payload_json) = 0;
};

}  // namespace tessaril::app
