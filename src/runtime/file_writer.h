#pragma once
// The one way the program writes its own files (settings.json, state.json,
// window.json, logship.json): whole, through <name>.tmp, flushed, then renamed
// over the file, so a crash leaves the complete old or new record. Saves of
// one file are serialised, and a copy older than the newest written is skipped.
#include "runtime/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
  runtime::Result<SaveOutcome> save(std::string_view bytes, std::uint64_t sequence);
  // For writers with no record copies (each save is the newest).
  runtime::Result<SaveOutcome> save(std::string_view bytes);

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

// The one writer of each file the program owns: whoever saves a file gets
// the writer of its path from the program's one set, so no two writers of
// one file ever write its .tmp at once. Any thread.
class FileWriters {
 public:
  std::shared_ptr<FileWriter> writer_for(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<FileWriter>> writers_;
};

// The most read_file takes of a file.
inline constexpr std::size_t max_read_bytes = 16 * 1024 * 1024;

// Reads a whole file; none when it is missing or unreadable, when it is not a
// regular file (a named pipe, a device, a folder: never waited on, never read
// without end), or when it holds more than `max_read_bytes`.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace tessaril::files
