#pragma once
// Stand-ins for the recorder's outward seams whose own code is not part of
// this version yet: the floating bar shows only its stop hint.
#include "recorder/recorder.h"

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

}  // namespace tessaril::program
