#pragma once
// A call detector that answers fixed lists and counts what it was asked.
#include "detect/call_detector.h"

#include <string>
#include <vector>

namespace tessaril::test {

class FakeCallDetector final : public detect::CallDetector {
 public:
  std::vector<detect::MicConsentUse> uses;
  std::vector<detect::WindowInfo> windows;
  std::vector<std::string> sound_programs;
  int window_asks = 0;  // a copy made for one pass counts its own

  std::vector<std::string> microphone_users() override {
    std::vector<std::string> out;
    for (const auto& u : uses) out.push_back(u.app);
    return out;
  }
  std::vector<detect::MicConsentUse> microphone_consent_uses() override { return uses; }
  std::vector<detect::WindowInfo> visible_windows() override {
    ++window_asks;
    return windows;
  }
  std::vector<std::string> sound_session_programs() override { return sound_programs; }
};

}  // namespace tessaril::test
