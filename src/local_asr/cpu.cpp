#include "local_asr/cpu.h"

#include "runtime/log.h"

namespace tessaril::local_asr {

bool processor_has(std::string_view feature) {
  __builtin_cpu_init();
  if (feature == "avx") return __builtin_cpu_supports("avx");
  if (feature == "avx2") return __builtin_cpu_supports("avx2");
  if (feature == "fma") return __builtin_cpu_supports("fma");
  if (feature == "f16c") return __builtin_cpu_supports("f16c");
  if (feature == "bmi2") return __builtin_cpu_supports("bmi2");
  return false;
}

bool CpuCheck::supported() {
  std::call_once(once_, [this] {
    supported_ = true;
    for (auto feature : required_features) {
      if (!probe_(feature)) {
        supported_ = false;
        break;
      }
    }
    if (!supported_)
      log::get("local_asr")
          ->warn("this computer's processor lacks one of [\"avx\", \"avx2\", \"fma\", \"f16c\", \"bmi2\"]: "
                 "the live transcript comes from the server");
  });
  return supported_;
}

}  // namespace tessaril::local_asr
