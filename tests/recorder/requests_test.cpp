// The request channel as the senders see it: page commands that wait for room
// and for the verdict, try-sends that are dropped when it is full, the text of
// a recorder that is gone, and the order in which requests are handled.
#include "bridge/recording_commands.h"
#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessaril::test {
namespace {

using bridge::CommandResult;
using recorder::RecorderRequest;
namespace request = recorder::request;
namespace asio = boost::asio;

// A command body started on the harness; `result` holds its answer once it ended.
struct Running {
  std::optional<CommandResult> result;
};

std::shared_ptr<Running> start(RecorderHarness& h, asio::awaitable<CommandResult> command) {
  auto running = std::make_shared<Running>();
  asio::co_spawn(h.io, RecorderHarness::store_result(std::move(command), &running->result), asio::detached);
  h.settle();
  return running;
}

using Command = std::function<asio::awaitable<CommandResult>(RecorderHarness&)>;
struct NamedCommand {
  const char* name;
  Command run;
};
const std::vector<NamedCommand>& all_commands() {
  static const std::vector<NamedCommand> commands{
      {"start_recording", [](RecorderHarness& h) { return bridge::start_recording(h.requests, std::nullopt); }},
      {"stop_recording", [](RecorderHarness& h) { return bridge::stop_recording(h.requests); }},
      {"set_paused", [](RecorderHarness& h) { return bridge::set_paused(h.requests, true); }},
      {"set_muted", [](RecorderHarness& h) { return bridge::set_muted(h.requests, true); }},
      {"end_notetaker", [](RecorderHarness& h) { return bridge::end_notetaker(h.requests, "s-1"); }},
      {"install_update", [](RecorderHarness& h) { return bridge::install_update(h.requests); }},
      {"capture_screen", [](RecorderHarness& h) { return bridge::capture_screen(h.requests); }},
      {"record_now",
       [](RecorderHarness& h) {
         static const bridge::RecordNowWindows windows{[] { return true; }, [] {}};
         return bridge::record_now(windows, h.requests, *h.state);
       }},
  };
  return commands;
}

TEST(RecorderChannel, AFullChannelDropsTrySendsWhilePageCommandsWaitForRoom) {
  RecorderHarness h;
  for (std::size_t i = 0; i < recorder::request_capacity; ++i)
    ASSERT_EQ(h.requests.try_send(request::ShortcutChanged{app::ShortcutStatus::on}), runtime::SendResult::sent);

  // The tray, the shortcuts and the watchers only try: their message is handed back.
  EXPECT_EQ(h.requests.try_send(request::Quit{}), runtime::SendResult::full);
  EXPECT_EQ(h.requests.try_send(request::ShortcutPressed{}), runtime::SendResult::full);

  auto paused = start(h, bridge::set_paused(h.requests, true));
  auto stop = start(h, bridge::stop_recording(h.requests));
  h.advance(std::chrono::seconds(60));
  EXPECT_FALSE(paused->result) << "a page command waits for room, with no time-out";
  EXPECT_FALSE(stop->result);

  h.start_recorder();
  ASSERT_TRUE(paused->result);
  ASSERT_TRUE(stop->result);
  EXPECT_EQ(*paused->result, CommandResult(tl::unexpected(std::string("Nothing is recording."))));
  EXPECT_EQ(*stop->result, CommandResult(tl::unexpected(std::string("Nothing is recording."))));
  EXPECT_FALSE(h.shell.exit_code()) << "the Quit that did not fit was never taken";
}

TEST(RecorderChannel, EveryCommandSaysTheRecorderIsNotRunningWhenItsChannelIsClosed) {
  for (const auto& command : all_commands()) {
    RecorderHarness h;
    h.receiver.close();
    auto running = start(h, command.run(h));
    ASSERT_TRUE(running->result) << command.name;
    EXPECT_EQ(*running->result, CommandResult(tl::unexpected(std::string("The recorder is not running."))))
        << command.name;
  }
}

TEST(RecorderChannel, ADroppedReplyGivesTheSameTextAndNeverHangs) {
  for (const auto& command : all_commands()) {
    if (std::string(command.name) == "capture_screen") continue;  // carries no reply
    RecorderHarness h;
    auto running = start(h, command.run(h));
    EXPECT_FALSE(running->result) << command.name;
    auto taken = h.receiver.try_receive();
    ASSERT_TRUE(taken) << command.name;
    taken.reset();  // the reply sender inside goes unanswered
    h.settle();
    ASSERT_TRUE(running->result) << command.name;
    EXPECT_EQ(*running->result, CommandResult(tl::unexpected(std::string("The recorder is not running."))))
        << command.name;
  }
}

TEST(RecorderChannel, CommandsSendTheirRequestAsThePageGaveIt) {
  RecorderHarness h;
  start(h, bridge::start_recording(h.requests, std::string("   ")));
  start(h, bridge::end_notetaker(h.requests, " s-1 "));
  start(h, bridge::capture_screen(h.requests));

  auto first = h.receiver.try_receive();
  ASSERT_TRUE(first && std::holds_alternative<request::Start>(*first));
  EXPECT_EQ(std::get<request::Start>(*first).title, std::optional<std::string>("   "));
  EXPECT_TRUE(std::get<request::Start>(*first).reply);
  auto second = h.receiver.try_receive();
  ASSERT_TRUE(second && std::holds_alternative<request::EndNotetaker>(*second));
  EXPECT_EQ(std::get<request::EndNotetaker>(*second).session_id, " s-1 ");
  auto third = h.receiver.try_receive();
  ASSERT_TRUE(third && std::holds_alternative<request::CaptureScreen>(*third));
}

TEST(RecorderChannel, CaptureScreenAnswersOnceTheRequestIsIn) {
  RecorderHarness h;
  auto running = start(h, bridge::capture_screen(h.requests));
  ASSERT_TRUE(running->result);
  EXPECT_EQ(*running->result, CommandResult(json::Json(nullptr)));
}

TEST(RecorderChannel, RecordNow) {
  struct Row {
    const char* name;
    bool in_front;
    runtime::Result<> start_result;
    std::optional<app::RecorderPhase> phase_after;  // none: nothing starts
    CommandResult expected;
    bool panel_opened;
    bool sent;
  };
  const std::vector<Row> rows{
      {"not in front", false, {}, std::nullopt,
       tl::unexpected(std::string("Tessaril starts a recording only from a press in its own window.")), false, false},
      {"starts", true, {}, app::RecorderPhase::recording, json::Json("recording"), false, true},
      {"starting", true, {}, app::RecorderPhase::starting, json::Json("recording"), false, true},
      {"waits", true, {}, app::RecorderPhase::waiting, json::Json("panel"), true, true},
      {"refused", true, tl::unexpected(std::string("A recording is already running.")),
       app::RecorderPhase::recording, json::Json("panel"), true, true},
  };
  for (const auto& row : rows) {
    RecorderHarness h;
    h.routines.start_result = row.start_result;
    h.routines.on_start = [&](recorder::RecorderCore& core) {
      if (row.phase_after) core.shared.status.with([&](app::DesktopState& s) { s.phase = *row.phase_after; });
    };
    h.start_recorder();
    bool panel = false;
    const bridge::RecordNowWindows windows{[&] { return row.in_front; }, [&] { panel = true; }};
    auto running = start(h, bridge::record_now(windows, h.requests, *h.state));
    ASSERT_TRUE(running->result) << row.name;
    EXPECT_EQ(*running->result, row.expected) << row.name;
    EXPECT_EQ(panel, row.panel_opened) << row.name;
    EXPECT_EQ(h.routines.count("start_by_hand"), row.sent ? 1u : 0u) << row.name;
  }
}

TEST(RecorderChannel, RequestsSentDuringTheStartUpSignInCheckRunInOrderAfterIt) {
  RecorderHarness h;
  h.sign_in->clock = &h.clock;
  h.sign_in->delay = std::chrono::seconds(5);
  h.state->transcript.with([](app::LiveTranscript& t) { t.session_id = "s-1"; });
  h.start_recorder();
  ASSERT_EQ(h.sign_in->asked.size(), 1u);

  auto started = start(h, bridge::start_recording(h.requests, std::string("first")));
  ASSERT_EQ(h.requests.try_send(request::CaptureScreen{}), runtime::SendResult::sent);
  ASSERT_EQ(h.requests.try_send(request::ReportReady{"m-1", 0}), runtime::SendResult::sent);
  ASSERT_EQ(h.requests.try_send(request::TranscriptLine{live::live_event::Line{{"You", "hi"}}, "s-1"}),
            runtime::SendResult::sent);
  h.advance(std::chrono::seconds(4));
  EXPECT_TRUE(h.routines.calls.empty()) << "nothing is taken while the check runs";
  EXPECT_TRUE(h.state->transcript.copy().lines.empty());
  EXPECT_FALSE(started->result);
  EXPECT_TRUE(h.payloads("recorder-state").empty()) << "the first publish follows the check";

  h.advance(std::chrono::seconds(1));
  std::vector<std::string> handled;
  for (const auto& call : h.routines.calls)
    if (call != "tick") handled.push_back(call);
  EXPECT_EQ(handled, (std::vector<std::string>{"start_by_hand", "screen_moment", "report_ready"}));
  EXPECT_EQ(h.state->transcript.copy().lines, (std::vector<live::LiveLine>{{"You", "hi"}}));
  ASSERT_TRUE(started->result);
  EXPECT_TRUE(*started->result);
  EXPECT_EQ(h.status().email, std::optional<std::string>("me@example.com"));
}

TEST(RecorderLoop, TicksComeDueAtOnceAndALateTickDelaysTheNextInsteadOfBursting) {
  RecorderHarness h;
  h.start_recorder();
  EXPECT_EQ(h.routines.count("tick"), 1u) << "the detection tick is due at once";
  h.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(h.routines.count("tick"), 2u);

  // A request that holds the recorder for 7 s: three ticks fall due meanwhile.
  h.routines.start_wait = [&]() -> asio::awaitable<void> { co_await runtime::sleep_for(h.clock, std::chrono::seconds(7)); };
  ASSERT_EQ(h.requests.try_send(request::Start{}), runtime::SendResult::sent);
  h.settle();
  ASSERT_EQ(h.routines.count("start_by_hand"), 1u);
  h.advance(std::chrono::seconds(7));
  EXPECT_EQ(h.routines.count("tick"), 3u) << "one late tick, no burst";

  h.advance(std::chrono::milliseconds(1499));
  EXPECT_EQ(h.routines.count("tick"), 3u) << "the next comes a full period after the late one";
  h.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(h.routines.count("tick"), 4u);
}

TEST(RecorderLoop, AFloodOfRequestsDoesNotStarveTheTicks) {
  RecorderHarness h;
  h.start_recorder();
  const auto ticks = h.routines.count("tick");
  h.clock.advance(std::chrono::milliseconds(1500));
  for (std::size_t i = 0; i < recorder::request_capacity; ++i)
    ASSERT_EQ(h.requests.try_send(request::CaptureScreen{}), runtime::SendResult::sent);
  // Let the recorder take requests one by one; the due tick wins a turn before the channel is empty.
  std::size_t handled_before_tick = 0;
  h.routines.on_tick = [&](recorder::RecorderCore&) { handled_before_tick = h.routines.count("screen_moment"); };
  h.settle();
  EXPECT_EQ(h.routines.count("tick"), ticks + 1);
  EXPECT_EQ(h.routines.count("screen_moment"), recorder::request_capacity);
  EXPECT_LT(handled_before_tick, recorder::request_capacity);
}


// Four times a second the refresh falls due; without a session and without
// a floating bar it has nothing to do. Such a tick is one timer's wake-up on
// one worker: no task spawned for a race, no hop to the main thread, nothing
// sent to a page.
// With no session and no floating bar a refresh has nothing to look at: the
// idle loop sleeps from one detection tick to the next, and takes the 250 ms
// refresh again once a bar is there.
TEST(RecorderLoop, WithNothingToRefreshNoRefreshIsTakenUntilABarOrASessionIsThere) {
  RecorderHarness h;
  h.start_recorder();
  const auto states = h.payloads("recorder-state").size();
  const auto main_runs = h.shell.main_thread_runs();
  std::size_t handlers = 0;
  // The refresh times from 250 ms to 1250 ms (the detection tick comes at 1500 ms).
  for (int tick = 1; tick <= 5; ++tick) {
    h.clock.advance(recorder::refresh_period);
    handlers += h.settle_workers();
    ASSERT_TRUE(h.shell.drain_main_thread());
    handlers += h.settle_workers();
  }
  EXPECT_EQ(h.shell.main_thread_runs(), main_runs) << "nothing was handed to the main thread";
  EXPECT_EQ(handlers, 0u) << "no worker woke between the detection ticks";
  EXPECT_EQ(h.payloads("recorder-state").size(), states);
  EXPECT_EQ(h.routines.count("tick"), 1u);

  // A bar opened meanwhile is looked after from the next detection tick on,
  // on the main thread, every 250 ms.
  platform::WindowOptions bar;
  bar.label = "bar";
  ASSERT_TRUE(h.shell.run_on_main([&] { return h.shell.create_window(bar); }));
  h.clock.advance(recorder::refresh_period);
  h.settle();
  EXPECT_EQ(h.routines.count("tick"), 2u);
  const auto after_detection = h.shell.main_thread_runs();
  EXPECT_GT(after_detection, main_runs + 1);
  h.clock.advance(recorder::refresh_period);
  h.settle();
  EXPECT_GT(h.shell.main_thread_runs(), after_detection);
  EXPECT_EQ(h.routines.count("tick"), 2u);
}

}  // namespace
}  // namespace tessaril::test
