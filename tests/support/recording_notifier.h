#pragma once
// Notifications held in memory: what was shown, and a way to click one.
#include "platform/toast_notifier.h"
#include "runtime/result.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::test {

class RecordingNotifier final : public platform::Notifier {
 public:
  std::optional<std::string> error;  // show() fails with it

  runtime::Result<> show(const platform::Toast& toast, std::function<void()> on_click) override {
    std::lock_guard lock(mutex_);
    if (error) return tl::unexpected(*error);
    shown_.push_back({toast, std::move(on_click)});
    return {};
  }
  std::vector<platform::Toast> shown() const {
    std::lock_guard lock(mutex_);
    std::vector<platform::Toast> out;
    for (auto& s : shown_) out.push_back(s.toast);
    return out;
  }
  // The user clicks the notification shown `index`-th.
  void click(std::size_t index) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      handler = shown_.at(index).on_click;
    }
    if (handler) handler();
  }

 private:
  struct Shown {
    platform::Toast toast;
    std::function<void()> on_click;
  };
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
};

}  // namespace tessaril::test
