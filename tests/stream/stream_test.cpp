// The audio stream task on a manual clock with scripted sockets: the waits
// between attempts, the backlog and its cap, "&held_ms=", the stop paths, and
// the service's messages and close codes.
#include "runtime/channel.h"
#include "runtime/watch.h"
#include "stream/stream.h"
#include "support/io_fixture.h"
#include "support/log_capture.h"
#include "support/socket_double.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

// Every exception thrown in this test program is counted: the runtime's
// throws go through here before the library's own allocation.
namespace {
std::atomic<std::size_t> exceptions_thrown{0};
}  // namespace
extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept {
  using Allocate = void* (*)(std::size_t) noexcept;
  static const auto allocate = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  exceptions_thrown.fetch_add(1, std::memory_order_relaxed);
  return allocate(size);
}

namespace tessaril::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace stream::stream_event;
using stream::SocketState;
using stream::StreamEvent;

constexpr const char* address = "ws://127.0.0.1:9/ws/s-1/audio-stream?channels=2";

// A full block whose first four bytes carry its number.
audio::AudioBlock numbered(std::uint32_t n) {
  audio::AudioBlock b;
  b.bytes.assign(audio::block_bytes, static_cast<std::uint8_t>(n * 7 + 1));
  std::memcpy(b.bytes.data(), &n, sizeof n);
  return b;
}

std::uint32_t number_of(const std::string& bytes) {
  std::uint32_t n = 0;
  if (bytes.size() >= sizeof n) std::memcpy(&n, bytes.data(), sizeof n);
  return n;
}

std::vector<std::uint32_t> binary_numbers(const SocketEnd& end) {
  std::vector<std::uint32_t> out;
  for (const auto& f : end.sent())
    if (!f.text) out.push_back(number_of(f.bytes));
  return out;
}

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {  // [from, to)
  std::vector<std::uint32_t> out;
  for (auto i = from; i < to; ++i) out.push_back(i);
  return out;
}

struct StreamRig {
  IoFixture fx;
  ScriptedConnector connector;
  runtime::Watch<bool> stop{false};
  runtime::Sender<audio::AudioBlock> blocks;
  runtime::UnboundedReceiver<StreamEvent> events;
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool ended = false;

  void start(stream::AudioBacklog held = {}, std::vector<audio::AudioBlock> waiting = {}) {
    auto [tx, rx] = runtime::make_channel<audio::AudioBlock>(fx.io.get_executor(), stream::backlog_cap);
    blocks = tx;
    for (auto& b : waiting) EXPECT_EQ(blocks.try_send(std::move(b)), runtime::SendResult::sent);
    auto [etx, erx] = runtime::make_unbounded_channel<StreamEvent>();
    events = std::move(erx);
    stream::StreamTask task{address, "tok", std::move(held), std::move(rx), std::move(etx), stop.subscribe(), sent};
    stream::StreamDeps deps{&fx.clock, connector.connector()};
    fx.start([](stream::StreamTask t, stream::StreamDeps d, bool& ended) -> asio::awaitable<void> {
      co_await stream::run(std::move(t), std::move(d));
      ended = true;
    }(std::move(task), std::move(deps), ended));
  }
  void send_block(std::uint32_t n) {
    ASSERT_EQ(blocks.try_send(numbered(n)), runtime::SendResult::sent);
    fx.settle();
  }
  std::vector<StreamEvent> take_events() {
    std::vector<StreamEvent> out;
    while (auto e = events.try_receive()) out.push_back(std::move(*e));
    return out;
  }
  std::vector<StreamEvent> states(std::initializer_list<SocketState> list) {
    std::vector<StreamEvent> out;
    for (auto s : list) out.push_back(State{s});
    return out;
  }
};

stream::AudioBacklog held_blocks(std::uint32_t count, std::uint32_t first = 0) {
  stream::AudioBacklog b;
  for (std::uint32_t i = 0; i < count; ++i) b.push_back(numbered(first + i));
  return b;
}

TEST(AudioBacklog, PushKeepsTheNewestUpToTheCap) {
  stream::AudioBacklog b;
  for (std::uint32_t i = 0; i < 130; ++i) stream::backlog_push(b, numbered(i), 120);
  ASSERT_EQ(b.size(), 120u);
  EXPECT_EQ(number_of(std::string(b.front().bytes.begin(), b.front().bytes.end())), 10u);
  stream::backlog_push(b, numbered(999), 0);
  EXPECT_TRUE(b.empty());
}

TEST(AudioStream, WaitsBetweenFailedAttemptsGrowToEightSecondsAndStartOverAfterAnOpen) {
  StreamRig rig;
  LogCapture logs;
  rig.start();
  const std::chrono::milliseconds waits[] = {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms};
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    ASSERT_EQ(rig.connector.attempts(), i + 1);
    rig.connector.fail_next("refused");
    rig.fx.settle();
    rig.fx.advance(waits[i] - 1ms);
    EXPECT_EQ(rig.connector.attempts(), i + 1) << "wait " << i << " ended early";
    rig.fx.advance(1ms);
  }
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::stream", "warning", "audio socket connect failed: refused"));
  auto end = rig.connector.open_next();
  rig.fx.settle();
  end.say_end();  // the socket drops: the next wait is 500 ms again
  rig.fx.settle();
  rig.fx.advance(499ms);
  EXPECT_EQ(rig.connector.attempts(), 7u);
  rig.fx.advance(1ms);
  EXPECT_EQ(rig.connector.attempts(), 8u);
  auto events = rig.take_events();
  std::vector<StreamEvent> want{State{SocketState::connecting}};
  for (int i = 0; i < 6; ++i) want.push_back(State{SocketState::reconnecting});
  want.push_back(State{SocketState::live});
  want.push_back(State{SocketState::reconnecting});
  EXPECT_EQ(events, want);
  EXPECT_EQ(rig.connector.tokens(), std::vector<std::string>(8, "tok"));
}

TEST(AudioStream, HeldAudioIsAnnouncedUntilItHasBeenDeliveredOnce) {
  StreamRig rig;
  std::vector<audio::AudioBlock> waiting;
  for (std::uint32_t i = 200; i < 210; ++i) waiting.push_back(numbered(i));
  rig.start(held_blocks(200), std::move(waiting));
  ASSERT_EQ(rig.connector.attempts(), 1u);
  EXPECT_EQ(rig.connector.addresses()[0], std::string(address) + "&held_ms=52500");

  // The first connection takes 50 blocks, then drops.
  auto first = rig.connector.open_next();
  first.fail_sends_from(50);
  rig.fx.settle();
  EXPECT_EQ(binary_numbers(first), range(0, 50));
  rig.fx.advance(500ms);
  ASSERT_EQ(rig.connector.attempts(), 2u);
  EXPECT_EQ(rig.connector.addresses()[1], std::string(address) + "&held_ms=" + std::to_string(160 * 250));

  // The second delivers the rest, the failed block first.
  auto second = rig.connector.open_next();
  rig.fx.settle();
  EXPECT_EQ(binary_numbers(second), range(50, 210));
  EXPECT_EQ(rig.sent->load(), 210u);
  second.say_close(1001);
  rig.fx.settle();
  rig.fx.advance(500ms);
  ASSERT_EQ(rig.connector.attempts(), 3u);
  EXPECT_EQ(rig.connector.addresses()[2], address);  // delivered once: no more announcing
}

TEST(AudioStream, NothingHeldIsNeverAnnounced) {
  StreamRig rig;
  rig.start();
  rig.send_block(1);
  ASSERT_EQ(rig.connector.attempts(), 1u);
  EXPECT_EQ(rig.connector.addresses()[0], address);
}

TEST(AudioStream, WhileDownAfterTheFirstDeliveryTheNewest120AreKeptAndSentFirst) {
  StreamRig rig;
  rig.start();
  auto first = rig.connector.open_next();
  rig.fx.settle();
  rig.send_block(0);
  EXPECT_EQ(binary_numbers(first), range(0, 1));
  first.say_end();
  rig.fx.settle();
  for (std::uint32_t i = 1; i <= 130; ++i) rig.send_block(i);  // taken into the backlog while waiting
  auto second = rig.connector.open_next();
  rig.fx.advance(500ms);
  EXPECT_EQ(binary_numbers(second), range(11, 131));
  rig.send_block(131);
  EXPECT_EQ(binary_numbers(second).back(), 131u);
  EXPECT_EQ(rig.sent->load(), 122u);
}

TEST(AudioStream, StopWhileStreamingSendsWhatIsQueuedThenStopAndClose) {
  StreamRig rig;
  rig.start();
  auto end = rig.connector.open_next();
  rig.fx.settle();
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_EQ(rig.blocks.try_send(numbered(i)), runtime::SendResult::sent);
  rig.stop.set(true);
  rig.fx.settle();
  EXPECT_TRUE(rig.ended);
  const auto sent = end.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(binary_numbers(end), range(0, 3));
  EXPECT_EQ(sent[3], (SentFrame{true, R"({"type":"stop"})"}));
  EXPECT_TRUE(end.closed());
  EXPECT_EQ(rig.connector.attempts(), 1u);
}

// Four rounds a second while a recording streams: the block wins each one,
// and the waits that lose it (the service's messages, the stop flag, the
// unused timer) end quietly, not by an exception each.
TEST(AudioStream, AStreamingRoundThatABlockWinsThrowsNothing) {
  StreamRig rig;
  rig.start();
  auto end = rig.connector.open_next();
  rig.fx.settle();
  const auto before = exceptions_thrown.load();
  try {
    throw std::runtime_error("counted");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(exceptions_thrown.load(), before + 1) << "the count sees a throw";
  for (std::uint32_t i = 0; i < 40; ++i) rig.send_block(i);
  EXPECT_EQ(exceptions_thrown.load() - before, 1u) << "a lost wait ended by exception";
  EXPECT_EQ(binary_numbers(end), range(0, 40));
  rig.stop.set(true);
  rig.fx.settle();
  EXPECT_TRUE(rig.ended);
}

TEST(AudioStream, StopWhileWaitingWithAudioHeldMakesOneLimitedLastAttempt) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the last connection opens" : "the last connection gets no answer");
    StreamRig rig;
    LogCapture logs;
    rig.start(held_blocks(40));
    rig.connector.fail_next("refused");
    rig.fx.settle();  // waiting to reconnect, 40 blocks held
    rig.stop.set(true);
    rig.fx.settle();
    ASSERT_EQ(rig.connector.attempts(), 2u);  // at once, without the delay
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::stream", "info",
                              "the recording ended with 40 audio frames held; one last connection ships them"));
    if (answers) {
      auto end = rig.connector.open_next();
      rig.fx.settle();
      EXPECT_EQ(binary_numbers(end), range(0, 40));
      EXPECT_EQ(end.sent().back(), (SentFrame{true, R"({"type":"stop"})"}));
      EXPECT_TRUE(end.closed());
    } else {
      rig.fx.advance(3999ms);
      EXPECT_FALSE(rig.ended);
      rig.fx.advance(1ms);
      EXPECT_TRUE(logs.contains("tessaril_desktop_lib::stream", "warning",
                                "audio socket connect failed: no answer in time"));
      EXPECT_TRUE(logs.contains("tessaril_desktop_lib::stream", "warning",
                                "40: audio frames could not be sent before the recording ended"));
    }
    EXPECT_TRUE(rig.ended);
    EXPECT_EQ(rig.connector.attempts(), 2u);
  }
}

TEST(AudioStream, StopWithNothingHeldEndsWithoutConnecting) {
  StreamRig rig;
  rig.start();
  rig.connector.fail_next("refused");
  rig.fx.settle();
  rig.stop.set(true);
  rig.fx.settle();
  EXPECT_TRUE(rig.ended);
  EXPECT_EQ(rig.connector.attempts(), 1u);
  EXPECT_EQ(rig.fx.clock.pending_waits(), 0u);
}

TEST(AudioStream, StopDuringAnOrdinaryAttemptMovesAtOnceToTheLastOne) {
  StreamRig rig;
  rig.start(held_blocks(5));
  ASSERT_EQ(rig.connector.attempts(), 1u);  // no answer yet
  rig.stop.set(true);
  rig.fx.settle();
  ASSERT_EQ(rig.connector.attempts(), 2u);  // the first given up, the last one begun
  auto end = rig.connector.open_next();
  rig.fx.settle();
  EXPECT_EQ(binary_numbers(end), range(0, 5));
  EXPECT_TRUE(end.closed());
  EXPECT_TRUE(rig.ended);
}

TEST(AudioStream, ABlockOfferedWhileARoundGoesToTheServicesMessageIsTaken) {
  // The service's message wins the round and the wait for a block is given
  // up. A block offered at any step from there to the next round's wait is
  // taken, sent once and in order.
  StreamRig rig;
  rig.start();
  auto end = rig.connector.open_next();
  rig.fx.settle();
  std::uint32_t n = 0;
  for (int steps = 0; steps < 16; ++steps) {
    end.say_text(R"({"event":"unknown"})");
    rig.fx.io.restart();
    for (int i = 0; i < steps; ++i) rig.fx.io.poll_one();
    EXPECT_EQ(rig.blocks.try_send(numbered(n)), runtime::SendResult::sent) << "after " << steps << " steps";
    ++n;
    rig.fx.settle();
  }
  EXPECT_EQ(binary_numbers(end), range(0, n));
  EXPECT_FALSE(end.dropped());
}

TEST(AudioStream, TheBlockChannelClosingEndsWithStopAndClose) {
  StreamRig rig;
  rig.start();
  auto end = rig.connector.open_next();
  rig.fx.settle();
  rig.send_block(7);
  { auto gone = std::move(rig.blocks); }  // every sender gone
  rig.fx.settle();
  EXPECT_EQ(binary_numbers(end), range(7, 8));
  EXPECT_EQ(end.sent().back(), (SentFrame{true, R"({"type":"stop"})"}));
  EXPECT_TRUE(end.closed());
}

TEST(AudioStream, TheStopFlagsOwnerGoneNeitherStopsNorSpins) {
  StreamRig rig;
  rig.start();
  auto end = rig.connector.open_next();
  rig.fx.settle();
  { auto gone = std::move(rig.stop); }
  rig.fx.settle();
  rig.send_block(1);
  rig.send_block(2);
  EXPECT_FALSE(rig.ended);
  EXPECT_EQ(binary_numbers(end), range(1, 3));
  rig.fx.io.restart();
  EXPECT_EQ(rig.fx.io.poll(), 0u);  // nothing runs while nothing happens
}

// The service's text messages, as one table.
TEST(AudioStreamMessages, TextEvents) {
  const std::string built_in =
      "Your notetaker joined, so it records the rest of this meeting. You can join the two afterwards.";
  struct Row {
    const char* text;
    std::optional<StreamEvent> event;
  };
  const Row rows[] = {
      {R"({"event":"transcript_final","text":"  hello there \n"})", TranscriptFinal{"hello there"}},
      {R"({"event":"transcript_final","text":"  "})", std::nullopt},
      {R"({"event":"transcript_final","text":3})", std::nullopt},
      {R"({"event":"notetaker_took_over","message":" It joined. ","notetaker_session_id":"n-1"})",
       NotetakerTookOver{"It joined.", "n-1", true}},
      {R"({"event":"notetaker_took_over","message":"   ","not_kept":"too_short"})",
       NotetakerTookOver{built_in, std::nullopt, false}},
      {R"({"event":"notetaker_took_over","notetaker_session_id":"","not_kept":"  "})",
       NotetakerTookOver{built_in, "", true}},
      {R"({"event":"notetaker_took_over","message":5,"not_kept":"deleted"})",
       NotetakerTookOver{built_in, std::nullopt, false}},
      {R"({"event":"transcript_after_call"})", TranscriptAfterCall{}},
      {R"({"event":"cloud_minutes_used_up","extra":[1,2]})", MinutesUsedUp{}},
      {R"({"event":"error","message":" as is "})", ServerError{" as is "}},
      {R"({"event":"error","message":""})", ServerError{""}},
      {R"({"event":"error","message":404})", std::nullopt},
      {R"({"event":"live_text","remaining_seconds":300})", LiveText{300}},
      {R"({"event":"live_text","remaining_seconds":-5})", LiveText{0}},
      {R"({"event":"live_text","remaining_seconds":12.5})", LiveText{0}},
      {R"({"event":"live_text"})", LiveText{0}},
      {R"({"event":"live_text","remaining_seconds":18446744073709551615})", LiveText{18446744073709551615ull}},
      {R"({"event":"Transcript_Final","text":"x"})", std::nullopt},
      {R"({"event":"something_new"})", std::nullopt},
      {R"({"event":7})", std::nullopt},
      {R"(["transcript_after_call"])", std::nullopt},
      {R"(not json)", std::nullopt},
      {R"({"event":"transcript_after_call","event":"error"})", std::nullopt},  // a key twice
  };
  for (const auto& row : rows) EXPECT_EQ(stream::read_server_text(row.text), row.event) << row.text;
}

TEST(AudioStreamMessages, CloseCodesAndTheirVerdicts) {
  using stream::ServerVerdict;
  struct Row {
    std::optional<std::uint16_t> code;
    const char* reason;
    ServerVerdict verdict;
    std::optional<StreamEvent> event;
  };
  const Row rows[] = {
      {4001, "", ServerVerdict::end,
       Closed{4001, "The server rejected the audio connection: please sign in to Tessaril again."}},
      {4003, " meeting_deleted ", ServerVerdict::end, Closed{4003, "This meeting was deleted, so the recording stopped."}},
      {4003, "MEETING_DELETED", ServerVerdict::end, Closed{4003, "This meeting belongs to another account."}},
      {4003, "", ServerVerdict::end, Closed{4003, "This meeting belongs to another account."}},
      {4009, "notetaker_took_over", ServerVerdict::end,
       NotetakerTookOver{"Your notetaker joined, so it records the rest of this meeting. You can join the two afterwards.",
                         std::nullopt, true}},
      {4009, "", ServerVerdict::end,
       Closed{4009, "This meeting has already ended. Start a new recording to capture another call."}},
      {4402, "whatever", ServerVerdict::end,
       Closed{4402, "Recording stopped: this month's free hours of meetings are used up."}},
      {1000, "", ServerVerdict::reconnect, std::nullopt},
      {1001, "going away", ServerVerdict::reconnect, std::nullopt},
      {std::nullopt, "", ServerVerdict::reconnect, std::nullopt},
  };
  for (const auto& row : rows) {
    auto [tx, rx] = runtime::make_unbounded_channel<StreamEvent>();
    net::SocketItem item{net::SocketItem::Kind::close, {}, row.code, row.reason};
    EXPECT_EQ(stream::read_server_message(item, tx), row.verdict) << row.code.value_or(0) << " " << row.reason;
    EXPECT_EQ(rx.try_receive(), row.event) << row.code.value_or(0);
  }
}

TEST(AudioStreamMessages, OtherItemsAndTheirVerdicts) {
  LogCapture logs;
  auto [tx, rx] = runtime::make_unbounded_channel<StreamEvent>();
  using K = net::SocketItem::Kind;
  EXPECT_EQ(stream::read_server_message({K::binary, "xx", {}, {}}, tx), stream::ServerVerdict::go_on);
  EXPECT_EQ(stream::read_server_message({K::text, "[]", {}, {}}, tx), stream::ServerVerdict::go_on);
  EXPECT_EQ(stream::read_server_message({K::end, {}, {}, {}}, tx), stream::ServerVerdict::reconnect);
  EXPECT_FALSE(logs.any_contains("audio socket"));
  EXPECT_EQ(stream::read_server_message({K::error, "Connection reset by peer", {}, {}}, tx),
            stream::ServerVerdict::reconnect);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::stream", "warning", "audio socket error: Connection reset by peer"));
  EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(AudioStream, RefusalsEndTheTaskAndEventsReachTheRecorderWhileStreaming) {
  StreamRig rig;
  rig.start();
  auto end = rig.connector.open_next();
  rig.fx.settle();
  end.say_text(R"({"event":"live_text","remaining_seconds":60})");
  end.say_text("not json at all");
  rig.fx.settle();
  rig.send_block(1);
  end.say_close(4003, " meeting_deleted ");
  rig.fx.settle();
  EXPECT_TRUE(rig.ended);
  EXPECT_EQ(rig.take_events(),
            (std::vector<StreamEvent>{State{SocketState::connecting}, State{SocketState::live}, LiveText{60},
                                      Closed{4003, "This meeting was deleted, so the recording stopped."}}));
  EXPECT_FALSE(end.closed());  // a refusal gets no stop message and no close
  EXPECT_EQ(binary_numbers(end), range(1, 2));
}

TEST(AudioStream, AddressesCarryTheLanguageAndTheLiveFlagAndRefuseBadIds) {
  EXPECT_EQ(stream::audio_socket_address("wss://app.example", "s-1", "  fr-CA ", true),
            "wss://app.example/ws/s-1/audio-stream?channels=2&language=fr-CA&live=1");
  EXPECT_EQ(stream::audio_socket_address("wss://app.example", "s-1", "pt br/é", false),
            "wss://app.example/ws/s-1/audio-stream?channels=2&language=pt+br%2F%C3%A9");
  EXPECT_EQ(stream::audio_socket_address("wss://app.example", "s-1", "  ", false),
            "wss://app.example/ws/s-1/audio-stream?channels=2");
  EXPECT_EQ(stream::audio_socket_address("wss://app.example", "../x", "", false), std::nullopt);
  EXPECT_EQ(stream::live_socket_address("wss://app.example", "s-1"), "wss://app.example/ws/meeting/s-1");
  EXPECT_EQ(stream::live_socket_address("wss://app.example", "a/b"), std::nullopt);
  EXPECT_EQ(stream::live_socket_address("wss://app.example", ""), std::nullopt);
}

}  // namespace
}  // namespace tessaril::test
