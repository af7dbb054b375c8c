#pragma once
// A stored record: the file's path and the live record behind a reader-writer
// lock. Every copy taken under the lock carries the record's sequence number,
// so a save of an older copy never overwrites a newer one on disk.
#include "runtime/file_writer.h"
#include "runtime/result.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

namespace tessaril::app {

template <typename T>
struct RecordCopy {
  T record;
  std::uint64_t sequence = 0;  // higher is newer
};

template <typename T>
class RecordStore {
 public:
  RecordStore(std::filesystem::path path, T initial) : record_(std::move(initial)), writer_(std::move(path)) {}

  const std::filesystem::path& path() const { return writer_.path(); }

  // A full copy for readers; the read lock is held only while copying.
  T snapshot() const {
    std::shared_lock lock(mutex_);
    return record_;
  }
  RecordCopy<T> copy() const {
    std::shared_lock lock(mutex_);
    return {record_, sequence_};
  }

  // Changes the record under the write lock and gives the copy taken under it.
  template <typename Fn>
  RecordCopy<T> change(Fn&& fn) {
    std::unique_lock lock(mutex_);
    std::forward<Fn>(fn)(record_);
    return {record_, ++sequence_};
  }

  // Writes the bytes of a copy whole; skipped when a newer copy is already on disk.
  runtime::Result<files::SaveOutcome> write(std::string_view bytes, std::uint64_t sequence) {
    return writer_.save(bytes, sequence);
  }

 private:
  mutable std::shared_mutex mutex_;
  T record_;
  std::uint64_t sequence_ = 0;
  files::FileWriter writer_;
};

}  // namespace tessaril::app
