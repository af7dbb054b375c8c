#pragma once
// The program's side of the recorder routines and surfaces whose own code is
// not part of this version yet: the detection tick finds no calls, a start is
// refused with a clear text, and the requests that only those routines would
// act on are let go (their replies refused, never answered as done).
#include "recorder/audio_devices.h"
#include "recorder/core.h"
#include "recorder/routines.h"
#include "recorder/surfaces.h"

#include <functional>
#include <memory>
#include <string>

namespace tessaril::recorder {

inline constexpr const char* recording_unbuilt_text = "Recording is not available in this version of Tessaril yet.";
inline constexpr const char* updates_unbuilt_text = "Updates are not available in this version of Tessaril yet.";

class UnbuiltRoutines {
 public:
  UnbuiltRoutines();
  ~UnbuiltRoutines();
  Routines routines();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// No bar can be seen, so the stop hint is the notification alone.
class NoFloatingBar final : public FloatingBar {
 public:
  explicit NoFloatingBar(app::Notifier& notifier) : notifier_(notifier) {}
  void open_bar() override {}
  void close_bar() override {}
  void close_bar_later() override {}
  void show_bar(bool) override {}
  void show_stop_hint() override {
    notifier_.show_notification("Tessaril is recording", "Press Ctrl+Alt+Shift+R again to stop and save");
  }

 private:
  app::Notifier& notifier_;
};

class NoCaptureShortcut final : public CaptureShortcut {
 public:
  void watch_capture() override {}
};

class NoAudioDevices final : public AudioDevices {
 public:
  Route read_route(const std::string&, std::optional<detect::CallApp>) override { return {}; }
  tl::expected<std::unique_ptr<AudioEngine>, std::string> start(const Route&,
                                                                 std::shared_ptr<audio::SampleRings>) override {
    return tl::unexpected(std::string(recording_unbuilt_text));
  }
};

}  // namespace tessaril::recorder
