// The cost of the capture path per second of audio: the data callbacks
// (conversion, mix-down, resampling, the rings), the pump's cycles and the
// local engine's copy, on 60 s of 48 kHz stereo float in 10 ms buffers for
// both sources, beside a bare baseline (a copy of the same buffers into a
// preallocated ring and one plain 16-bit conversion); then the same two under
// callgrind as instructions; then the client processor time of the real
// engine capturing both sources from the session's PulseAudio beside a bare
// libpulse capture of the same sources with the same fragments.
#include "audio/capture_state.h"
#include "audio/engine.h"
#include "audio/local_inputs.h"
#include "platform/linux/pulse_capture.h"
#include "recorder/pump.h"
#include "runtime/clock.h"

#include <boost/asio/io_context.hpp>
#include <pulse/pulseaudio.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace tessaril;

namespace {

constexpr int seconds_of_audio = 60;
constexpr int buffers_per_second = 100;      // 10 ms
constexpr std::size_t frames_per_buffer = 480;  // at 48 kHz
constexpr std::size_t samples_per_buffer = frames_per_buffer * 2;

std::vector<float> make_signal() {
  std::vector<float> v(samples_per_buffer * buffers_per_second);  // one second, repeated
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
  return v;
}

// The program's path: callbacks, rings, pump cycles every 50 ms, local copy.
extern "C" __attribute__((noinline)) std::uint64_t bench_pipeline_run(const float* signal) {
  boost::asio::io_context io;
  auto rings = std::make_shared<audio::SampleRings>();
  auto local = std::make_shared<audio::LocalInputsSlot>();
  auto [tx, rx] = runtime::make_channel<audio::AudioBlock>(io.get_executor(), recorder::block_channel_capacity);
  auto [you_tx, you_rx] = runtime::make_thread_channel<std::vector<float>>(audio::local_input_lists);
  auto [others_tx, others_rx] = runtime::make_thread_channel<std::vector<float>>(audio::local_input_lists);
  local->fill(audio::LocalInputs{you_tx, others_tx});
  recorder::Pump pump({std::make_shared<recorder::PumpStop>(), rings, local, std::move(tx)});
  audio::engine::CaptureState mic(rings, 2, 48'000, audio::CaptureSource::microphone);
  audio::engine::CaptureState call(rings, 2, 48'000, audio::CaptureSource::call_audio);
  std::uint64_t check = 0;
  for (int b = 0; b < seconds_of_audio * buffers_per_second; ++b) {
    const float* buf = signal + (b % buffers_per_second) * samples_per_buffer;
    audio::engine::on_block_f32(mic, {buf, samples_per_buffer});
    audio::engine::on_block_f32(call, {buf, samples_per_buffer});
    if (b % 5 == 4) {
      pump.cycle();
      while (auto block = rx.try_receive()) check += block->bytes[7];
      while (auto l = you_rx.try_receive()) check += l->size();
      while (auto l = others_rx.try_receive()) check += l->size();
    }
  }
  return check;
}

// The bare baseline: the same buffers copied into a preallocated ring and converted once to 16 bits.
extern "C" __attribute__((noinline)) std::uint64_t bench_baseline_run(const float* signal) {
  std::vector<float> ring(1 << 16);
  std::vector<std::int16_t> pcm(samples_per_buffer);
  std::size_t at = 0;
  std::uint64_t check = 0;
  for (int b = 0; b < seconds_of_audio * buffers_per_second; ++b) {
    const float* buf = signal + (b % buffers_per_second) * samples_per_buffer;
    for (int side = 0; side < 2; ++side) {
      const std::size_t first = std::min(samples_per_buffer, ring.size() - at);
      std::memcpy(ring.data() + at, buf, first * sizeof(float));
      std::memcpy(ring.data(), buf + first, (samples_per_buffer - first) * sizeof(float));
      at = (at + samples_per_buffer) % ring.size();
      for (std::size_t i = 0; i < samples_per_buffer; ++i) pcm[i] = static_cast<std::int16_t>(buf[i] * 32'767.0f);
      check += static_cast<std::uint16_t>(pcm[side]) + ring[at / 2] > 0;
    }
  }
  return check;
}

double best_ns(std::uint64_t (*fn)(const float*), const float* signal) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    volatile auto sink = fn(signal);
    (void)sink;
    best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Instructions of one run under callgrind; none when valgrind is not there.
std::optional<double> instructions(const char* self, const char* which) {
  const std::string fn = std::string("bench_") + which + "_run";
  const std::string cmd = std::string("valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no "
                                      "--toggle-collect=") + fn + " " + self + " --only=" + which + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  if (pclose(p) != 0) return std::nullopt;
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("Collected : ([0-9]+)"))) return std::nullopt;
  return std::stod(m[1]);
}

double cpu_ms() {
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
double cpu_per_second(Delivering delivering, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!delivering() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double c0 = cpu_ms();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return (cpu_ms() - c0) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const auto signal = make_signal();
  if (argc > 1 && std::string(argv[1]).rfind("--only=", 0) == 0) {
    const std::string which = std::string(argv[1]).substr(7);
    return (which == "pipeline" ? bench_pipeline_run(signal.data()) : bench_baseline_run(signal.data())) == 0;
  }

  const double pipeline = best_ns(bench_pipeline_run, signal.data()) / seconds_of_audio;
  const double baseline = best_ns(bench_baseline_run, signal.data()) / seconds_of_audio;
  std::printf("capture path (2 x 48 kHz stereo float, 10 ms buffers): %.0f ns per audio second\n", pipeline);
  std::printf("bare baseline (copy into a ring + one 16-bit conversion): %.0f ns per audio second\n", baseline);
  std::printf("ratio: %.2fx (target: within 3x)\n", pipeline / baseline);

  auto ip = instructions(argv[0], "pipeline");
  auto ib = instructions(argv[0], "baseline");
  if (ip && ib) {
    std::printf("callgrind: capture path %.0f, baseline %.0f instructions per audio second, ratio %.2fx\n",
                *ip / seconds_of_audio, *ib / seconds_of_audio, *ip / *ib);
  } else {
    std::printf("callgrind: not measured (valgrind missing or failed)\n");
  }

  // The real engine against a bare capture, on the session's default devices.
  boost::asio::io_context io;
  runtime::SystemClock clock(io.get_executor());
  auto system = platform::pulse::make_pulse_audio_system("Tessaril bench");
  const int seconds = 5;
  double engine_cpu = -1;
  {
    auto rings = std::make_shared<audio::SampleRings>();
    auto engine = audio::engine::start({}, rings, *system, clock);
    if (!engine) {
      std::printf("real capture: not measured (%s)\n", engine.error().c_str());
      return 0;
    }
    std::vector<float> scratch(16'000);
    std::size_t taken = 0;
    engine_cpu = cpu_per_second([&] { taken += rings->call_audio.pop(scratch) + rings->microphone.pop(scratch); return taken > 0; }, seconds);
  }
  double bare_cpu = -1;
  {
    BareCapture bare;
    if (bare.start({"fake_mic", "tessaril_out.monitor"})) {
      bare_cpu = cpu_per_second([&] { return bare.bytes > 0; }, seconds);
    }
  }
  std::printf("real capture from PulseAudio (both sources, 50 ms fragments): engine %.2f ms, bare libpulse %.2f ms "
              "of processor time per second; ratio %.2fx\n",
              engine_cpu, bare_cpu, bare_cpu > 0 ? engine_cpu / bare_cpu : 0.0);
}
