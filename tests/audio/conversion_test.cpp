#include "audio/capture_state.h"
#include "audio/resample.h"
#include "audio/sample_rings.h"
#include "support/counting_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

using namespace tessaril;
using audio::CaptureSource;
using audio::engine::CaptureState;

namespace {

std::vector<float> ramp(float from, std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

std::vector<float> drain(audio::SampleRing& ring) {
  std::vector<float> out(ring.size());
  out.resize(ring.pop(out));
  return out;
}

std::vector<float> resampled(std::uint64_t from, std::uint64_t to, const std::vector<std::vector<float>>& blocks,
                             std::size_t which) {
  audio::resample::Resampler r(from, to);
  std::vector<float> out;
  for (std::size_t i = 0; i <= which; ++i) {
    out.clear();
    r.process(blocks[i], out);
  }
  return out;
}

}  // namespace

// Each row: what the samples are, and what must come out.
TEST(Conversion, SampleFormatsMixDownAndResamplingGiveThePartsExamples) {
  auto rings = std::make_shared<audio::SampleRings>();
  auto mono16k = [&](auto on_block, auto samples) {
    CaptureState s(rings, 1, 16'000, CaptureSource::microphone);
    on_block(s, std::span(samples.data(), samples.size()));
    return drain(rings->microphone);
  };
  using I16 = std::vector<std::int16_t>;
  using U16 = std::vector<std::uint16_t>;
  using I32 = std::vector<std::int32_t>;
  EXPECT_EQ(mono16k(audio::engine::on_block_i16, I16{-32'768, 32'767, 0}),
            (std::vector<float>{-1.0f, 32'767.0f / 32'768.0f, 0.0f}));
  EXPECT_NEAR(32'767.0f / 32'768.0f, 0.999969f, 1e-6f);
  EXPECT_EQ(mono16k(audio::engine::on_block_u16, U16{0, 32'768, 65'535}),
            (std::vector<float>{-1.0f, 0.0f, 32'767.0f / 32'768.0f}));
  EXPECT_EQ(mono16k(audio::engine::on_block_i32, I32{std::numeric_limits<std::int32_t>::min(), 0, 1 << 30}),
            (std::vector<float>{-1.0f, 0.0f, 0.5f}));
  EXPECT_EQ(mono16k(audio::engine::on_block_f32, std::vector<float>{0.25f, -2.0f}), (std::vector<float>{0.25f, -2.0f}));

  // Mix-down: whole frames only; a stereo frame (0.5, -0.5) is 0.0; mono passes.
  struct Mix {
    std::vector<float> in;
    std::uint32_t channels;
    std::vector<float> out;
  };
  for (const auto& row : std::vector<Mix>{
           {ramp(0, 10), 3, {1.0f, 4.0f, 7.0f}},  // the tenth sample is dropped
           {{0.5f, -0.5f}, 2, {0.0f}},
           {{0.1f, 0.2f, 0.3f}, 1, {0.1f, 0.2f, 0.3f}},
           {{0.1f, 0.2f}, 0, {0.1f, 0.2f}},
       }) {
    std::vector<float> out;
    audio::engine::mix_to_mono(row.in, row.channels, out);
    EXPECT_EQ(out, row.out) << row.channels << " channels";
  }

  // 48,000 Hz: exactly every third sample, carried across blocks.
  const std::vector<std::vector<float>> at48k{ramp(0, 480), ramp(480, 480)};
  auto first48 = resampled(48'000, 16'000, at48k, 0);
  auto second48 = resampled(48'000, 16'000, at48k, 1);
  ASSERT_EQ(first48.size(), 160u);
  ASSERT_EQ(second48.size(), 160u);
  for (std::size_t i = 0; i < 160; ++i) {
    EXPECT_EQ(first48[i], 3.0f * i);
    EXPECT_EQ(second48[i], 480.0f + 3.0f * i);
  }

  // 44,100 Hz: 160 outputs for 441 inputs, interpolated.
  const std::vector<std::vector<float>> at44k{ramp(0, 441), ramp(441, 441)};
  auto first44 = resampled(44'100, 16'000, at44k, 0);
  ASSERT_EQ(first44.size(), 160u);
  EXPECT_FLOAT_EQ(first44[0], 0.0f);
  EXPECT_FLOAT_EQ(first44[1], 2.75625f);
  EXPECT_FLOAT_EQ(first44[2], 5.5125f);
  EXPECT_FLOAT_EQ(first44[159], 438.24375f);
  auto second44 = resampled(44'100, 16'000, at44k, 1);
  ASSERT_FALSE(second44.empty());
  EXPECT_FLOAT_EQ(second44[0], 441.0f);

  // 8,000 Hz upward: the first sample waits for the second.
  const std::vector<std::vector<float>> at8k{{1.0f}, {3.0f}};
  EXPECT_TRUE(resampled(8'000, 16'000, at8k, 0).empty());
  EXPECT_EQ(resampled(8'000, 16'000, at8k, 1), (std::vector<float>{1.0f, 2.0f}));

  // A one-sample first block only sets what is carried; equal rates pass
  // every block unchanged; a rate of 0 copies.
  EXPECT_TRUE(resampled(48'000, 16'000, {{0.7f}}, 0).empty());
  EXPECT_EQ(resampled(16'000, 16'000, {{0.1f, 0.2f}, {0.3f}}, 1), (std::vector<float>{0.3f}));
  EXPECT_EQ(resampled(0, 16'000, {{0.1f, 0.2f}}, 0), (std::vector<float>{0.1f, 0.2f}));
}

TEST(Conversion, A48kStereoStreamLandsInItsRingAt16kMono) {
  auto rings = std::make_shared<audio::SampleRings>();
  CaptureState s(rings, 2, 48'000, CaptureSource::call_audio);
  std::vector<float> frames;
  for (int i = 0; i < 480; ++i) {  // 10 ms: left i, right -i + 2i → mean i
    frames.push_back(0.0f);
    frames.push_back(2.0f * static_cast<float>(i) / 1000.0f);
  }
  audio::engine::on_block_f32(s, frames);
  EXPECT_EQ(rings->microphone.size(), 0u);
  auto got = drain(rings->call_audio);
  ASSERT_EQ(got.size(), 160u);
  EXPECT_FLOAT_EQ(got[1], 0.003f);
}

TEST(Rings, KeepTheNewestSecondAndCountWhatWasTrimmed) {
  audio::SampleRings rings;
  rings.push_microphone(ramp(0, 20'000));
  EXPECT_EQ(rings.microphone.size(), 16'000u);
  EXPECT_EQ(rings.microphone.trimmed(), 4'000u);
  const float more = 1.0f;
  rings.push_microphone(std::span(&more, 1));
  EXPECT_EQ(rings.microphone.size(), 16'000u);
  EXPECT_EQ(rings.microphone.trimmed(), 4'001u);
  auto kept = drain(rings.microphone);
  EXPECT_EQ(kept.front(), 4'001.0f);
  EXPECT_EQ(kept.back(), 1.0f);
  EXPECT_EQ(rings.call_audio.trimmed(), 0u);
}

TEST(Rings, PeaksIgnoreNotANumberAndMutedOrPausedPushSilence) {
  audio::SampleRings rings;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  rings.push_microphone(std::vector<float>{0.25f, nan, -0.5f});
  rings.push_call_audio(std::vector<float>{nan});
  auto peaks = rings.take_peaks();
  EXPECT_EQ(peaks.mic, 0.5f);
  EXPECT_EQ(peaks.call, 0.0f);
  EXPECT_EQ(rings.take_peaks().mic, 0.0f);  // taken: back to 0
  drain(rings.microphone);
  drain(rings.call_audio);

  const std::vector<float> loud(160, 0.75f);
  rings.set_muted(true);
  rings.push_microphone(loud);
  rings.push_call_audio(loud);
  EXPECT_EQ(drain(rings.microphone), std::vector<float>(160, 0.0f));
  EXPECT_EQ(drain(rings.call_audio), loud);
  peaks = rings.take_peaks();
  EXPECT_EQ(peaks.mic, 0.0f);  // silence for the mute leaves the peak alone
  EXPECT_EQ(peaks.call, 0.75f);

  rings.set_muted(false);
  rings.set_paused(true);
  rings.push_microphone(loud);
  rings.push_call_audio(loud);
  EXPECT_EQ(drain(rings.microphone), std::vector<float>(160, 0.0f));
  EXPECT_EQ(drain(rings.call_audio), std::vector<float>(160, 0.0f));
  peaks = rings.take_peaks();
  EXPECT_EQ(peaks.mic, 0.0f);
  EXPECT_EQ(peaks.call, 0.0f);
}

TEST(Rings, TheCallbackPathAllocatesNothingOnceRunning) {
  auto rings = std::make_shared<audio::SampleRings>();
  CaptureState mic(rings, 2, 48'000, CaptureSource::microphone);
  CaptureState call(rings, 4, 44'100, CaptureSource::call_audio);
  std::vector<float> stereo(960, 0.1f);       // 10 ms at 48 kHz
  std::vector<std::int16_t> quad(1'764, 300);  // 10 ms at 44.1 kHz, four channels
  std::vector<float> out(4'000);
  // The first buffers may grow the scratch lists; after that, nothing.
  audio::engine::on_block_f32(mic, stereo);
  audio::engine::on_block_i16(call, quad);
  test::AllocationCount count;
  for (int i = 0; i < 500; ++i) {
    audio::engine::on_block_f32(mic, stereo);
    audio::engine::on_block_i16(call, quad);
    if (i == 250) rings->set_muted(true);
    if (i % 25 == 0) rings->microphone.pop(out);
  }
  EXPECT_EQ(count.allocations(), 0u);
  EXPECT_GT(rings->call_audio.trimmed(), 0u);  // the call side was never read: it kept one second
}
