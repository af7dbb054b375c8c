// The carried voice-activity model: its copy in the models folder, and the
// real detector (whisper.cpp with the converted Silero weights) on speech
// spoken by espeak-ng with silence around it.
#include "local_asr/segmenter.h"
#include "local_asr/voice_detector.h"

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

// espeak-ng's 22,050 Hz 16-bit mono speech, at 16 kHz.
std::vector<float> spoken(const std::string& words, const fs::path& wav) {
  const std::string command = "espeak-ng -w '" + wav.string() + "' '" + words + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const std::string bytes = read_all(wav);
  if (bytes.size() < 44) return {};
  std::size_t at = 12;
  std::uint32_t rate = 22050;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (id == "fmt ") std::memcpy(&rate, bytes.data() + at + 12, 4);
    if (id == "data") {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      std::vector<float> in(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::int16_t v;
        std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
        in[i] = static_cast<float>(v) / 32768.0f;
      }
      const double step = static_cast<double>(rate) / 16000.0;
      std::vector<float> out(static_cast<std::size_t>(static_cast<double>(n) / step));
      for (std::size_t i = 0; i < out.size(); ++i) {
        const double x = static_cast<double>(i) * step;
        const auto k = static_cast<std::size_t>(x);
        const double f = x - static_cast<double>(k);
        out[i] = static_cast<float>(in[k] * (1 - f) + (k + 1 < n ? in[k + 1] : 0.0f) * f);
      }
      return out;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

TEST(RealVoiceDetector, FindsTheSpeechAndNothingInTheSilenceAroundIt) {
  test::TempDir dir("vad-real");
  auto speech = spoken("The quarterly numbers look good, and we will ship the new version on Monday.", dir / "speech.wav");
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
