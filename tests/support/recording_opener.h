#pragma once
// A system opener that opens nothing: it keeps every address it is handed.
#include "platform/opener.h"
#include "runtime/result.h"

#include <mutex>
#include <string>
#include <vector>

namespace tessaril::test {

class RecordingOpener final : public platform::Opener {
 public:
  runtime::Result<> open(const std::string& address) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(address);
    if (!error_.empty()) return tl::unexpected(error_);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::string error_;
};

}  // namespace tessaril::test
