#pragma once
// The wall and processor time of one run of a step, averaged over many runs,
// and its line in a benchmark's table.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace tessaril::bench {

struct Cost {
  double wall_ms = 0, cpu_ms = 0;
};

inline double cpu_ms_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

inline Cost per_run(int runs, const std::function<void()>& fn) {
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = cpu_ms_now();
  for (int i = 0; i < runs; ++i) fn();
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  return {wall / runs, (cpu_ms_now() - cpu0) / runs};
}

inline void print(const char* what, int runs, Cost c) {
  std::printf("%-58s %5d runs  wall %8.3f ms  cpu %8.3f ms\n", what, runs, c.wall_ms, c.cpu_ms);
}

}  // namespace tessaril::bench
