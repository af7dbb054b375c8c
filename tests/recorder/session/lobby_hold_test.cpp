// Audio held while a call waits for the notetaker: the newest 1,200 blocks
// are kept, and the hold gives back its channel and backlog however it ends,
// with the channel still taking the pump's blocks; a held capture that is
// let go closes on the blocking pool.
#include "recorder/session/lobby_hold.h"
#include "recorder/calls/waiting_calls.h"
#include "recorder/session/handover.h"
#include "recorder/sign_in.h"
#include "runtime/runtime.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstring>

namespace tessaril::test {
namespace {

audio::AudioBlock numbered(std::uint32_t n) {
  audio::AudioBlock block;
  block.bytes.resize(audio::block_bytes);
  std::memcpy(block.bytes.data(), &n, sizeof n);
  return block;
}
std::uint32_t number_of(const audio::AudioBlock& block) {
  std::uint32_t n = 0;
  std::memcpy(&n, block.bytes.data(), sizeof n);
  return n;
}

class LobbyHold : public ::testing::Test {
 protected:
  std::future<recorder::HeldAudio> hold(stream::AudioBacklog earlier = {}) {
    return boost::asio::co_spawn(runtime.executor(),
                                 recorder::hold_audio_blocks(std::move(earlier), recorder::lobby_backlog_cap,
                                                             std::move(channel.second)),
                                 boost::asio::use_future);
  }
  recorder::HeldAudio done(std::future<recorder::HeldAudio>& held) {
    EXPECT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return held.get();
  }

  runtime::Runtime runtime{2, 2};
  std::pair<runtime::Sender<audio::AudioBlock>, runtime::Receiver<audio::AudioBlock>> channel =
      runtime::make_channel<audio::AudioBlock>(runtime.executor(), 120);
};

TEST_F(LobbyHold, ThirteenHundredBlocksLeaveTheNewest1200) {
  auto held = hold();
  // Fed with waiting sends, so none is dropped on the way in.
  auto feed = boost::asio::co_spawn(
      runtime.executor(),
      [](runtime::Sender<audio::AudioBlock> to) -> boost::asio::awaitable<void> {
        for (std::uint32_t n = 1; n <= 1300; ++n) {
          auto sending = to.send(numbered(n));
          co_await std::move(sending);
        }
      }(channel.first),
      boost::asio::use_future);
  ASSERT_EQ(feed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  channel.first = {};  // the capture's sender goes: the hold ends with what it has
  auto result = done(held);
  ASSERT_EQ(result.backlog.size(), 1200u);
  EXPECT_EQ(number_of(result.backlog.front()), 101u);
  EXPECT_EQ(number_of(result.backlog.back()), 1300u);
}

TEST_F(LobbyHold, TheReleaseMarkEndsItAfterTheBlocksBeforeItAndThePumpCanStillSend) {
  stream::AudioBacklog earlier;
  earlier.push_back(numbered(1));
  auto held = hold(std::move(earlier));
  ASSERT_EQ(channel.first.try_send(numbered(2)), runtime::SendResult::sent);
  auto released = boost::asio::co_spawn(runtime.executor(), recorder::release_hold(channel.first), boost::asio::use_future);
  ASSERT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(released.get(), runtime::SendResult::sent);
  auto result = done(held);
  std::vector<std::uint32_t> numbers;
  for (const auto& b : result.backlog) numbers.push_back(number_of(b));
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2}));
  // The pump's next block is taken at once, for whoever receives next.
  EXPECT_EQ(channel.first.try_send(numbered(3)), runtime::SendResult::sent);
  EXPECT_EQ(number_of(*result.blocks.try_receive()), 3u);
}

TEST_F(LobbyHold, ItEndsWhenTheCaptureIsGone) {
  auto held = hold();
  ASSERT_EQ(channel.first.try_send(numbered(7)), runtime::SendResult::sent);
  channel.first = {};
  auto result = done(held);
  ASSERT_EQ(result.backlog.size(), 1u);
  EXPECT_EQ(number_of(result.backlog.front()), 7u);
}

// The engine's close may wait 3 s for the audio thread: wherever the waiting
// call lets its held capture go, the close is a job of the blocking pool and
// the recorder goes on at once.
TEST(HeldCapture, WhereverTheWaitingCallLetsItGoItClosesOnTheBlockingPool) {
  using Core = recorder::RecorderCore;
  struct Row {
    const char* name;
    std::function<void(RecorderHarness&, Core&)> let_go;
  };
  const std::vector<Row> rows{
      {"automatic recording switched off",
       [](RecorderHarness& h, Core& core) {
         h.set_settings([](app::Settings& s) { s.auto_record = false; });
         recorder::forget_waiting(core);
       }},
      {"keeping what is said switched off",
       [](RecorderHarness& h, Core& core) {
         h.set_settings([](app::Settings& s) { s.lobby_audio = false; });
         recorder::forget_waiting(core);
       }},
      {"the call asked about again",
       [](RecorderHarness& h, Core& core) { recorder::renew_waiting(h.process, *core.waiting.record); }},
      {"another waiting record in its place",
       [](RecorderHarness&, Core& core) { recorder::enter_waiting(core, recorder::WaitingRecord{}); }},
      {"the waiting call gone (the tick's and the start's way)",
       [](RecorderHarness&, Core& core) { core.waiting.record.reset(); }},
  };
  for (const auto& row : rows) {
    boost::asio::io_context pool;  // the blocking pool, held back: nothing runs on it until polled
    RecorderHarness h;
    h.blocking_pool = pool.get_executor();
    auto& core = h.core();
    core.waiting.record = recorder::WaitingRecord{};
    core.waiting.record->code = "notetaker_joining";
    core.waiting.record->lobby = h.lobby_hold();

    row.let_go(h, core);
    EXPECT_FALSE(core.waiting.record && core.waiting.record->lobby) << row.name;
    EXPECT_EQ(*h.audio.dropped, 0) << row.name << ": the recorder closed the devices itself";
    EXPECT_EQ(pool.poll(), 1u) << row.name;
    EXPECT_EQ(*h.audio.dropped, 1) << row.name << ": the blocking pool closed them, then joined the pump";
    EXPECT_EQ(h.clock.blocked_threads(), 0u) << row.name;
  }
}

}  // namespace
}  // namespace tessaril::test
