#pragma once
// Whether this processor can run the local speech engine: the build compiles
// whisper.cpp for AVX, AVX2, FMA, F16C and BMI2 with no run-time dispatch, so
// a processor without one of them would stop on an illegal instruction.
#include <functional>
#include <mutex>
#include <string_view>

namespace tessaril::local_asr {

// Whether the processor has one named extension ("avx", "avx2", ...).
using FeatureProbe = std::function<bool(std::string_view feature)>;

// The processor's own answer (the compiler's run-time feature detection).
bool processor_has(std::string_view feature);

// The extensions checked, in order.
inline constexpr std::string_view required_features[] = {"avx", "avx2", "fma", "f16c", "bmi2"};

// The check, made once however many ask (a second caller waits for the first
// and shares its answer). A processor that fails it logs one warning.
class CpuCheck {
 public:
  explicit CpuCheck(FeatureProbe probe = processor_has) : probe_(std::move(probe)) {}
  bool supported();

 private:
  FeatureProbe probe_;
  std::once_flag once_;
  bool supported_ = false;
};

}  // namespace tessaril::local_asr
