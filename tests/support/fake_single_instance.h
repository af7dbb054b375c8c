#pragma once
// Single instances of one process: the first claim on a hub is the
// instance; every later claim hands its launch to the first one's handler,
// at once and on the claiming thread.
#include "platform/single_instance.h"
#include "runtime/result.h"

#include <mutex>

namespace tessaril::test {

class FakeInstanceHub {
 public:
  std::vector<platform::Launch> handed;  // every launch handed to the first one

 private:
  friend class FakeSingleInstance;
  std::mutex mutex_;
  bool claimed_ = false;
  platform::LaunchHandler first_;
};

class FakeSingleInstance final : public platform::SingleInstance {
 public:
  explicit FakeSingleInstance(FakeInstanceHub& hub) : hub_(hub) {}
  ~FakeSingleInstance() override {
    if (!first_) return;
    std::lock_guard lock(hub_.mutex_);
    hub_.claimed_ = false;
    hub_.first_ = nullptr;
  }
  runtime::Result<platform::ClaimOutcome> claim(const platform::Launch& launch,
                                                platform::LaunchHandler on_launch) override {
    platform::LaunchHandler first;
    {
      std::lock_guard lock(hub_.mutex_);
      if (!hub_.claimed_) {
        hub_.claimed_ = first_ = true;
        hub_.first_ = std::move(on_launch);
        return platform::ClaimOutcome::first;
      }
      hub_.handed.push_back(launch);
      first = hub_.first_;
    }
    if (first) first(launch);
    return platform::ClaimOutcome::handed_over;
  }

 private:
  FakeInstanceHub& hub_;
  bool first_ = false;
};

}  // namespace tessaril::test
