#include "audio/pump.h"
#include "support/eventually.h"
#include "support/io_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace tessaril;
using namespace std::chrono_literals;

namespace {

struct PumpFixture {
  test::IoFixture fx;
  std::shared_ptr<audio::SampleRings> rings = std::make_shared<audio::SampleRings>();
  std::shared_ptr<audio::LocalInputsSlot> local = std::make_shared<audio::LocalInputsSlot>();
  std::shared_ptr<audio::PumpStop> stop = std::make_shared<audio::PumpStop>();
  runtime::Receiver<audio::AudioBlock> blocks;

  audio::PumpInputs inputs(std::size_t capacity = audio::block_channel_capacity) {
    auto [tx, rx] = runtime::make_channel<audio::AudioBlock>(fx.io.get_executor(), capacity);
    blocks = std::move(rx);
    return audio::PumpInputs{stop, rings, local, std::move(tx)};
  }
  std::vector<audio::AudioBlock> received() {
    std::vector<audio::AudioBlock> out;
    while (auto b = blocks.try_receive()) out.push_back(std::move(*b));
    return out;
  }
};

std::int16_t left(const audio::AudioBlock& b, std::size_t frame) {
  return static_cast<std::int16_t>(b.bytes[frame * 4] | (b.bytes[frame * 4 + 1] << 8));
}
std::int16_t right(const audio::AudioBlock& b, std::size_t frame) {
  return static_cast<std::int16_t>(b.bytes[frame * 4 + 2] | (b.bytes[frame * 4 + 3] << 8));
}

}  // namespace

TEST(Pump, CyclesCutWholeBlocksFromWhatTheQueuesHold) {
  struct Row {
    std::size_t mic, call;
    std::size_t blocks;
  };
  for (const auto& row : std::vector<Row>{{3'999, 3'999, 0}, {12'000, 2'000, 3}, {4'000, 0, 1}, {0, 8'000, 2}}) {
    PumpFixture p;
    audio::Pump pump(p.inputs());
    p.rings->push_microphone(std::vector<float>(row.mic, 0.5f));
    p.rings->push_call_audio(std::vector<float>(row.call, -0.5f));
    EXPECT_FALSE(pump.cycle());
    auto got = p.received();
    ASSERT_EQ(got.size(), row.blocks) << row.mic << "/" << row.call;
    for (std::size_t b = 0; b < got.size(); ++b) {
      ASSERT_EQ(got[b].bytes.size(), audio::block_bytes);
      for (std::size_t f : {std::size_t{0}, std::size_t{3'999}}) {
        const std::size_t at = b * audio::block_frames + f;
        EXPECT_EQ(left(got[b], f), at < row.mic ? 16'383 : 0) << "block " << b << " frame " << f;
        EXPECT_EQ(right(got[b], f), at < row.call ? -16'384 : 0) << "block " << b << " frame " << f;
      }
    }
    // Less than a block stays for the next cycle or the stop.
    EXPECT_EQ(p.rings->microphone.size(), row.mic % 4'000);
  }
}

TEST(Pump, BlocksCarrySixteenBitLittleEndianFramesMicrophoneFirst) {
  PumpFixture p;
  audio::Pump pump(p.inputs());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Value by value: 1.5, -1.0, 0.5, -0.5, not-a-number, and 0x1234 / -2 for the byte order.
  std::vector<float> mic{1.5f, -1.0f, 0.5f, -0.5f, nan, 0x1234 / 32'767.0f};
  std::vector<float> call{-0.5f, 0.5f, nan, 1.5f, -1.0f, -2.0f / 32'768.0f};
  mic.resize(4'000, 0.0f);
  call.resize(4'000, 0.0f);
  p.rings->push_microphone(mic);
  p.rings->push_call_audio(call);
  pump.cycle();
  auto got = p.received();
  ASSERT_EQ(got.size(), 1u);
  const std::vector<std::int16_t> want_left{32'767, -32'768, 16'383, -16'384, 0, 0x1234};
  const std::vector<std::int16_t> want_right{-16'384, 16'383, 0, 32'767, -32'768, -2};
  for (std::size_t i = 0; i < want_left.size(); ++i) {
    EXPECT_EQ(left(got[0], i), want_left[i]) << i;
    EXPECT_EQ(right(got[0], i), want_right[i]) << i;
  }
  const std::vector<std::uint8_t> frame5(got[0].bytes.begin() + 20, got[0].bytes.begin() + 24);
  EXPECT_EQ(frame5, (std::vector<std::uint8_t>{0x34, 0x12, 0xfe, 0xff}));
}

TEST(Pump, DropsOnAClosedChannelWarnAtTheFirstAndEveryFortieth) {
  PumpFixture p;
  test::LogCapture logs;
  audio::Pump pump(p.inputs());
  p.blocks.close();
  for (int i = 0; i < 100; ++i) {
    p.rings->push_microphone(std::vector<float>(4'000, 0.1f));
    pump.cycle();
  }
  EXPECT_EQ(pump.dropped(), 100u);
  std::vector<std::string> warnings;
  for (const auto& line : logs.lines()) {
    if (line.target == "tessaril_desktop_lib::recorder" && line.level == "warning") warnings.push_back(line.text);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "audio frames dropped: the socket task is not keeping up (1 so far)",
                          "audio frames dropped: the socket task is not keeping up (41 so far)",
                          "audio frames dropped: the socket task is not keeping up (81 so far)",
                      }));
}

TEST(Pump, TheLocalEngineGetsEachBlockFirstAndAClosedSideCountsItsFrames) {
  PumpFixture p;
  audio::Pump pump(p.inputs());
  auto [you_tx, you_rx] = runtime::make_thread_channel<std::vector<float>>(audio::local_input_lists);
  auto [others_tx, others_rx] = runtime::make_thread_channel<std::vector<float>>(audio::local_input_lists);
  others_rx.close();
  audio::LocalInputs inputs{you_tx, others_tx};
  auto skipped = inputs.skipped;
  p.local->fill(std::move(inputs));
  p.rings->push_microphone(std::vector<float>(8'000, 0.5f));
  p.rings->push_call_audio(std::vector<float>(8'000, -0.25f));
  pump.cycle();
  EXPECT_EQ(p.received().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    auto list = you_rx.try_receive();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4'000u);
    EXPECT_EQ((*list)[0], 16'383.0f / 32'768.0f);
  }
  EXPECT_EQ(skipped->you, 0u);
  EXPECT_EQ(skipped->others, 8'000u);

  // No local engine: blocks go only to the channel.
  p.local->take();
  p.rings->push_microphone(std::vector<float>(4'000, 0.5f));
  pump.cycle();
  EXPECT_EQ(p.received().size(), 1u);
  EXPECT_FALSE(you_rx.try_receive());
}

TEST(Pump, AStopWithTwoBlocksQueuedOffersBothThenTheThreadEnds) {
  PumpFixture p;
  auto handle = audio::start_pump_thread(p.inputs(), p.fx.clock);
  ASSERT_TRUE(handle);
  // The first cycle ran at once and found nothing; the thread sleeps on the clock.
  ASSERT_TRUE(test::eventually([&] { return p.fx.clock.blocked_threads() == 1; }));
  p.rings->push_call_audio(std::vector<float>(8'000, 0.25f));
  audio::stop_pump(std::move(*handle));  // wakes the sleep; that cycle sees the flag
  EXPECT_EQ(p.received().size(), 2u);
  EXPECT_EQ(p.fx.clock.blocked_threads(), 0u);
  EXPECT_EQ(audio::cut_last_block(*p.rings), std::nullopt);  // nothing was left behind
}

TEST(Pump, TheLastBlockIsWhatIsLeftAndTheLongerQueueDecides) {
  audio::SampleRings rings;
  EXPECT_EQ(audio::cut_last_block(rings), std::nullopt);
  rings.push_microphone(std::vector<float>(10, 0.5f));
  rings.push_call_audio(std::vector<float>(2'500, 0.5f));
  auto last = audio::cut_last_block(rings);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->frames(), 2'500u);
  EXPECT_EQ(left(*last, 9), 16'383);
  EXPECT_EQ(left(*last, 10), 0);
  EXPECT_EQ(right(*last, 2'499), 16'383);
}

// The pump sleeps until the capture's pushes complete a block on both sides:
// a side whose block comes a little after the other's (within the limit) is
// never cut short, so the block carries both sides whole.
TEST(Pump, ABlockIsCutOnceBothSidesHoldItAndNeitherIsCutShort) {
  PumpFixture p;
  auto handle = audio::start_pump_thread(p.inputs(), p.fx.clock);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(test::eventually([&] { return p.fx.clock.blocked_threads() == 1; }));
  std::vector<audio::AudioBlock> got;
  auto take = [&] {
    for (auto& b : p.received()) got.push_back(std::move(b));
    return got.size();
  };
  for (int round = 0; round < 3; ++round) {
    p.rings->push_microphone(std::vector<float>(audio::block_frames, 0.25f));
    p.fx.clock.advance(audio::pump_side_wait - 1ms);
    p.rings->push_call_audio(std::vector<float>(audio::block_frames / 2, -0.5f));
    p.rings->push_call_audio(std::vector<float>(audio::block_frames / 2, -0.5f));
    ASSERT_TRUE(test::eventually([&] { return take() == static_cast<std::size_t>(round + 1); })) << round;
  }
  audio::stop_pump(std::move(*handle));
  EXPECT_EQ(take(), 3u);
  for (const auto& b : got) {
    ASSERT_EQ(b.frames(), audio::block_frames);
    for (std::size_t f : {std::size_t{0}, audio::block_frames / 2, audio::block_frames - 1}) {
      EXPECT_EQ(left(b, f), 8'191) << f;
      EXPECT_EQ(right(b, f), -16'384) << f << ": the call audio's side was cut short";
    }
  }
}

// A side that stays silent holds the other back only for the limit: then the
// block goes with the silent side filled with zeros.
TEST(Pump, ABlockOnOneSideAloneIsCutOnceItHasWaitedTheLimit) {
  PumpFixture p;
  auto handle = audio::start_pump_thread(p.inputs(), p.fx.clock);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(test::eventually([&] { return p.fx.clock.blocked_threads() == 1; }));
  p.rings->push_microphone(std::vector<float>(audio::block_frames, 0.25f));
  p.fx.clock.advance(audio::pump_side_wait - 1ms);
  EXPECT_TRUE(p.received().empty());
  std::vector<audio::AudioBlock> got;
  ASSERT_TRUE(test::eventually([&] {
    p.fx.clock.advance(audio::pump_side_wait);
    for (auto& b : p.received()) got.push_back(std::move(b));
    return !got.empty();
  }));
  audio::stop_pump(std::move(*handle));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(left(got[0], 0), 8'191);
  EXPECT_EQ(right(got[0], 0), 0);
  EXPECT_EQ(right(got[0], audio::block_frames - 1), 0);
}
