#pragma once
// A stored record: the file's path and the live record behind a reader-writer
// lock. Every copy taken under the lock carries the record's sequence number,
// so a save of an older copy never overwrites a newer one on disk.
#include "runtime/file_writer.h"
#include "runtime/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tessaril::app {

template <typename T>
struct RecordCopy {
  T record;
  std::uint64_t sequence = 0;  // higher is newer
};

// Runs a job elsewhere: the program's posts it to the blocking pool.
using SaveRunner = std::function<void(std::function<void()>)>;

template <typename T>
class RecordStore {
 public:
  RecordStore(std::filesystem::path path, T initial)
      : record_(std::move(initial)), saves_(std::make_shared<Saves>(std::move(path))) {}

  const std::filesystem::path& path() const { return saves_->writer.path(); }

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
    return saves_->writer.save(bytes, sequence);
  }

  // Where write_soon writes from now on; set once, before the first save.
  void save_on(SaveRunner runner) {
    std::lock_guard lock(saves_->mutex);
    saves_->runner = std::move(runner);
  }
  // Writes the bytes of a copy by a job handed to the save runner, so that the
  // caller never waits for the disk; without a runner, at once. Copies handed
  // in before the job runs are written once, the newest of them. A failure is
  // told to `failed` on the thread that wrote.
  void write_soon(std::string bytes, std::uint64_t sequence, std::function<void(const std::string&)> failed) {
    SaveRunner runner;
    bool post = false;
    {
      std::lock_guard lock(saves_->mutex);
      if (!saves_->pending || saves_->pending->sequence < sequence)
        saves_->pending = Pending{std::move(bytes), sequence, std::move(failed)};
      runner = saves_->runner;
      post = runner && !std::exchange(saves_->job_out, true);
    }
    if (!runner) return saves_->write_pending();
    if (post) runner([saves = saves_] { saves->write_pending(); });
  }
  // Writes at once what was handed to write_soon and is not written yet: at
  // the end of the program, once the runner's pool has stopped, or where the
  // file must be on the disk before the next step.
  void flush() { saves_->write_pending(); }

 private:
  struct Pending {
    std::string bytes;
    std::uint64_t sequence = 0;
    std::function<void(const std::string&)> failed;
  };
  // Shared with the jobs handed out, which may run after the store is gone.
  struct Saves {
    explicit Saves(std::filesystem::path path) : writer(std::move(path)) {}
    files::FileWriter writer;
    std::mutex mutex;
    SaveRunner runner;
    std::optional<Pending> pending;
    bool job_out = false;  // a job is handed to the runner and has not taken the copy yet

    void write_pending() {
      std::optional<Pending> save;
      {
        std::lock_guard lock(mutex);
        save = std::exchange(pending, std::nullopt);
        job_out = false;
      }
      if (!save) return;
      auto saved = writer.save(save->bytes, save->sequence);
      if (!saved && save->failed) save->failed(saved.error());
    }
  };

  mutable std::shared_mutex mutex_;
  T record_;
  std::uint64_t sequence_ = 0;
  std::shared_ptr<Saves> saves_;
};

}  // namespace tessaril::app
