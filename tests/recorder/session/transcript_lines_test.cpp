// The live transcript the pages show: final lines, the interim line, the
// service's transcript so far, the page events of each change, and the
// spoken screen cues.
#include "recorder/session/transcript_lines.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>

namespace tessaril::test {
namespace {

namespace event = live::live_event;
using live::LiveLine;

class TranscriptLines : public ::testing::Test {
 protected:
  TranscriptLines() { shown({}, "s-1"); }

  void shown(std::vector<LiveLine> lines, std::optional<std::string> session, std::uint64_t kept = 0) {
    h.state->transcript.with([&](app::LiveTranscript& t) {
      t.session_id = std::move(session);
      t.lines = std::move(lines);
      t.earlier_lines = kept;
    });
  }
  void send(live::LiveEvent e, const std::string& session = "s-1") {
    recorder::on_transcript_line(h.core(), session, std::move(e));
  }
  void line(const std::string& speaker, const std::string& text) { send(event::Line{{speaker, text}}); }
  std::vector<LiveLine> lines() const { return h.state->transcript.copy().lines; }
  static std::vector<LiveLine> numbered(std::size_t n, const std::string& prefix = "line ") {
    std::vector<LiveLine> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({"You", prefix + std::to_string(i)});
    return out;
  }

  RecorderHarness h;
};

TEST_F(TranscriptLines, ARepeatOfOneOfTheLastThreeLinesShowsOnceAnotherSpeakersTwiceTheFourthLastAgain) {
  line("You", "hello");
  line("You", "hello");
  line("Others", "hello");
  EXPECT_EQ(lines(), (std::vector<LiveLine>{{"You", "hello"}, {"Others", "hello"}}));
  EXPECT_EQ(h.payloads("live-line"),
            (std::vector<std::string>{R"({"speaker":"You","text":"hello"})", R"({"speaker":"Others","text":"hello"})"}));

  line("You", "a");
  line("You", "b");
  line("You", "c");  // "hello" by You is now the fifth-last, "Others" the fourth-last
  line("Others", "hello");
  EXPECT_EQ(lines().size(), 6u) << "the fourth-last line is appended again";
  line("You", "b");
  EXPECT_EQ(lines().size(), 6u) << "the third-last is a repeat";
}

TEST_F(TranscriptLines, AFinalLineClearsTheInterimAndAnInterimClearEmitsNull) {
  send(event::Interim{LiveLine{"You", "hel"}});
  send(event::Interim{LiveLine{"You", "hel"}});
  EXPECT_EQ(h.payloads("live-interim"),
            (std::vector<std::string>{R"({"speaker":"You","text":"hel"})", R"({"speaker":"You","text":"hel"})"}))
      << "every interim event emits, a repeat too";
  line("You", "hello");
  EXPECT_FALSE(h.state->transcript.copy().interim);
  send(event::Interim{std::nullopt});
  EXPECT_EQ(h.payloads("live-interim").back(), "null");
}

TEST_F(TranscriptLines, TheLinesStopAtTwoThousandAndTheKeptLinesShrinkWithTheOldest) {
  shown(numbered(2000), "s-1", 5);
  line("You", "one more");
  const auto t = h.state->transcript.copy();
  ASSERT_EQ(t.lines.size(), 2000u);
  EXPECT_EQ(t.lines.front().text, "line 1");
  EXPECT_EQ(t.lines.back().text, "one more");
  EXPECT_EQ(t.earlier_lines, 4u);
}

TEST_F(TranscriptLines, ATranscriptSoFarShorterThanWhatIsShownIsIgnoredALongerOneReplacesItAfterTheKeptLines) {
  struct Row {
    const char* name;
    std::size_t shown, kept, so_far;
    std::optional<std::size_t> after;  // none: ignored
  };
  const Row rows[] = {
      {"3 of 5 shown", 5, 0, 3, std::nullopt},
      {"5 of 5 shown", 5, 0, 5, 5},
      {"6 of 5 shown", 5, 0, 6, 6},
      {"3 with 2 kept of 5 shown", 5, 2, 3, 5},
      {"2 with 2 kept of 5 shown", 5, 2, 2, std::nullopt},
      {"kept more than shown", 1, 3, 2, 3},
  };
  for (const auto& row : rows) {
    RecorderHarness fresh;
    fresh.state->transcript.with([&](app::LiveTranscript& t) {
      t.session_id = "s-1";
      t.lines = numbered(row.shown, "old ");
      t.earlier_lines = row.kept;
      t.interim = LiveLine{"You", "still speaking"};
    });
    recorder::on_transcript_line(fresh.core(), "s-1", event::SoFar{numbered(row.so_far, "new ")});
    const auto t = fresh.state->transcript.copy();
    const auto resets = fresh.payloads("live-reset");
    if (!row.after) {
      EXPECT_EQ(t.lines, numbered(row.shown, "old ")) << row.name;
      EXPECT_TRUE(resets.empty()) << row.name;
      continue;
    }
    ASSERT_EQ(t.lines.size(), *row.after) << row.name;
    const auto kept = std::min(row.kept, row.shown);
    for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(t.lines[i].text, "old " + std::to_string(i)) << row.name;
    EXPECT_EQ(t.lines[kept].text, "new 0") << row.name;
    ASSERT_EQ(resets.size(), 1u) << row.name;
    const auto payload = nlohmann::json::parse(resets[0]);
    EXPECT_EQ(payload["session_id"], "s-1") << row.name;
    EXPECT_EQ(payload["lines"].size(), *row.after) << row.name;
    EXPECT_EQ(payload["interim"]["text"], "still speaking") << "the interim stays: " << row.name;
  }
}

TEST_F(TranscriptLines, AnEventOfAnotherSessionOrWithNoTranscriptSessionChangesAndEmitsNothing) {
  h.shell.webview("portal");
  h.state->status.with([](app::DesktopState& s) {
    s.live = app::LiveState::waiting;
    s.session_id = "s-2";
  });
  send(event::Line{{"You", "hello"}}, "s-2");
  send(event::Interim{LiveLine{"You", "x"}}, "s-2");
  shown({}, std::nullopt);
  send(event::Line{{"You", "hello"}}, "s-2");
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(h.payloads("live-line").empty());
  EXPECT_TRUE(h.payloads("live-interim").empty());
  EXPECT_EQ(h.status().live, app::LiveState::waiting);
  EXPECT_TRUE(h.payloads("recorder-state").empty());
}

TEST_F(TranscriptLines, TheFirstEventOfTheStatusSessionTurnsAWaitingOrAfterCallTranscriptOnEvenADroppedRepeat) {
  struct Row {
    app::LiveState before;
    const char* status_session;
    app::LiveState after;
  };
  const Row rows[] = {
      {app::LiveState::waiting, "s-1", app::LiveState::on},
      {app::LiveState::after_call, "s-1", app::LiveState::on},
      {app::LiveState::used_up, "s-1", app::LiveState::used_up},
      {app::LiveState::off, "s-1", app::LiveState::off},
      {app::LiveState::waiting, "s-9", app::LiveState::waiting},
  };
  for (const auto& row : rows) {
    RecorderHarness fresh;
    fresh.state->transcript.with([](app::LiveTranscript& t) {
      t.session_id = "s-1";
      t.lines = {{"You", "hello"}};
    });
    fresh.state->status.with([&](app::DesktopState& s) {
      s.live = row.before;
      s.session_id = row.status_session;
    });
    recorder::on_transcript_line(fresh.core(), "s-1", event::Line{{"You", "hello"}});  // a repeat, dropped
    EXPECT_EQ(fresh.status().live, row.after);
    EXPECT_EQ(fresh.payloads("recorder-state").size(), row.after != row.before ? 1u : 0u);
  }
}

TEST(ScreenCues, CapitalsHyphensAndPunctuationCountPartsOfLongerWordsDoNot) {
  struct Row {
    const char* text;
    bool cue;
  };
  const Row rows[] = {
      {"It is all On my screen.", true},
      {"on-my-screen", true},
      {"NEXT SLIDE, please", true},
      {"Let me show you…", true},
      {"these slides are old", false},
      {"look at these slides", false},
      {"This slides well", false},
      {"as you can seen", false},
      {"as you can sees", false},
      {"onmyscreen", false},
      {"bon the screen", false},
      {"on the screens", false},
      {"was you can see", false},
      {"", false},
      {"Ünd here you can see", true},
      {"auf dem Bildschirm", false},
  };
  for (const auto& row : rows) EXPECT_EQ(recorder::has_screen_cue(row.text), row.cue) << row.text;
}

TEST_F(TranscriptLines, ACueSetsTheSlidesFlagOnlyForTheRunningSessionWithAWatcher) {
  auto& session = h.put_session("s-1");
  line("You", "next slide please");  // no watcher yet: nothing to set
  session.slides_cue = std::make_shared<std::atomic<bool>>(false);
  line("You", "nothing to see");
  EXPECT_FALSE(*session.slides_cue);
  line("You", "Next slide.");
  EXPECT_TRUE(*session.slides_cue);
  session.slides_cue->store(false);
  line("You", "Next slide.");
  EXPECT_FALSE(*session.slides_cue) << "a dropped repeat looks for no cue";

  shown({}, "s-2");
  line("You", "let me show you");
  EXPECT_FALSE(*session.slides_cue) << "the line belongs to another session than the running one";
}

// The real shell runs page events on its main thread, which a page asking for
// the transcript over and over keeps busy: each change is posted to it in
// order, and the recorder never waits for it.
TEST_F(TranscriptLines, ChangesArePostedToABusyMainThreadInOrderAndNeverWaitedFor) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  h.shell.post([released] { (void)released.wait_for(std::chrono::seconds(10)); });
  for (int i = 0; i < 500; ++i) line("Others", "line " + std::to_string(i));
  send(event::Interim{LiveLine{"You", "still speak"}});
  EXPECT_EQ(h.shell.waited(), std::vector<std::string>{});
  EXPECT_EQ(lines().size(), 500u) << "the transcript changed at once";

  release.set_value();
  ASSERT_TRUE(h.shell.drain_main_thread());
  const auto heard = h.payloads("live-line");
  ASSERT_EQ(heard.size(), 500u);
  for (std::size_t i = 0; i < heard.size(); ++i)
    ASSERT_EQ(heard[i], R"({"speaker":"Others","text":"line )" + std::to_string(i) + R"("})") << i;
  EXPECT_EQ(h.payloads("live-interim"), std::vector<std::string>{R"({"speaker":"You","text":"still speak"})"});
}

}  // namespace
}  // namespace tessaril::test
