// The cost of the capture path per second of audio: the data callbacks
// (conversion, mix-down, resampling, the rings), the pump's cycles and the
// local engine's copy, on 60 s of 48 kHz stereo float in 10 ms buffers for
// both sources, beside a bare baseline (a copy of the same buffers into a
// preallocated ring and one plain 16-bit conversion); then the same two under
// callgrind as instructions; then the client processor time of the real
// engine capturing both sources from the session's PulseAudio beside a bare
// libpulse capture of the same sources with the same fragments.
#include "bare_capture.h"
#include "audio/capture_state.h"
#include "audio/audio_engine.h"
#include "audio/local_inputs.h"
#include "platform/linux/pulse_capture.h"
#include "audio/pump.h"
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
using tessaril::bench::BareCapture;
using tessaril::bench::cpu_per_second;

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
  auto [tx, rx] = runtime::make_channel<audio::AudioBlock>(io.get_executor(), audio::block_channel_capacity);
  auto [you_tx, you_rx] = runtime::make_thread_channel<std::vector<float>>(audio::local_input_lists);
  auto [others_tx, others_rx] = runtime::make_thread_channel<std::vector<float>>(audio::local_input_lists);
  local->fill(audio::LocalInputs{you_tx, others_tx});
  audio::Pump pump({std::make_shared<audio::PumpStop>(), rings, local, std::move(tx)});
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
