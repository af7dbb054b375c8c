#include "runtime/spsc_ring.h"
#include "support/counting_allocator.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

using namespace tessaril;

TEST(SpscRing, KeepsTheNewestAndCountsWhatWasPushedOut) {
  runtime::SpscRing<float> ring(16'000);
  std::vector<float> block(20'000);
  std::iota(block.begin(), block.end(), 0.0f);
  ring.push(block);
  EXPECT_EQ(ring.size(), 16'000u);
  EXPECT_EQ(ring.skipped(), 4'000u);
  const float one = 20'000;
  ring.push(std::span(&one, 1));
  EXPECT_EQ(ring.size(), 16'000u);
  EXPECT_EQ(ring.skipped(), 4'001u);
  std::vector<float> out(3);
  ASSERT_EQ(ring.pop(out), 3u);
  EXPECT_EQ(out, (std::vector<float>{4'001, 4'002, 4'003}));
  ring.push_fill(2, 0.0f);
  EXPECT_EQ(ring.size(), 15'999u);
  out.assign(20'000, -1);
  ASSERT_EQ(ring.pop(out), 15'999u);
  EXPECT_EQ(out[15'996], 20'000);
  EXPECT_EQ(out[15'997], 0.0f);
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_EQ(ring.pop(out), 0u);
}

TEST(SpscRing, APushLocksNothingAndAllocatesNothing) {
  runtime::SpscRing<float> ring(16'000);
  std::vector<float> block(480, 0.25f);
  std::vector<float> out(4'000);
  test::AllocationCount count;
  for (int i = 0; i < 1'000; ++i) {
    ring.push(block);
    ring.push_fill(160, 0.0f);
    if (i % 5 == 0) ring.pop(out);
  }
  EXPECT_EQ(count.allocations(), 0u);
}

TEST(SpscRing, AProducerAndAConsumerOnTwoThreadsLoseNothingUncounted) {
  // Values are their own sequence numbers: what the consumer takes rises by
  // one except where it skips, and taken plus skipped is everything pushed.
  runtime::SpscRing<std::uint32_t> ring(1'000);
  constexpr std::uint32_t total = 2'000'000;
  std::thread producer([&] {
    std::vector<std::uint32_t> block(37);
    for (std::uint32_t next = 0; next < total;) {
      const auto n = std::min<std::uint32_t>(block.size(), total - next);
      for (std::uint32_t i = 0; i < n; ++i) block[i] = next + i;
      ring.push(std::span(block.data(), n));
      next += n;
    }
  });
  std::uint64_t taken = 0;
  std::int64_t last = -1;
  bool in_order = true;
  std::vector<std::uint32_t> out(300);
  for (;;) {
    const auto n = ring.pop(out);
    for (std::size_t i = 0; i < n; ++i) {
      if (static_cast<std::int64_t>(out[i]) <= last) in_order = false;
      last = out[i];
    }
    taken += n;
    if (last == total - 1) break;
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(taken + ring.skipped(), total);
}
