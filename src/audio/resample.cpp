#include "audio/resample.h"

#include <algorithm>
#include <numeric>

namespace tessaril::audio::resample {

Resampler::Resampler(std::uint64_t from_hz, std::uint64_t to_hz)
    : from_(from_hz == 0 || to_hz == 0 ? 1 : from_hz), to_(from_hz == 0 || to_hz == 0 ? 1 : to_hz) {
  gcd_ = std::gcd(from_, to_);
  const std::uint64_t steps = to_ / gcd_;
  if (from_ != to_ && steps <= 65'536) {
    fraction_.resize(steps);
    for (std::uint64_t j = 0; j < steps; ++j) {
      fraction_[j] = static_cast<float>(j * gcd_) / static_cast<float>(to_);
    }
  }
}

void Resampler::process(std::span<const float> block, std::vector<float>& out) {
  const std::size_t at = out.size();
  out.resize(at + output_count(block.size()));
  process_into(block, out.data() + at);
}

std::size_t Resampler::output_count(std::size_t n) const {
  if (n == 0) return 0;
  if (from_ == to_) return n;
  const std::uint64_t end = to_ * (n + (last_ ? 1 : 0) - 1);
  return pos_ < end ? static_cast<std::size_t>((end - pos_ + from_ - 1) / from_) : 0;
}

std::size_t Resampler::process_into(std::span<const float> block, float* dst) {
  const std::uint64_t n = block.size();
  if (n == 0) return 0;
  if (from_ == to_) {
    std::copy(block.begin(), block.end(), dst);
    return n;
  }
  const std::uint64_t h = last_ ? 1 : 0;
  const std::uint64_t end = to_ * (n + h - 1);
  const std::size_t count = output_count(n);
  if (count > 0) {
    // The place as whole input samples and a remainder in steps of the gcd,
    // moved on without dividing.
    std::uint64_t i = pos_ / to_;
    std::uint64_t rem = (pos_ % to_) / gcd_;
    const std::uint64_t step_i = from_ / to_;
    const std::uint64_t step_rem = (from_ % to_) / gcd_;
    const std::uint64_t rems = to_ / gcd_;
    const float to_f = static_cast<float>(to_);
    auto fraction = [&] { return fraction_.empty() ? static_cast<float>(rem * gcd_) / to_f : fraction_[rem]; };
    auto step = [&] {
      i += step_i;
      rem += step_rem;
      if (rem >= rems) {
        rem -= rems;
        ++i;
      }
    };
    std::size_t k = 0;
    // Between the carried sample and the block's first one.
    for (; k < count && i < h; ++k, step()) {
      const float a = *last_;
      dst[k] = (block[0] - a) * fraction() + a;
    }
    // Within the block: v[i] is block[i - h].
    const float* v = block.data();
    if (step_rem == 0 && k < count) {
      // A whole ratio (48 kHz, 96 kHz …): the fraction never changes, and
      // the loop takes every step_i-th sample.
      const float t = fraction();
      const float* at = v + (i - h);
      const std::size_t left = count - k;
      for (std::size_t j = 0; j < left; ++j) {
        const float a = at[j * step_i];
        const float b = at[j * step_i + 1];
        dst[k + j] = (b - a) * t + a;
      }
      i += left * step_i;
      k = count;
    }
    for (; k < count; ++k, step()) {
      const float a = v[i - h];
      const float b = v[i - h + 1];
      dst[k] = (b - a) * fraction() + a;
    }
    pos_ += count * from_;
  }
  // The place is now at or past the end of what was read.
  pos_ -= end;
  last_ = block.back();
  return count;
}

}  // namespace tessaril::audio::resample
