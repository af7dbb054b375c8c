// The audio stream over real sockets to the fake service: a minute of
// numbered blocks crosses five clean drops whole, once and in order; abrupt
// drops and a stalled peer lose at most what the small send buffer held.
#include "fake_service/fake_service.h"
#include "runtime/channel.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "runtime/watch.h"
#include "stream/stream.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/stepping_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using Do = fake::WsStep::Do;

constexpr std::uint32_t minute_of_blocks = 240;

audio::AudioBlock wire_numbered(std::uint32_t n) {
  audio::AudioBlock b;
  b.bytes.resize(audio::block_bytes);
  for (std::size_t i = 0; i < b.bytes.size(); ++i) b.bytes[i] = static_cast<std::uint8_t>((n * 131 + i * 7) & 0xff);
  std::memcpy(b.bytes.data(), &n, sizeof n);
  return b;
}

std::uint32_t wire_number_of(const std::string& bytes) {
  std::uint32_t n = 0;
  std::memcpy(&n, bytes.data(), sizeof n);
  return n;
}

class StreamWire : public ::testing::Test {
 protected:
  runtime::Runtime rt{2, 2};
  SteppingClock net_clock;
  net::NetContext net{rt.blocking(), &net_clock};
  runtime::ManualClock waits;  // the task's waits between attempts
  runtime::Watch<bool> stop{false};
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  runtime::TaskHandle task;

  void start(fake::FakeService& service, runtime::Receiver<audio::AudioBlock> blocks,
             std::chrono::milliseconds send_limit = 10s) {
    auto settings = net::socket_settings(net);
    settings.resolve = [](std::string) -> boost::asio::awaitable<runtime::Result<std::vector<net::ResolvedAddress>>> {
      co_return std::vector<net::ResolvedAddress>{{net::Family::v4, "127.0.0.1"}};
    };
    settings.audio = true;
    settings.send_limit = send_limit;
    auto [etx, erx] = runtime::make_unbounded_channel<stream::StreamEvent>();
    events_ = std::move(erx);
    stream::StreamTask t{service.ws_origin() + "/ws/s-1/audio-stream?channels=2", "tok", {}, std::move(blocks),
                         std::move(etx), stop.subscribe(), sent};
    task = runtime::spawn_with_handle(rt.executor(),
                                      stream::run(std::move(t), stream::StreamDeps{&waits, net::socket_connector(settings)}));
  }

  // Feeds the blocks faster than real time but never more than `ahead` ahead
  // of what the socket took (a recording makes 4 a second, far below what
  // loopback carries, so its backlog stays under its cap), ending every wait
  // between attempts at once.
  void feed(runtime::Sender<audio::AudioBlock>& blocks, std::uint32_t count, std::uint32_t ahead = 100) {
    for (std::uint32_t n = 0; n < count; ++n) {
      for (;;) {
        if (waits.pending_waits() > 0) waits.advance(8s);
        if (n < sent->load() + ahead && blocks.try_send(wire_numbered(n)) == runtime::SendResult::sent) break;
        std::this_thread::sleep_for(1ms);
      }
    }
  }

  // Waits until the service has the block numbered `last`, ending the waits
  // between attempts meanwhile.
  void until_received(const fake::FakeService& service, std::uint32_t last) {
    ASSERT_TRUE(eventually([&] {
      if (waits.pending_waits() > 0) waits.advance(8s);
      const auto got = received(service);
      return !got.empty() && wire_number_of(got.back()) == last;
    }, 30s));
  }

  // The recording ends; the last attempt's limit runs on the same clock, so
  // the clock stands still from here.
  void finish() {
    stop.set(true);
    ASSERT_TRUE(eventually([&] { return task.finished(); }, 30s));
  }

  // Every binary frame the service received, in order of connection and arrival.
  static std::vector<std::string> received(const fake::FakeService& service) {
    std::vector<std::string> out;
    for (const auto& c : service.websockets())
      for (const auto& f : c.frames)
        if (f.kind == fake::WsFrame::Kind::binary) out.push_back(f.payload);
    return out;
  }
  static std::vector<std::uint32_t> numbers(const std::vector<std::string>& blocks) {
    std::vector<std::uint32_t> out;
    for (const auto& b : blocks) out.push_back(wire_number_of(b));
    return out;
  }

  void TearDown() override {
    // The task goes before the clock and the signal it uses.
    if (task) {
      task.abort();
      EXPECT_TRUE(eventually([&] { return task.finished(); }));
    }
    if (!HasFailure()) return;
    for (const auto& l : logs_.lines()) std::printf("log: %s %s %s\n", l.target.c_str(), l.level.c_str(), l.text.c_str());
    std::printf("sent %llu, task %s\n", static_cast<unsigned long long>(sent->load()), task.finished() ? "ended" : "running");
  }

  runtime::UnboundedReceiver<stream::StreamEvent> events_;
  LogCapture logs_;
};

TEST_F(StreamWire, AMinuteOfAudioCrossesFiveCleanDropsWholeOnceAndInOrder) {
  fake::FakeService service;
  service.on_websocket("/ws/*", [](const fake::Request&, std::size_t n) {
    fake::WsPlan plan;
    // Each of the first five connections closes after 20 blocks and reads on
    // until the client goes (taking what the client sent meanwhile).
    if (n < 5) plan.steps.push_back({21, Do::close, "going away", std::uint16_t(n % 2 ? 1000 : 1001)});
    return plan;
  });
  auto [tx, rx] = runtime::make_channel<audio::AudioBlock>(rt.executor(), stream::backlog_cap);
  start(service, std::move(rx));
  // At most 20 queued beyond what was sent: a connection carries its 20 and
  // what was in flight when its close came, so five carry far less than the
  // minute and the five drops all happen before the stop.
  feed(tx, minute_of_blocks, 20);
  until_received(service, minute_of_blocks - 1);
  finish();

  const auto got = received(service);
  ASSERT_EQ(got.size(), minute_of_blocks);
  for (std::uint32_t n = 0; n < minute_of_blocks; ++n) {
    const auto want = wire_numbered(n);
    ASSERT_TRUE(got[n] == std::string(want.bytes.begin(), want.bytes.end())) << "block " << n;
  }
  EXPECT_EQ(sent->load(), minute_of_blocks);
  const auto connections = service.websockets();
  ASSERT_EQ(connections.size(), 6u);
  for (std::size_t c = 0; c < 5; ++c) {
    EXPECT_TRUE(connections[c].sent_close) << "connection " << c;
    EXPECT_GE(connections[c].binary_count(), 20u) << "connection " << c;
  }
  const auto& last = connections.back().frames;
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last[last.size() - 2].payload, R"({"type":"stop"})");
  EXPECT_EQ(last.back().kind, fake::WsFrame::Kind::close);
}

// A message beyond the socket's limit is a lost connection: told in the
// warning, and the task connects again; one at the limit is read.
TEST_F(StreamWire, AMessageOverTheLimitLosesTheConnectionAndOneAtTheLimitIsRead) {
  const std::string head = R"({"event":"transcript_final","text":")";
  const std::string tail = R"("})";
  struct Row {
    std::size_t message_bytes;
    bool lost;
  };
  for (const Row row : {Row{net::socket_message_limit, false}, Row{net::socket_message_limit + 1, true}}) {
    SCOPED_TRACE(row.message_bytes);
    logs_.clear();
    const std::string said(row.message_bytes - head.size() - tail.size(), 'a');
    fake::FakeService service;
    service.on_websocket("/ws/*", [&](const fake::Request&, std::size_t n) {
      fake::WsPlan plan;
      if (n == 0) plan.steps.push_back({1, Do::send_text, head + said + tail});
      return plan;
    });
    auto [tx, rx] = runtime::make_channel<audio::AudioBlock>(rt.executor(), stream::backlog_cap);
    start(service, std::move(rx));
    const std::string warning = "audio socket error: the service sent a message larger than 1 MiB";
    std::optional<std::string> final_text;
    ASSERT_TRUE(eventually([&] {
      if (waits.pending_waits() > 0) waits.advance(8s);
      while (auto e = events_.try_receive())
        if (auto* f = std::get_if<stream::stream_event::TranscriptFinal>(&*e)) final_text = f->text;
      if (row.lost) return service.websockets().size() == 2 && logs_.contains("tessaril_desktop_lib::stream", "warning", warning);
      return final_text.has_value();
    }, 30s));
    if (!row.lost) {
      EXPECT_EQ(final_text, said);
      EXPECT_EQ(service.websockets().size(), 1u);
    }
    EXPECT_EQ(final_text.has_value(), !row.lost);
    // The first connection was failed by the program with "message too big".
    if (row.lost) {
      ASSERT_TRUE(service.wait_for_websockets([](const auto& all) { return all[0].client_gone; }, 10s));
      const auto& frames = service.websockets()[0].frames;
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames.back().kind, fake::WsFrame::Kind::close);
      EXPECT_EQ(frames.back().code, std::optional<std::uint16_t>(1009));
    }
    task.abort();
    ASSERT_TRUE(eventually([&] { return task.finished(); }));
  }
}

// What a peer that goes away without a word may have swallowed: the send
// buffer (which the kernel doubles), the peer's receive buffer (doubled too)
// and one read of the fake's.
constexpr std::size_t peer_receive_buffer = 32 * 1024;
constexpr std::size_t lost_bound_blocks =
    (2 * net::audio_send_buffer_bytes + 2 * peer_receive_buffer + 16384) / audio::block_bytes + 1;

TEST_F(StreamWire, AbruptDropsLoseAtMostWhatTheSendBufferHeld) {
  fake::FakeService service(fake::Options{.receive_buffer = int(peer_receive_buffer)});
  service.on_websocket("/ws/*", [](const fake::Request&, std::size_t n) {
    fake::WsPlan plan;
    if (n < 3) plan.steps.push_back({41, Do::drop});
    return plan;
  });
  auto [tx, rx] = runtime::make_channel<audio::AudioBlock>(rt.executor(), stream::backlog_cap);
  start(service, std::move(rx));
  feed(tx, minute_of_blocks);
  until_received(service, minute_of_blocks - 1);
  finish();

  const auto got = numbers(received(service));
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "once and in order";
  const std::size_t lost = minute_of_blocks - got.size();
  std::printf("abrupt drops: %zu of %u blocks lost over 3 drops (at most %zu a drop)\n", lost, minute_of_blocks,
              lost_bound_blocks);
  EXPECT_LE(lost, 3 * lost_bound_blocks);
  EXPECT_EQ(service.websockets().size(), 4u);
}

TEST_F(StreamWire, AStalledPeerIsLostWithinTheSendLimitAndItsUnsentBlocksLeadTheNextConnection) {
  fake::FakeService service(fake::Options{.receive_buffer = int(peer_receive_buffer)});
  service.on_websocket("/ws/*", [](const fake::Request&, std::size_t n) {
    fake::WsPlan plan;
    if (n == 0) plan.steps.push_back({41, Do::stall});
    return plan;
  });
  auto [tx, rx] = runtime::make_channel<audio::AudioBlock>(rt.executor(), stream::backlog_cap);
  start(service, std::move(rx), 1000ms);
  const auto began = std::chrono::steady_clock::now();
  feed(tx, 100);
  ASSERT_TRUE(eventually([&] {
    if (waits.pending_waits() > 0) waits.advance(8s);
    return service.websockets().size() == 2;
  }, 30s));
  const auto declared = std::chrono::steady_clock::now() - began;
  until_received(service, 99);
  finish();

  const auto connections = service.websockets();
  ASSERT_EQ(connections.size(), 2u);
  const std::size_t stalled_got = connections[0].binary_count();
  EXPECT_EQ(stalled_got, 40u);
  std::vector<std::uint32_t> next;
  for (const auto& f : connections[1].frames)
    if (f.kind == fake::WsFrame::Kind::binary) next.push_back(wire_number_of(f.payload));
  ASSERT_FALSE(next.empty());
  // What the task counted as sent on the stalled connection and the service never read is the loss.
  const std::size_t lost = next.front() - stalled_got;
  std::printf("stalled peer: %zu blocks lost (at most %zu), declared lost after %lld ms\n", lost, lost_bound_blocks,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(declared).count()));
  EXPECT_LE(lost, lost_bound_blocks);
  EXPECT_LT(declared, 8s);
  for (std::size_t i = 0; i < next.size(); ++i) EXPECT_EQ(next[i], next.front() + i);
  EXPECT_EQ(next.back(), 99u);
}

}  // namespace
}  // namespace tessaril::test
