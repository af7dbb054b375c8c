#pragma once
// Streaming linear-interpolation rate conversion of one mono source. The
// positions are whole numbers, so the output never drifts against the input:
// a 48,000 Hz source gives exactly every third sample, a 44,100 Hz source 160
// outputs for each 441 inputs. The newest input sample of each block waits
// for the next block, so the output lags the input by one input sample.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaril::audio::resample {

class Resampler {
 public:
  // A rate of 0 on either side gives a plain copy.
  Resampler(std::uint64_t from_hz, std::uint64_t to_hz);
  // Appends the converted samples of `block` to `out`.
  void process(std::span<const float> block, std::vector<float>& out);
  // How many samples the next block of `n` samples gives.
  std::size_t output_count(std::size_t n) const;
  // Writes them to `out` (room for output_count(block.size())); gives how many.
  std::size_t process_into(std::span<const float> block, float* out);

 private:
  std::optional<float> last_;  // the previous block's last sample
  std::uint64_t from_;         // input rate
  std::uint64_t to_;           // output rate
  std::uint64_t pos_ = 0;      // the next output's place, in 1/to of an input sample from `last_` (or the block's start)
  // Places only fall on multiples of gcd(from, to) within a sample: the
  // fraction r / to of each, worked out once (indexed by r / gcd); empty
  // when there would be too many.
  std::uint64_t gcd_ = 1;
  std::vector<float> fraction_;
};

}  // namespace tessaril::audio::resample
