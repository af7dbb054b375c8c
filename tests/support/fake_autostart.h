#pragma once
// An autostart entry held in memory: tests set what the session would read
// and see what the program asked for.
#include "platform/autostart.h"
#include "runtime/result.h"

#include <optional>
#include <string>

namespace tessaril::test {

class FakeAutostart final : public platform::Autostart {
 public:
  platform::AutostartState state;
  std::optional<std::string> read_error;    // read() fails with it
  std::optional<std::string> enable_error;  // enable() fails with it
  int reads = 0, enables = 0, disables = 0;

  runtime::Result<platform::AutostartState> read() override {
    ++reads;
    if (read_error) return tl::unexpected(*read_error);
    return state;
  }
  runtime::Result<> enable() override {
    ++enables;
    if (enable_error) return tl::unexpected(*enable_error);
    state = {false, platform::AutostartCommand::works};
    return {};
  }
  runtime::Result<> disable() override {
    ++disables;
    state = {false, platform::AutostartCommand::missing};
    return {};
  }
};

}  // namespace tessaril::test
