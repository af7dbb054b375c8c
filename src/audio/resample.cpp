#include "audio/resample.h"

namespace tessaril::audio::resample {

Resampler::Resampler(std::uint64_t from_hz, std::uint64_t to_hz)
    : from_(from_hz == 0 || to_hz == 0 ? 1 : from_hz), to_(from_hz == 0 || to_hz == 0 ? 1 : to_hz) {}

void Resampler::process(std::span<const float> block, std::vector<float>& out) {
  const std::uint64_t n = block.size();
  if (n == 0) return;
  if (from_ == to_) {
    out.insert(out.end(), block.begin(), block.end());
    return;
  }
  const std::uint64_t h = last_ ? 1 : 0;
  const std::uint64_t end = to_ * (n + h - 1);
  // v[i]: the carried sample first when there is one, then the block.
  auto v = [&](std::uint64_t i) { return h ? (i == 0 ? *last_ : block[i - 1]) : block[i]; };
  const float to_f = static_cast<float>(to_);
  while (pos_ < end) {
    const std::uint64_t i = pos_ / to_;
    const std::uint64_t r = pos_ % to_;
    const float t = static_cast<float>(r) / to_f;
    const float a = v(i);
    const float b = v(i + 1);
    out.push_back((b - a) * t + a);
    pos_ += from_;
  }
  pos_ -= end;
  last_ = block.back();
}

}  // namespace tessaril::audio::resample
