#pragma once
// What a notification reaches, held in memory: the notifier, the blocking
// pool (its work runs when the test says), the page the portal shows in
// front, and the portal openings that clicks ask for.
#include "companion/notify.h"
#include "support/recording_notifier.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::test {

struct NotifyDouble {
  RecordingNotifier notifier;
  std::vector<std::function<void()>> blocking;  // work handed to the blocking pool
  std::optional<std::string> in_front;          // what the portal shows in front, if anything
  int asked = 0;                                // how often the page in front was asked for
  std::vector<std::optional<std::string>> opened;

  notify::NotifyContext context() {
    notify::NotifyContext c;
    c.notifier = &notifier;
    c.run_blocking = [this](std::function<void()> w) { blocking.push_back(std::move(w)); };
    c.portal_page_in_front = [this] {
      ++asked;
      return in_front;
    };
    c.open_portal = [this](const std::optional<std::string>& link) { opened.push_back(link); };
    return c;
  }
  void run_pool() {
    auto work = std::move(blocking);
    blocking.clear();
    for (auto& w : work) w();
  }
};

}  // namespace tessaril::test
