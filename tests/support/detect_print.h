#pragma once
// Readable test failures for detection records.
#include "detect/call.h"
#include "detect/scan.h"

#include <ostream>

namespace tessaril::detect {

inline void PrintTo(const DetectedCall& c, std::ostream* os) {
  *os << "{" << call_app_key(c.app) << ", \"" << c.via << "\", " << c.browser.value_or("-") << ", "
      << c.meet_code.value_or("-") << "}";
}
inline void PrintTo(const SeenCallKey& k, std::ostream* os) {
  *os << "{" << call_app_key(k.app) << ", " << k.meet_code.value_or("-") << "}";
}
inline void PrintTo(const CallApp& a, std::ostream* os) { *os << call_app_key(a); }

}  // namespace tessaril::detect
