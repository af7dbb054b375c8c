#pragma once
// What the capture benchmarks share: the process's processor time, a bare
// libpulse capture of two sources (read and copied, nothing else), and the
// processor time per second of capture once the sources deliver.
#include <pulse/pulseaudio.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tessaril::bench {

inline double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A bare libpulse capture: two record streams, read and copied, nothing else.
struct BareCapture {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  pa_context* ctx = nullptr;
  std::vector<pa_stream*> streams;
  std::vector<char> buffer = std::vector<char>(1 << 20);
  std::size_t bytes = 0;

  bool start(const std::vector<std::string>& sources) {
    ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "bare capture");
    pa_context_set_state_callback(ctx, [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); }, loop);
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    pa_threaded_mainloop_start(loop);
    pa_threaded_mainloop_lock(loop);
    while (pa_context_get_state(ctx) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) { pa_threaded_mainloop_unlock(loop); return false; }
      pa_threaded_mainloop_wait(loop);
    }
    for (const auto& source : sources) {
      pa_sample_spec spec{PA_SAMPLE_S16LE, 48'000, 2};
      pa_stream* s = pa_stream_new(ctx, "bare", &spec, nullptr);
      pa_stream_set_read_callback(s, [](pa_stream* s, std::size_t, void* self) {
        auto* b = static_cast<BareCapture*>(self);
        const void* data; std::size_t n;
        while (pa_stream_peek(s, &data, &n) == 0 && n > 0) {
          if (data) std::memcpy(b->buffer.data(), data, std::min(n, b->buffer.size()));
          b->bytes += n;
          pa_stream_drop(s);
        }
      }, this);
      pa_buffer_attr attr;
      std::memset(&attr, 0xff, sizeof attr);
      attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(50'000, &spec));
      pa_stream_connect_record(s, source.c_str(), &attr, static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
      streams.push_back(s);
    }
    pa_threaded_mainloop_unlock(loop);
    return true;
  }
  ~BareCapture() {
    pa_threaded_mainloop_lock(loop);
    for (auto* s : streams) { pa_stream_disconnect(s); pa_stream_unref(s); }
    if (ctx) { pa_context_disconnect(ctx); pa_context_unref(ctx); }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
};

// Processor time per second of capture, over `seconds` once the sources deliver.
template <typename Delivering>
inline double cpu_per_second(Delivering delivering, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!delivering() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double c0 = cpu_ms();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return (cpu_ms() - c0) / seconds;
}


}  // namespace tessaril::bench
