#pragma once
// The text of a failure caught as an exception pointer: what blocking work
// that did not end with a result reports in a log line or an answer.
#include <exception>
#include <string>

namespace tessaril::runtime {

inline std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the blocking task failed";
  }
}

}  // namespace tessaril::runtime
