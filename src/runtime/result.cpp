#include "runtime/result.h"

#include "runtime/log.h"

namespace tessaril::runtime {

void warn_if_failed(const Result<>& result, std::string_view module, std::string_view doing) {
  if (!result) log::get(module)->warn("{} failed: {}", doing, result.error());
}

}  // namespace tessaril::runtime
