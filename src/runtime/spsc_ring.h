#pragma once
// A ring between exactly one producer thread and one consumer thread that
// keeps the newest `keep` values: the producer (an audio callback) never
// waits, locks or allocates; values the consumer did not take before newer
// ones pushed them out are skipped and counted. Consumers may change hands
// (the pump, then the recorder's stop) only with an ordering between them,
// such as a thread join.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

namespace tessaril::runtime {

template <typename T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T> && std::atomic<T>::is_always_lock_free);

 public:
  // Keeps the newest `keep` values; a single push may be any length (only its
  // newest `keep` values can stay).
  explicit SpscRing(std::size_t keep)
      : keep_(keep),
        mask_(std::bit_ceil(std::max<std::size_t>(2 * keep, 2)) - 1),
        slots_(std::make_unique<std::atomic<T>[]>(mask_ + 1)) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  // Producer side.
  void push(std::span<const T> values) {
    std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t end = w + values.size();
    // Older values of an overlong push would be pushed out at once.
    if (values.size() > keep_) {
      values = values.subspan(values.size() - keep_);
      w = end - values.size();
    }
    // Tell the consumer which slots are about to be overwritten before writing them.
    claimed_.store(end, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // In at most two runs of slots: up to the ring's end, then from its start.
    const std::size_t start = w & mask_;
    const std::size_t first = std::min(values.size(), mask_ + 1 - start);
    // One atomic store a value keeps the consumer's reads defined; unrolled,
    // since the compiler cannot merge atomic stores.
#pragma GCC unroll 8
    for (std::size_t i = 0; i < first; ++i) slots_[start + i].store(values[i], std::memory_order_relaxed);
    for (std::size_t i = first; i < values.size(); ++i) slots_[i - first].store(values[i], std::memory_order_relaxed);
    written_.store(end, std::memory_order_release);
  }
  // `count` copies of `value` (silence that keeps time).
  void push_fill(std::size_t count, T value) {
    std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t end = w + count;
    if (count > keep_) w = end - keep_;
    claimed_.store(end, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::uint64_t i = w; i < end; ++i) slots_[i & mask_].store(value, std::memory_order_relaxed);
    written_.store(end, std::memory_order_release);
  }

  // How many values wait as the consumer's last pop left them (it may have
  // taken more since): the producer's own look, for telling the consumer.
  std::size_t size_for_producer() const {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t oldest = w > keep_ ? w - keep_ : 0;
    return static_cast<std::size_t>(w - std::max<std::uint64_t>(taken_.load(std::memory_order_acquire), oldest));
  }

  // Consumer side.
  // How many values wait (at most `keep`).
  std::size_t size() const {
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(w - start(w));
  }
  // How many values were skipped so far because newer ones pushed them out.
  std::uint64_t skipped() const {
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    return skipped_ + (start(w) - read_);
  }
  // Moves up to out.size() of the oldest waiting values into `out`; gives how many.
  std::size_t pop(std::span<T> out) {
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    std::uint64_t from = start(w);
    skipped_ += from - read_;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), w - from));
    const std::size_t at = from & mask_;
    const std::size_t first = std::min(n, mask_ + 1 - at);
#pragma GCC unroll 8
    for (std::size_t i = 0; i < first; ++i) out[i] = slots_[at + i].load(std::memory_order_relaxed);
    for (std::size_t i = first; i < n; ++i) out[i] = slots_[i - first].load(std::memory_order_relaxed);
    // A producer far ahead may have overwritten the first slots meanwhile:
    // those values were pushed out, so they count as skipped.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t claimed = claimed_.load(std::memory_order_relaxed);
    const std::uint64_t ring = mask_ + 1;
    if (claimed > from + ring) {
      const std::size_t torn = static_cast<std::size_t>(std::min<std::uint64_t>(claimed - ring - from, n));
      std::copy(out.begin() + torn, out.begin() + n, out.begin());
      n -= torn;
      from += torn;
      skipped_ += torn;
    }
    read_ = from + n;
    taken_.store(read_, std::memory_order_release);
    return n;
  }

 private:
  // The oldest value still kept, given the producer's count `w`.
  std::uint64_t start(std::uint64_t w) const { return std::max<std::uint64_t>(read_, w > keep_ ? w - keep_ : 0); }

  const std::size_t keep_;
  const std::size_t mask_;
  std::unique_ptr<std::atomic<T>[]> slots_;
  alignas(64) std::atomic<std::uint64_t> written_{0};  // values pushed so far
  std::atomic<std::uint64_t> claimed_{0};              // values pushed once the current push ends
  alignas(64) std::uint64_t read_ = 0;                 // consumer: values taken or skipped
  std::uint64_t skipped_ = 0;                          // consumer
  std::atomic<std::uint64_t> taken_{0};                // read_, for the producer's look
};

}  // namespace tessaril::runtime
