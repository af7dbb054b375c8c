#include "runtime/log.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>
#include <string>

namespace tessaril::log {
namespace {

// The logging facility is process-wide by nature (every thread and module
// writes to it), so it keeps its loggers here rather than in AppState.
struct Facility {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::filesystem::path file;
  bool file_sink_added = false;
};

Facility& facility() {
  static Facility f;
  return f;
}

std::string target_of(std::string_view module) {
  if (module.empty() || module == top_target) return top_target;
  if (module.starts_with(top_target)) return std::string(module);
  // Appended in place: g++ 12 reads `a + "::" + b` on a moved short string
  // as a copy out of bounds (-Warray-bounds).
  std::string target(top_target);
  target += "::";
  target += module;
  return target;
}

}  // namespace

std::unique_ptr<spdlog::formatter> line_format() {
  return std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%S.%eZ] %l %n: %v",
                                                     spdlog::pattern_time_type::utc);
}

std::shared_ptr<spdlog::logger> get(std::string_view module) {
  auto& f = facility();
  const auto name = target_of(module);
  std::lock_guard lock(f.mutex);
  if (auto it = f.loggers.find(name); it != f.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(name, f.sinks);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  f.loggers.emplace(name, logger);
  return logger;
}

bool init(const std::filesystem::path& dir) {
  auto& f = facility();
  std::lock_guard lock(f.mutex);
  if (f.file_sink_added) return true;
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  out->set_formatter(line_format());
  bool file_ok = true;
  try {
    std::filesystem::create_directories(dir);
    auto path = dir / "tessaril.log";
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), max_file_bytes, 1);
    file->set_formatter(line_format());
    f.sinks->add_sink(file);
    f.file = path;
  } catch (const std::exception&) {
    file_ok = false;
  }
  f.sinks->add_sink(out);
  f.file_sink_added = true;
  return file_ok;
}

std::filesystem::path file_path() {
  auto& f = facility();
  std::lock_guard lock(f.mutex);
  return f.file;
}

void add_sink(spdlog::sink_ptr sink) { facility().sinks->add_sink(std::move(sink)); }

void remove_sink(const spdlog::sink_ptr& sink) { facility().sinks->remove_sink(sink); }

void flush() { facility().sinks->flush(); }

}  // namespace tessaril::log
