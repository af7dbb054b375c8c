// The carried voice-activity model: its copy in the models folder, and the
// real detector (whisper.cpp with the converted Silero weights) on speech
// spoken by espeak-ng with silence around it.
#include "local_asr/segmenter.h"
#include "local_asr/voice_detector.h"

#include "support/spoken.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tessaril::local_asr::engine {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VoiceDetectorFile, WrittenWhenMissingOrDifferentAndLeftWhenTheSame) {
  ASSERT_EQ(carried_voice_detector.size(), 885'098u);
  ASSERT_EQ(carried_voice_detector.substr(0, 4), std::string_view("lmgg", 4));  // the ggml magic, little-endian

  test::TempDir dir("vad-file");
  const fs::path models = dir / "deeper" / "models";
  auto written = ensure_voice_detector(models);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, models / "ggml-silero-v6.2.0.bin");
  EXPECT_EQ(read_all(*written), carried_voice_detector);
  EXPECT_FALSE(fs::exists(models / "ggml-silero-v6.2.0.bin.part"));

  // The same length, other bytes (an older detector): written again.
  std::string other(carried_voice_detector);
  other[1000] ^= 0x55;
  std::ofstream(*written, std::ios::binary | std::ios::trunc) << other;
  ASSERT_EQ(fs::file_size(*written), carried_voice_detector.size());
  ASSERT_TRUE(ensure_voice_detector(models));
  EXPECT_EQ(read_all(*written), carried_voice_detector);

  // The same bytes: left as they are.
  const auto before = fs::last_write_time(*written);
  ASSERT_TRUE(ensure_voice_detector(models));
  EXPECT_EQ(fs::last_write_time(*written), before);

  std::ofstream(dir / "plain") << "x";
  auto refused = ensure_voice_detector(dir / "plain" / "models");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("the models folder could not be made: ", 0), 0u);
}

TEST(RealVoiceDetector, FindsTheSpeechAndNothingInTheSilenceAroundIt) {
  test::TempDir dir("vad-real");
  auto speech = test::spoken("The quarterly numbers look good, and we will ship the new version on Monday.", dir / "speech.wav");
  ASSERT_GT(speech.size(), 16'000u) << "espeak-ng gave no speech";

  // 1.5 s of faint noise, the speech, 1.5 s of faint noise (loud enough that
  // the detector is asked about every block).
  std::vector<float> clip;
  std::uint32_t x = 7;
  auto noise = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      clip.push_back(0.004f * (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 2.0f);
    }
  };
  noise(24'000);
  const std::size_t speech_from = clip.size();
  clip.insert(clip.end(), speech.begin(), speech.end());
  const std::size_t speech_to = clip.size();
  noise(24'000);

  auto path = ensure_voice_detector(dir / "models");
  ASSERT_TRUE(path);
  Recogniser& r = whisper_recogniser();
  const VadHandle vad = r.vad_load(path->string(), 1);
  ASSERT_TRUE(vad) << "whisper.cpp did not load the carried detector";
  VadTail tail(r, vad);

  std::size_t voice_in_speech = 0, speech_blocks = 0, voice_in_silence = 0;
  for (std::size_t at = 0; at + 1600 <= clip.size(); at += 1600) {
    tail.push(std::span<const float>(clip.data() + at, 1600));
    auto p = tail.newest_block_probability();
    ASSERT_TRUE(p);
    const bool voiced = *p > 0.35f;
    // Blocks wholly inside the speech, and wholly in the silence (with the
    // detector's window of 0.6 s passed).
    if (at >= speech_from && at + 1600 <= speech_to) {
      ++speech_blocks;
      voice_in_speech += voiced;
    } else if (at + 1600 <= speech_from || at >= speech_to + 9600) {
      voice_in_silence += voiced;
    }
  }
  EXPECT_EQ(voice_in_silence, 0u);
  EXPECT_GE(voice_in_speech * 10, speech_blocks * 6) << voice_in_speech << " of " << speech_blocks;
}

}  // namespace
}  // namespace tessaril::local_asr::engine
