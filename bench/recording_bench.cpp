// The processor time of the whole recording path per second of audio: the
// capture of both sources from the session's PulseAudio, the pump cutting
// blocks, and the audio stream sending them as WebSocket messages to the
// loopback fake service (run in a child process, so its work is not counted),
// beside a bare libpulse capture of the same two sources in the same run.
// Target: the path under 1 % of one core (10 ms of processor time per second).
#include "bare_capture.h"

#include "audio/audio_engine.h"
#include "audio/local_inputs.h"
#include "fake_service/fake_service.h"
#include "platform/linux/pulse_capture.h"
#include "audio/pump.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "runtime/unbounded_channel.h"
#include "runtime/watch.h"
#include "service/net/net_context.h"
#include "service/net/websocket.h"
#include "stream/stream.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

using namespace tessaril;

namespace {

constexpr int seconds = 10;

// The fake service in a child process, forked before this process starts any
// thread; its port comes back through a pipe.
struct ChildService {
  pid_t pid = -1;
  std::uint16_t port = 0;

  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(fds[0]);
      fake::FakeService service;
      service.on_websocket("/ws/*", fake::WsPlan{});
      const std::uint16_t p = service.port();
      (void)!write(fds[1], &p, sizeof p);
      close(fds[1]);
      for (;;) pause();
    }
    close(fds[1]);
    const bool read_port = read(fds[0], &port, sizeof port) == sizeof port;
    close(fds[0]);
    return read_port;
  }
  ~ChildService() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

int main() {
  ChildService child;
  if (!child.start()) {
    std::printf("recording path: not measured (the fake service did not start)\n");
    return 0;
  }

  double path_cpu = -1;
  std::uint64_t blocks_sent = 0;
  {
    runtime::Runtime rt(1, 1);
    runtime::SystemClock clock(rt.executor());
    auto system = platform::pulse::make_pulse_audio_system("Tessaril bench");
    auto rings = std::make_shared<audio::SampleRings>();
    auto engine = audio::engine::start({}, rings, *system, clock);
    if (!engine) {
      std::printf("recording path: not measured (%s)\n", engine.error().c_str());
      return 0;
    }
    auto [block_sender, block_receiver] = runtime::make_channel<audio::AudioBlock>(rt.executor(),
                                                                                   audio::block_channel_capacity);
    auto pump = audio::start_pump_thread(audio::PumpInputs{std::make_shared<audio::PumpStop>(), rings,
                                                                 std::make_shared<audio::LocalInputsSlot>(),
                                                                 std::move(block_sender)},
                                            clock);
    if (!pump) {
      std::printf("recording path: not measured (the pump did not start: %s)\n", pump.error().c_str());
      return 0;
    }
    auto settings = net::socket_settings(net::NetContext{rt.blocking(), &clock});
    settings.audio = true;
    auto [event_sender, event_receiver] = runtime::make_unbounded_channel<stream::StreamEvent>();
    runtime::Watch<bool> stop(false);
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    const std::string address =
        "ws://127.0.0.1:" + std::to_string(child.port) + "/ws/bench-1/audio-stream?channels=2";
    stream::StreamTask task{address,        "bench-token",    {}, std::move(block_receiver),
                            std::move(event_sender), stop.subscribe(), sent};
    auto streaming = runtime::spawn_with_handle(
        rt.executor(), stream::run(std::move(task), stream::StreamDeps{&clock, net::socket_connector(settings)}));
    path_cpu = bench::cpu_per_second([&] { return sent->load() > 0; }, seconds);
    blocks_sent = sent->load();
    stop.set(true);
    audio::stop_pump(std::move(*pump));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!streaming.finished() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rt.stop();
  }

  double bare_cpu = -1;
  {
    bench::BareCapture bare;
    if (bare.start({"fake_mic", "tessaril_out.monitor"})) bare_cpu = bench::cpu_per_second([&] { return bare.bytes > 0; }, seconds);
  }

  std::printf("recording path (capture, pump, audio stream to the loopback fake; %llu blocks sent): %.2f ms of "
              "processor time per audio second (%.2f %% of one core; target: under 1 %%)\n",
              static_cast<unsigned long long>(blocks_sent), path_cpu, path_cpu / 10.0);
  std::printf("bare libpulse capture of the same two sources: %.2f ms per audio second (%.2f %% of one core); "
              "the path costs %.2f ms more\n",
              bare_cpu, bare_cpu / 10.0, path_cpu - bare_cpu);
  return 0;
}
