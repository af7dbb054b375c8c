#pragma once
// Stand-ins for the recorder's outward seams whose own code is not part of
// this version yet: the floating bar shows only its stop hint,
// and the sound devices refuse to open with a clear text.
#include "recorder/recorder.h"

#include <memory>
#include <optional>
#include <string>

namespace tessaril::program {

// No bar can be seen, so the stop hint is the notification alone.
class NoFloatingBar final : public recorder::FloatingBar {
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

class NoAudioDevices final : public recorder::AudioDevices {
 public:
  recorder::Route read_route(const std::string&, std::optional<detect::CallApp>) override { return {}; }
  tl::expected<std::unique_ptr<recorder::AudioEngine>, std::string> start(const recorder::Route&,
                                                                 std::shared_ptr<audio::SampleRings>) override {
    return tl::unexpected(std::string(recorder::recording_unbuilt_text));
  }
};

}  // namespace tessaril::program
