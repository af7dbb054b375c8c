#pragma once
// The one way the program writes its own files (settings.json, state.json,
// window.json, logship.json): whole, through <name>.tmp, flushed, then renamed
// over the file, so a crash leaves the complete old or new record. Saves of
// one file are serialised, and a copy older than the newest written is skipped.
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::files {

enum class SaveStep { opened, written, flushed, renamed };
enum class SaveOutcome { written, skipped_older };

class FileWriter {
 public:
  explicit FileWriter(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` as the whole file, creating the folder first. `sequence`
  // orders copies of the record: a copy taken before the newest one written is
  // skipped. The error text names what failed ("could not create {folder}: {why}").
  tl::expected<SaveOutcome, std::string> save(std::string_view bytes, std::uint64_t sequence);
  // For writers with no record copies (each save is the newest).
  tl::expected<SaveOutcome, std::string> save(std::string_view bytes);

  // Test hook: called after each step of a save.
  void set_step_hook(std::function<void(SaveStep)> hook);

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  bool any_written_ = false;
  std::uint64_t newest_written_ = 0;
  std::uint64_t unsequenced_ = 0;
  std::function<void(SaveStep)> hook_;
};

// Reads a whole file; none when it is missing or unreadable.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace tessaril::files
