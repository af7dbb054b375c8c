// Request handling: every kind, its reply and what it changes.
#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using app::RecorderPhase;
using recorder::ShortcutDecision;
namespace request = recorder::request;
namespace stream_event = stream::stream_event;


void handle(RecorderHarness& h, recorder::RecorderRequest r) { h.await(recorder::handle_request(h.core(), std::move(r))); }

// Handles a request that carries a reply and gives the answer (none: dropped).
template <typename Make>
std::optional<runtime::Result<>> ask(RecorderHarness& h, Make make) {
  auto [sender, receiver] = runtime::make_reply<runtime::Result<>>();
  handle(h, make(std::move(sender)));
  return h.await(receiver.wait());
}

// "ok", the failure text, or "dropped" when the reply was never sent.
std::string text(const std::optional<runtime::Result<>>& answer) {
  if (!answer) return "dropped";
  return *answer ? "ok" : answer->error();
}
const char* nothing_recording = "Nothing is recording.";

TEST(RecorderShortcut, Decisions) {
  const auto t0 = runtime::MonoTime{} + 1000h;
  struct Row {
    RecorderPhase phase;
    bool signed_in;
    std::optional<std::chrono::nanoseconds> arm_age;
    ShortcutDecision decision;
  };
  const std::vector<Row> rows{
      {RecorderPhase::idle, true, std::nullopt, ShortcutDecision::start},
      {RecorderPhase::detected, true, 1s, ShortcutDecision::start},
      {RecorderPhase::waiting, true, std::nullopt, ShortcutDecision::start},
      {RecorderPhase::idle, false, std::nullopt, ShortcutDecision::signed_out},
      {RecorderPhase::waiting, false, std::nullopt, ShortcutDecision::signed_out},
      {RecorderPhase::starting, true, 1s, ShortcutDecision::left_alone},
      {RecorderPhase::stopping, false, std::nullopt, ShortcutDecision::left_alone},
      {RecorderPhase::recording, true, std::nullopt, ShortcutDecision::arm},
      {RecorderPhase::recording, false, std::nullopt, ShortcutDecision::arm},
      {RecorderPhase::recording, true, 0s, ShortcutDecision::stop},
      {RecorderPhase::recording, true, 3s, ShortcutDecision::stop},
      {RecorderPhase::recording, true, 3s + 1ns, ShortcutDecision::arm},
      {RecorderPhase::recording, true, 3100ms, ShortcutDecision::arm},
      {RecorderPhase::recording, true, -1s, ShortcutDecision::stop},  // a clock reading earlier counts as 0
  };
  for (const auto& row : rows) {
    std::optional<runtime::MonoTime> armed_at;
    if (row.arm_age) armed_at = t0 - *row.arm_age;
    EXPECT_EQ(recorder::shortcut_decision(row.phase, row.signed_in, armed_at, t0), row.decision)
        << static_cast<int>(row.phase) << " " << row.signed_in;
  }
}

TEST(RecorderShortcut, FirstPressArmsASecondWithinThreeSecondsStopsALaterOneArmsAgain) {
  for (auto gap : {3000ms, 3100ms}) {
    RecorderHarness h;
    LogCapture logs;
    h.put_session("s-1");
    handle(h, request::ShortcutPressed{});
    ASSERT_TRUE(h.core().stop_arm);
    EXPECT_EQ(h.status().stop_armed, std::optional<std::string>("Press Ctrl+Alt+Shift+R again to stop and save"));
    EXPECT_EQ(std::count(h.bar.calls.begin(), h.bar.calls.end(), "stop_hint"), 1);
    EXPECT_EQ(h.payloads("recorder-state").size(), 1u);
    EXPECT_TRUE(logs.contains(recorder_target, "info",
                              "Ctrl+Alt+Shift+R pressed while recording; a second press within 3 s stops it"));

    h.clock.advance(gap);
    handle(h, request::ShortcutPressed{});
    if (gap == 3000ms) {
      EXPECT_EQ(h.routines.count("stop_session"), 1u);
      EXPECT_FALSE(h.routines.stops[0]) << "a stop by the shortcut leaves no notice of its own";
      EXPECT_TRUE(logs.contains(recorder_target, "info", "Ctrl+Alt+Shift+R pressed twice; stopping the recording"));
    } else {
      EXPECT_EQ(h.routines.count("stop_session"), 0u);
      EXPECT_EQ(h.core().stop_arm->armed_at, h.clock.now()) << "armed again";
      EXPECT_EQ(std::count(h.bar.calls.begin(), h.bar.calls.end(), "stop_hint"), 2);
    }
  }
}

TEST(RecorderShortcut, AnArmOfAnotherSessionDoesNotCount) {
  RecorderHarness h;
  h.put_session("s-2");
  h.core().stop_arm = recorder::StopArm{h.clock.now(), std::string("s-1")};
  handle(h, request::ShortcutPressed{});
  EXPECT_EQ(h.routines.count("stop_session"), 0u);
  EXPECT_EQ(h.core().stop_arm->session_id, std::optional<std::string>("s-2"));
}

TEST(RecorderShortcut, OtherPhases) {
  struct Row {
    const char* name;
    RecorderPhase phase;
    bool signed_in;
    bool enabled;
    std::vector<std::string> calls;
    std::size_t notifications;
    const char* log;
  };
  const std::vector<Row> rows{
      {"idle, signed in", RecorderPhase::idle, true, true, {"start_by_hand"}, 0,
       "Ctrl+Alt+Shift+R pressed: recording by hand"},
      {"idle, signed out", RecorderPhase::idle, false, true, {}, 1,
       "Ctrl+Alt+Shift+R pressed while signed out; nothing records"},
      {"starting", RecorderPhase::starting, true, true, {}, 0,
       "Ctrl+Alt+Shift+R pressed while a recording is starting or being saved; left alone"},
      {"stopping", RecorderPhase::stopping, true, true, {}, 0,
       "Ctrl+Alt+Shift+R pressed while a recording is starting or being saved; left alone"},
      {"switched off", RecorderPhase::idle, true, false, {}, 0, nullptr},
  };
  for (const auto& row : rows) {
    RecorderHarness h;
    LogCapture logs;
    h.set_settings([&](app::Settings& s) { s.shortcut_enabled = row.enabled; });
    h.state->status.with([&](app::DesktopState& s) {
      s.phase = row.phase;
      s.signed_in = row.signed_in;
    });
    handle(h, request::ShortcutPressed{});
    EXPECT_EQ(h.routines.calls, row.calls) << row.name;
    ASSERT_EQ(h.notifier.shown.size(), row.notifications) << row.name;
    if (row.notifications) {
      EXPECT_EQ(h.notifier.shown[0],
                std::make_pair(std::string("Tessaril is not recording"), std::string("Sign in to Tessaril to record.")));
    }
    if (row.log) {
      EXPECT_TRUE(logs.contains(recorder_target, "info", row.log)) << row.name;
    }
    if (!row.log) {
      EXPECT_TRUE(logs.lines().empty()) << row.name;
    }
    if (!row.calls.empty()) {
      EXPECT_EQ(h.routines.starts[0].second, recorder::StartOrigin::shortcut);
      EXPECT_FALSE(h.routines.starts[0].first);
    }
  }
}

TEST(RecorderHandling, StartAnswersWithTheStartsOwnResultAndPublishes) {
  RecorderHarness h;
  h.routines.start_result = tl::unexpected(std::string("Tessaril could not reach the server."));
  auto answer = ask(h, [](recorder::RecorderReply r) { return request::Start{std::move(r), std::string("Weekly")}; });
  EXPECT_EQ(text(answer), "Tessaril could not reach the server.");
  ASSERT_EQ(h.routines.starts.size(), 1u);
  EXPECT_EQ(h.routines.starts[0].first, std::optional<std::string>("Weekly"));
  EXPECT_EQ(h.routines.starts[0].second, recorder::StartOrigin::record_press);
  EXPECT_EQ(h.payloads("recorder-state").size(), 1u);

  handle(h, request::Start{});  // the tray's press carries no reply
  EXPECT_EQ(h.routines.starts.size(), 2u);
}

TEST(RecorderHandling, StopAnswersWhetherSomethingRecorded) {
  RecorderHarness h;
  EXPECT_EQ(text(ask(h, [](recorder::RecorderReply r) { return request::Stop{std::move(r)}; })),
            nothing_recording);
  EXPECT_EQ(h.routines.count("stop_session"), 0u) << "there was no session to wind down";
  h.put_session("s-1");
  EXPECT_EQ(text(ask(h, [](recorder::RecorderReply r) { return request::Stop{std::move(r)}; })),
            "ok");
  EXPECT_EQ(h.routines.count("stop_session"), 1u);
  EXPECT_FALSE(h.shell.exit_code());
}

TEST(RecorderHandling, QuitEndsTheProgramAtOnceOrAfterSavingTheRecording) {
  {
    RecorderHarness h;
    LogCapture logs;
    handle(h, request::Quit{});
    EXPECT_EQ(h.shell.calls_starting("exit"), std::vector<std::string>{"exit 0"});
    EXPECT_EQ(h.routines.count("stop_session"), 0u);
    EXPECT_TRUE(logs.contains(recorder_target, "info", "quit asked for"));
  }
  {
    RecorderHarness h;
    LogCapture logs;
    h.put_session("s-1");
    handle(h, request::Quit{});
    EXPECT_EQ(h.routines.count("stop_session"), 1u);
    EXPECT_EQ(h.shell.calls_starting("exit"), std::vector<std::string>{"exit 0"}) << "the program ends once the recording is saved";
    EXPECT_TRUE(logs.contains(recorder_target, "info", "quit asked for; saving the recording first"));
  }
  {
    // A Stop after a Quit whose stop could not end the program ends it.
    RecorderHarness h;
    h.core().quit_asked = true;
    EXPECT_EQ(text(ask(h, [](recorder::RecorderReply r) { return request::Stop{std::move(r)}; })),
              nothing_recording);
    EXPECT_EQ(h.shell.calls_starting("exit"), std::vector<std::string>{"exit 0"});
  }
}

TEST(RecorderHandling, PauseAndMute) {
  RecorderHarness h;
  LogCapture logs;
  EXPECT_EQ(text(ask(h, [](recorder::RecorderReply r) { return request::SetPaused{std::move(r), true}; })),
            nothing_recording);
  EXPECT_EQ(text(ask(h, [](recorder::RecorderReply r) { return request::SetMuted{std::move(r), true}; })),
            nothing_recording);
  EXPECT_FALSE(h.status().paused);
  EXPECT_TRUE(h.payloads("recorder-state").empty());

  auto& session = h.put_session("s-1");
  for (int i = 0; i < 2; ++i) {
    h.clock.advance(1s);
    EXPECT_EQ(text(ask(h, [](recorder::RecorderReply r) { return request::SetPaused{std::move(r), true}; })),
              "ok");
    EXPECT_EQ(session.last_heard, h.clock.now()) << "every pause moves the last time heard";
  }
  EXPECT_TRUE(h.status().paused);
  EXPECT_TRUE(session.levels->paused());
  std::size_t paused_lines = 0;
  for (const auto& line : logs.lines()) paused_lines += line.text == "recording paused";
  EXPECT_EQ(paused_lines, 2u);

  const auto heard = session.last_heard;
  h.clock.advance(1s);
  handle(h, request::SetMuted{{}, true});  // without a reply
  EXPECT_TRUE(h.status().muted);
  EXPECT_TRUE(session.levels->muted());
  EXPECT_EQ(session.last_heard, heard) << "muting does not count as sound";
  handle(h, request::SetMuted{{}, false});
  EXPECT_FALSE(h.status().muted);
  EXPECT_TRUE(logs.contains(recorder_target, "info", "microphone left out of the recording"));
  EXPECT_TRUE(logs.contains(recorder_target, "info", "microphone back in the recording"));
  // The second pause changes nothing the pages see, so it sends nothing.
  EXPECT_EQ(h.payloads("recorder-state").size(), 3u);
}

TEST(RecorderHandling, SocketEventsOfTheRunningSession) {
  RecorderHarness h;
  LogCapture logs;
  h.put_session("s-1");
  auto event = [&](stream::StreamEvent e, std::string id = "s-1") {
    handle(h, request::SocketEvent{std::move(id), std::move(e)});
  };
  auto focus_events = [&] {
    std::size_t n = 0;
    for (const auto& s : h.portal_scripts()) n += s == "guarded:window.dispatchEvent(new Event('focus'))";
    return n;
  };

  event(stream_event::State{app::StreamState::connecting});
  event(stream_event::State{app::StreamState::live});
  event(stream_event::State{app::StreamState::live});
  EXPECT_EQ(h.status().stream, app::StreamState::live);
  EXPECT_EQ(focus_events(), 1u) << "the portal is focused once when the stream goes live";

  for (int i = 1; i <= 7; ++i) event(stream_event::TranscriptFinal{"line " + std::to_string(i)});
  EXPECT_EQ(h.status().lines, (std::vector<std::string>{"line 2", "line 3", "line 4", "line 5", "line 6", "line 7"}));

  event(stream_event::ServerError{"The audio connection dropped; reconnecting."});
  EXPECT_EQ(h.status().notice, (app::Notice{app::NoticeKind::warn, "The audio connection dropped; reconnecting.", false}));

  event(stream_event::LiveText{300});
  EXPECT_EQ(h.status().live, app::LiveState::on);
  EXPECT_EQ(h.status().live_remaining, std::optional<std::uint64_t>(300));
  event(stream_event::MinutesUsedUp{});
  EXPECT_EQ(h.status().live, app::LiveState::used_up);
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "this month's live minutes are used up; the transcript comes after the call"));
  event(stream_event::TranscriptAfterCall{});
  EXPECT_TRUE(h.status().after_call);
  EXPECT_EQ(h.status().live, app::LiveState::after_call);

  event(stream_event::NotetakerTookOver{"Your notetaker took over.", std::string("n-1"), true});
  EXPECT_EQ(h.routines.count("notetaker_took_over"), 1u);

  // An event of another session is delivered and dropped.
  const auto published = h.payloads("recorder-state").size();
  event(stream_event::TranscriptFinal{"late"}, "s-0");
  event(stream_event::Closed{4001, "old"}, "s-0");
  EXPECT_EQ(h.payloads("recorder-state").size(), published);
  EXPECT_EQ(h.routines.count("stop_session"), 0u);
}

TEST(RecorderHandling, AfterCallLeavesTheLiveStateWhenItIsOffOrLocal) {
  for (auto setup : {0, 1}) {
    RecorderHarness h;
    h.put_session("s-1");
    h.state->status.with([&](app::DesktopState& s) {
      s.live = setup == 0 ? app::LiveState::off : app::LiveState::on;
      s.live_local = setup == 1;
    });
    handle(h, request::SocketEvent{"s-1", stream_event::TranscriptAfterCall{}});
    EXPECT_TRUE(h.status().after_call);
    EXPECT_EQ(h.status().live, setup == 0 ? app::LiveState::off : app::LiveState::on);
  }
}

TEST(RecorderHandling, ASocketClosedWith4001SignsOutAndThenStops) {
  for (std::uint16_t code : {std::uint16_t{4001}, std::uint16_t{4003}}) {
    RecorderHarness h;
    LogCapture logs;
    h.put_session("s-1");
    h.state->status.with([](app::DesktopState& s) {
      s.signed_in = true;
      s.email = "me@example.com";
      s.account_language = "de";
    });
    h.core().reports.postponed.push_back({"m-1", 0});
    const auto generation = h.core().sign_in.generation->get();
    std::optional<bool> signed_in_at_stop;
    h.routines.on_stop = [&](recorder::RecorderCore& core) {
      signed_in_at_stop = core.shared.status.copy().signed_in && app::stored_token(core.shared.token);
    };
    handle(h, request::SocketEvent{"s-1", stream_event::Closed{code, "You were signed out."}});

    ASSERT_EQ(h.routines.stops.size(), 1u) << code;
    EXPECT_EQ(h.routines.stops[0]->kind, app::NoticeKind::error);
    EXPECT_EQ(h.routines.stops[0]->message, "You were signed out.");
    EXPECT_TRUE(logs.contains(recorder_target, "warning",
                              "the audio socket closed with a verdict (" + std::to_string(code) + "): You were signed out."));
    const auto s = h.status();
    if (code == 4001) {
      EXPECT_EQ(signed_in_at_stop, std::optional<bool>(false)) << "signed out before the stop";
      EXPECT_EQ(h.sign_in->tokens_cleared, std::vector<std::string>{"token-1"});
      EXPECT_FALSE(app::stored_token(h.state->token));
      EXPECT_FALSE(s.signed_in);
      EXPECT_FALSE(s.email);
      EXPECT_EQ(s.account_language, std::optional<std::string>("de")) << "the account language stays";
      EXPECT_EQ(h.core().sign_in.generation->get(), generation + 1);
      EXPECT_TRUE(h.core().reports.postponed.empty());
    } else {
      EXPECT_TRUE(h.sign_in->tokens_cleared.empty());
      EXPECT_TRUE(s.signed_in);
      EXPECT_EQ(h.core().sign_in.generation->get(), generation);
    }
  }
}

TEST(RecorderHandling, A4001ForAnOlderTokenKeepsTheTokenHandedOverSince) {
  RecorderHarness h;
  h.put_session("s-1");
  h.state->status.with([](app::DesktopState& s) { s.signed_in = true; });
  // The socket was opened with token-0; the slot holds token-1 by now.
  h.core().session->stream_token = "token-0";
  handle(h, request::SocketEvent{"s-1", stream_event::Closed{4001, "You were signed out."}});
  EXPECT_EQ(h.sign_in->tokens_cleared, std::vector<std::string>{"token-0"});
  EXPECT_EQ(app::stored_token(h.state->token), std::optional<std::string>("token-1"));
  EXPECT_TRUE(h.status().signed_in);
  EXPECT_EQ(h.core().sign_in.generation->get(), 0u);
  ASSERT_EQ(h.routines.stops.size(), 1u) << "the session still ends with the verdict";
}

TEST(RecorderHandling, PendingEndSettledReplacesOnlyTheKeepsTryingNotice) {
  struct Row {
    recorder::EndOutcome outcome;
    const char* text;
  };
  const std::vector<Row> rows{
      {recorder::EndOutcome::Kept, "Saved. The report is being written in Tessaril."},
      {recorder::EndOutcome::TooShort, "The recording was under a minute, so it was not kept."},
      {recorder::EndOutcome::NotKept, "This recording was not kept."},
  };
  for (const auto& row : rows) {
    RecorderHarness h;
    recorder::set_notice(*h.state, app::NoticeKind::warn, recorder::keeps_trying_text);
    handle(h, request::PendingEndSettled{row.outcome});
    EXPECT_EQ(h.status().notice, (app::Notice{app::NoticeKind::info, row.text, false}));
    EXPECT_EQ(h.payloads("recorder-state").size(), 1u);
    ASSERT_FALSE(h.portal_scripts().empty());
    EXPECT_EQ(h.portal_scripts()[0], "guarded:window.dispatchEvent(new Event('focus'))");
  }
  RecorderHarness h;
  recorder::set_notice(*h.state, app::NoticeKind::error, "Recording stopped: gone");
  handle(h, request::PendingEndSettled{recorder::EndOutcome::Kept});
  EXPECT_EQ(h.status().notice->text, "Recording stopped: gone");
  EXPECT_TRUE(h.payloads("recorder-state").empty());
  EXPECT_EQ(h.portal_scripts().size(), 1u) << "the portal is focused all the same";
}

TEST(RecorderHandling, SettingsChanged) {
  struct Row {
    const char* name;
    std::string new_origin;
    bool resume_work;
    bool generation_raised;
    bool card_reset;
  };
  const std::vector<Row> rows{
      {"same origin, card on", "", true, false, false},
      {"same origin, card off", "", false, false, true},
      {"new origin, card on", "https://other.example/", true, true, true},
  };
  for (const auto& row : rows) {
    RecorderHarness h;
    h.core().reports.postponed.push_back({"m-1", 0});
    recorder::forget_waiting(h.core());
    h.set_settings([&](app::Settings& s) {
      s.app_origin = row.new_origin;
      s.resume_work = row.resume_work;
      s.auto_update = false;
      s.live_coaching = false;
    });
    handle(h, request::SettingsChanged{});
    EXPECT_EQ(h.core().sign_in.generation->get(), row.generation_raised ? 1u : 0u) << row.name;
    EXPECT_EQ(h.core().reports.postponed.empty(), row.generation_raised) << row.name;
    EXPECT_EQ(h.routines.count("reset_card"), row.card_reset ? 1u : 0u) << row.name;
    EXPECT_FALSE(h.status().auto_update) << row.name;
    EXPECT_FALSE(h.status().live_coaching) << row.name;
    if (row.generation_raised) {
      EXPECT_EQ(h.status().origin, "https://other.example");
    }
    EXPECT_EQ(h.payloads("recorder-state").size(), 1u) << row.name;
  }
}

TEST(RecorderHandling, AuthChangedForgetsTheOldSignInAndChecksTheNewOne) {
  RecorderHarness h;
  auto& core = h.core();
  core.reports.postponed.push_back({"m-1", 0});
  core.waiting.ended_notetaker_meetings.push_back("n-0");
  core.waiting.notetaker_question = recorder::NotetakerQuestion{};
  core.waiting.record = recorder::WaitingRecord{};
  core.waiting.record->notetaker_session = "n-1";
  core.waiting.record->number = 7;
  handle(h, request::AuthChanged{});
  EXPECT_EQ(core.sign_in.generation->get(), 1u);
  EXPECT_TRUE(core.reports.postponed.empty());
  EXPECT_FALSE(core.waiting.notetaker_question);
  EXPECT_TRUE(core.waiting.ended_notetaker_meetings.empty());
  EXPECT_FALSE(core.waiting.record->notetaker_session);
  EXPECT_EQ(h.routines.calls,
            (std::vector<std::string>{"reset_card", "renew_waiting", "show_waiting", "apply_notetaker_answer"}));
  ASSERT_EQ(h.sign_in->asked.size(), 1u);
  EXPECT_EQ(h.sign_in->asked[0].second, "token-1");
  EXPECT_EQ(h.status().email, std::optional<std::string>("me@example.com"));
  EXPECT_EQ(h.payloads("recorder-state").size(), 1u);
}

TEST(RecorderHandling, ShortcutStatesPublishOnlyWhenTheyChange) {
  RecorderHarness h;
  handle(h, request::ShortcutChanged{app::ShortcutStatus::off});
  EXPECT_TRUE(h.payloads("recorder-state").empty()) << "off is what the status already holds";
  handle(h, request::ShortcutChanged{app::ShortcutStatus::taken});
  handle(h, request::CaptureKeyChanged{app::ShortcutStatus::on});
  handle(h, request::CaptureKeyChanged{app::ShortcutStatus::on});
  EXPECT_EQ(h.status().shortcut, app::ShortcutStatus::taken);
  EXPECT_EQ(h.status().capture_key, app::ShortcutStatus::on);
  EXPECT_EQ(h.payloads("recorder-state").size(), 2u);
}

TEST(RecorderHandling, RequestFieldsReachTheirRoutinesUnchanged) {
  RecorderHarness h;
  handle(h, request::ReportReady{"m-1", 7});
  handle(h, request::UpdateFailed{"no room"});
  handle(h, request::ReportLinkMoved{"https://a.example/r", "https://b.example/r"});
  handle(h, request::NotetakerAnswerAfterCall{"n-1", 2, 5});
  EXPECT_EQ(text(ask(h, [](recorder::RecorderReply r) { return request::EndNotetaker{"n-2", std::move(r)}; })),
            "Nothing to stop: your notetaker is not recording here.");
  EXPECT_EQ(h.routines.payloads,
            (std::vector<std::string>{"report_ready m-1 7", "update_failed no room",
                                      "report_link_moved https://a.example/r https://b.example/r",
                                      "notetaker_answer_after_call n-1 2 5",
                                      "end_notetaker n-2"}));
}

}  // namespace
}  // namespace tessaril::test
