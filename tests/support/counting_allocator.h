#pragma once
// Counts the heap allocations the current thread makes while a count runs
// (the whole test program's operator new is replaced to do it), for tests
// that show a path allocates nothing.
#include <cstddef>

namespace tessaril::test {

class AllocationCount {
 public:
  AllocationCount();   // starts counting on this thread
  ~AllocationCount();  // stops
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  std::size_t allocations() const;
};

}  // namespace tessaril::test
