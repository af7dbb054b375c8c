#pragma once
// Collects every log line written while it lives, for tests that check what
// the program logs (and what it must never log).
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaril::test {

struct CapturedLine {
  std::string target;
  std::string level;  // "info", "warning", "error", ...
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<CapturedLine> lines() const;
  bool contains(const std::string& target, const std::string& level, const std::string& text) const;
  bool any_contains(const std::string& fragment) const;  // in any line's text
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

// The target of the recorder's lines, which many tests look for.
inline constexpr const char* recorder_target = "tessaril_desktop_lib::recorder";

}  // namespace tessaril::test
