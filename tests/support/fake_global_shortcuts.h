#pragma once
// System-wide shortcuts held in memory: which are registered, what the next
// registration of one answers, and every call in order.
#include "platform/global_shortcuts.h"
#include "runtime/result.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tessaril::test {

class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
 public:
  // The error a registration of `shortcut` answers with from now on; none: it succeeds.
  void refuse(const std::string& shortcut, std::string error) {
    std::lock_guard lock(mutex_);
    refusals_[shortcut] = std::move(error);
  }
  void refuse_letting_go(std::string error) {
    std::lock_guard lock(mutex_);
    unregister_error_ = std::move(error);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  bool is_registered(const std::string& shortcut) const override {
    std::lock_guard lock(mutex_);
    return held_.count(shortcut) != 0;
  }
  runtime::Result<> register_shortcut(const std::string& shortcut,
                                      platform::CallerPlace = platform::CallerPlace::current()) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("register " + shortcut);
    if (auto it = refusals_.find(shortcut); it != refusals_.end()) return tl::unexpected(it->second);
    held_.insert(shortcut);
    return {};
  }
  runtime::Result<> unregister(const std::string& shortcut,
                               platform::CallerPlace = platform::CallerPlace::current()) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("unregister " + shortcut);
    held_.erase(shortcut);
    if (!unregister_error_.empty()) return tl::unexpected(unregister_error_);
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> held_;
  std::map<std::string, std::string> refusals_;
  std::string unregister_error_;
  std::vector<std::string> calls_;
};

}  // namespace tessaril::test
