#include "support/log_capture.h"

#include "runtime/log.h"

#include <spdlog/details/null_mutex.h>

namespace tessaril::test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedLine> snapshot() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()),
                      std::string(spdlog::level::to_string_view(msg.level).data(),
                                  spdlog::level::to_string_view(msg.level).size()),
                      std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<CapturedLine> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
LogCapture::~LogCapture() { log::remove_sink(sink_); }
std::vector<CapturedLine> LogCapture::lines() const { return sink_->snapshot(); }
void LogCapture::clear() { sink_->clear(); }

bool LogCapture::contains(const std::string& target, const std::string& level, const std::string& text) const {
  for (const auto& l : sink_->snapshot()) {
    if (l.target == target && l.level == level && l.text == text) return true;
  }
  return false;
}

bool LogCapture::any_contains(const std::string& fragment) const {
  for (const auto& l : sink_->snapshot()) {
    if (l.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tessaril::test
