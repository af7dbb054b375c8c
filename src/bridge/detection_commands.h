#pragma once
// The page commands that look at this computer through the recorder's own
// detection code: list_microphones (the input devices' names, for the
// microphone choice) and probe_calls (the calls one detection pass finds now
// in the watched applications; the recorder is then told to look again).
#include "bridge/dispatcher.h"
#include "bridge/recording_commands.h"
#include "detect/call_detector.h"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaril::app {
class AppState;
}

namespace tessaril::bridge {

struct DetectionNeeds {
  boost::asio::any_io_executor blocking;                            // where the devices and windows are read
  std::function<std::unique_ptr<detect::CallDetector>()> detector;  // a fresh detector for one pass
  std::function<std::vector<std::string>()> microphones;            // the sorted, de-duplicated input devices
};

// Registers probe_calls, and list_microphones when there is a device list.

// The microphones' names as a JSON array of texts.
boost::asio::awaitable<CommandResult> list_microphones(const DetectionNeeds& needs);
// The detected calls as rows {"app", "via", "browser" (left out when none)}.
boost::asio::awaitable<CommandResult> probe_calls(app::AppState& state, const DetectionNeeds& needs,
                                                  RecorderSender to_recorder);

void register_detection_commands(Dispatcher& dispatcher, DetectionNeeds needs, RecorderSender to_recorder);

}  // namespace tessaril::bridge
