// The slides watcher on a manual clock: the meeting window's grey grid is
// scripted by the test (what it shows, and when), the encoder is a stand-in,
// and the service's answers come from a table. Time moves 2 s at a time, one
// look per step.
#include "companion/slides/slides_watcher.h"

#include "support/io_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <deque>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using Answer = tl::expected<std::string, api::ApiError>;
using recorder::WatchedRecording;

constexpr const char* slides_watch_target = "tessaril_desktop_lib::slides";
constexpr const char* not_watched = "slides: not watched in this meeting (switched off, or the server did not say)";

// A slide: dark, with one bright band of 60 cells that tells slides apart.
std::vector<std::uint8_t> slide(int k) {
  std::vector<std::uint8_t> t(576, 10);
  for (int i = 0; i < 60; ++i) t[(k % 9) * 60 + i] = 250;
  return t;
}
// A video view: 300 of the cells change on every look, beside a fixed bright band.
std::vector<std::uint8_t> video(int frame) {
  auto t = slide(8);
  for (int i = 0; i < 300; ++i) t[i] = frame % 2 ? 250 : 10;
  return t;
}

struct Posted {
  std::string kind;
  std::int64_t at_s;  // seconds since the watch began
  std::uint32_t picture;
};

// One watcher with what it reaches.
struct Rig {
  IoFixture io;
  boost::asio::thread_pool pool{1};
  net::NetContext net{pool.get_executor(), &io.clock};
  runtime::Watch<bool> stop{false};
  std::shared_ptr<std::atomic<bool>> cue = std::make_shared<std::atomic<bool>>(false);
  WatchedRecording state = WatchedRecording::recording;
  std::optional<std::vector<std::uint8_t>> shown;  // none: the meeting window is not in front
  std::uint32_t shown_id = 0;
  int looks = 0;
  int watches_begun = 0;
  // Held by the looks of the watch, as the program's hold the meeting window: only the test's own while none.
  std::shared_ptr<int> held_by_looks = std::make_shared<int>(0);
  std::vector<runtime::MonoTime> asked_me;
  std::deque<Answer> me_answers;    // then {"auto_slides":true}
  std::deque<Answer> post_answers;  // then {"kept":true}
  std::vector<Posted> posted;
  std::chrono::seconds post_takes{0};
  int in_flight = 0, most_in_flight = 0;
  bool done = false;
  runtime::MonoTime began = io.clock.now();
  runtime::WallTime wall_began = io.clock.wall_now();

  ~Rig() { pool.join(); }

  void show(int id, std::vector<std::uint8_t> thumb) {
    shown_id = static_cast<std::uint32_t>(id);
    shown = std::move(thumb);
  }

  std::int64_t seconds_in() const {
    return std::chrono::duration_cast<std::chrono::seconds>(io.clock.wall_now() - wall_began).count();
  }

  slides::WatchLinks links() {
    slides::WatchLinks l;
    l.clock = &io.clock;
    l.blocking = io.io.get_executor();
    l.looks = [this] {
      ++watches_begun;
      return slides::LookFn([this, held = held_by_looks](detect::CallApp, std::optional<std::string>)
                                -> boost::asio::awaitable<std::optional<slides::SlideSample>> {
        ++looks;
        if (!shown) co_return std::nullopt;
        co_return slides::SlideSample{*shown, platform::HeldPicture{{}, shown_id, 1}};
      });
    };
    l.encode = [](const platform::ScreenPicture& p) -> runtime::Result<capture::MomentPng> {
      if (p.width == 0) return tl::unexpected(std::string("no picture"));
      return capture::MomentPng{"png:" + std::to_string(p.width) + ";", p.width, 1};
    };
    l.send = [this](api::Api, api::Request r) -> boost::asio::awaitable<Answer> {
      if (r.http.method == "GET") {
        EXPECT_EQ(r.http.url, "https://svc.example/v1/auth/me");
        asked_me.push_back(io.clock.now());
        if (me_answers.empty()) co_return std::string(R"({"auto_slides":true})");
        auto a = me_answers.front();
        me_answers.pop_front();
        co_return a;
      }
      EXPECT_EQ(r.http.url, "https://svc.example/v1/meeting-sessions/s-1/screen-moments");
      const std::string& body = *r.http.body;
      const auto at = body.find("png:");
      posted.push_back({body.find("heard") != std::string::npos ? "heard" : "slide", seconds_in(),
                        static_cast<std::uint32_t>(std::stoul(body.substr(at + 4)))});
      most_in_flight = std::max(most_in_flight, ++in_flight);
      if (post_takes.count() > 0) {
        auto waiting = runtime::sleep_for(io.clock, post_takes);
        co_await std::move(waiting);
      }
      --in_flight;
      if (post_answers.empty()) co_return std::string(R"({"kept":true})");
      auto a = post_answers.front();
      post_answers.pop_front();
      co_return a;
    };
    return l;
  }

  void start(detect::CallApp app = detect::CallApp::zoom) {
    slides::SlidesWatcher w{api::new_client(net, "https://svc.example", "tok"), "s-1", std::nullopt, app,
                            stop.subscribe(), cue, [this] { return state; }};
    io.start([](Rig* rig, slides::SlidesWatcher w, slides::WatchLinks l) -> boost::asio::awaitable<void> {
      auto watching = slides::watch(std::move(w), std::move(l));
      co_await std::move(watching);
      rig->done = true;
    }(this, std::move(w), links()));
  }
  // Moves time on 2 s at a time until `seconds` since the start, running `at` before each step.
  void run_until(std::int64_t seconds, const std::function<void(std::int64_t)>& at = {}) {
    while (seconds_in() < seconds && !done) {
      if (at) at(seconds_in());
      io.advance(2s);
    }
  }
  std::vector<std::int64_t> post_times() const {
    std::vector<std::int64_t> out;
    for (const auto& p : posted) out.push_back(p.at_s);
    return out;
  }
};

TEST(SlidesSwitchOn, OnlyAClearTrueWatchesAndOnlyAnUnreachableServiceIsAskedAgain) {
  struct Row {
    const char* name;
    std::vector<Answer> answers;
    bool watching;
    std::vector<int> asked_at_s;
  };
  const api::ApiError unreachable = api::Unreachable{"no route"};
  const Row rows[] = {
      {"true", {std::string(R"({"auto_slides":true,"plan":"team"})")}, true, {0}},
      {"false", {std::string(R"({"auto_slides":false})")}, false, {0}},
      {"missing", {std::string(R"({"email":"a@b.example"})")}, false, {0}},
      {"the text true", {std::string(R"({"auto_slides":"true"})")}, false, {0}},
      {"not JSON", {std::string("auto_slides: true")}, false, {0}},
      {"an array", {std::string(R"([{"auto_slides":true}])")}, false, {0}},
      {"signed out", {tl::unexpected(api::ApiError(api::SignedOut{}))}, false, {0}},
      {"refused", {tl::unexpected(api::ApiError(api::Refused{503, "down", {}, {}, {}}))}, false, {0}},
      {"unreachable twice, then true",
       {tl::unexpected(unreachable), tl::unexpected(unreachable), std::string(R"({"auto_slides":true})")},
       true,
       {0, 30, 90}},
      {"unreachable four times",
       {tl::unexpected(unreachable), tl::unexpected(unreachable), tl::unexpected(unreachable),
        tl::unexpected(unreachable)},
       false,
       {0, 30, 90, 210}},
  };
  for (const auto& row : rows) {
    LogCapture logs;
    Rig rig;
    rig.me_answers.assign(row.answers.begin(), row.answers.end());
    rig.show(1, slide(1));
    rig.start();
    for (int s = 0; s < 240 && !rig.done; ++s) rig.io.advance(1s);
    std::vector<int> asked;
    for (const auto t : rig.asked_me)
      asked.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(t - rig.began).count()));
    EXPECT_EQ(asked, row.asked_at_s) << row.name;
    EXPECT_EQ(rig.done, !row.watching) << row.name;
    EXPECT_EQ(rig.looks > 0, row.watching) << row.name;
    EXPECT_EQ(rig.watches_begun, row.watching ? 1 : 0) << row.name;
    EXPECT_EQ(logs.contains(slides_watch_target, "info", not_watched), !row.watching) << row.name;
    EXPECT_EQ(logs.contains(slides_watch_target, "info", "slides: watching the zoom window"), row.watching) << row.name;
    rig.stop.set(true);
    rig.io.advance(2s);
  }
}

TEST(SlidesWatching, LooksEveryTwoSecondsAndPostsEachNewSteadySlideOnce) {
  Rig rig;
  rig.show(1, slide(1));
  rig.start();
  rig.run_until(20);
  EXPECT_EQ(rig.looks, 10);
  // One look for a previous grid, two still ones: the first slide at the third look, with no reference yet.
  ASSERT_EQ(rig.posted.size(), 1u);
  EXPECT_EQ(rig.posted[0].at_s, 6);
  EXPECT_EQ(rig.posted[0].kind, "slide");
  EXPECT_EQ(rig.posted[0].picture, 1u);
  // A new slide: changed at 22, still at 24 and 26, posted at 26; the same slide again is not posted.
  rig.show(2, slide(2));
  rig.run_until(60);
  EXPECT_EQ(rig.post_times(), (std::vector<std::int64_t>{6, 26}));
  EXPECT_EQ(rig.posted[1].picture, 2u);
}

TEST(SlidesWatching, ASecondSlideSoonAfterWaitsEightSecondsFromTheFirstMoment) {
  Rig rig;
  rig.show(1, slide(1));
  rig.start();
  rig.run_until(30, [&](std::int64_t s) {
    if (s == 6) rig.show(2, slide(2));  // seen changed at 8, still at 10 and 12: due, but only from 14
  });
  EXPECT_EQ(rig.post_times(), (std::vector<std::int64_t>{6, 14}));
}

TEST(SlidesWatching, ChangeThresholdsDecideWhatIsStillAndWhatIsNew) {
  struct Row {
    const char* name;
    std::function<std::vector<std::uint8_t>(int look)> screen;
    std::size_t posts;
  };
  // Cells 0..n-1 alternate between 10 and 250 on every look, the rest a fixed slide.
  const auto flicker = [](int cells) {
    return [cells](int look) {
      auto t = slide(3);
      for (int i = 0; i < cells; ++i) t[500 - i] = look % 2 ? 250 : 10;
      return t;
    };
  };
  // A small block of `w` cells that moves on by its own width on every look:
  // 2 w cells change each time, none often enough to count as moving.
  const auto travelling = [](int w) {
    return [w](int look) {
      auto t = slide(3);
      for (int i = 0; i < w; ++i) t[300 + (look % 40) * w + i] = 250;
      return t;
    };
  };
  // A slide whose band has moved by `cells` cells from slide(3) after the first post.
  const auto shifted = [](int cells) {
    return [cells](int look) {
      auto t = slide(3);
      if (look >= 6)
        for (int i = 0; i < cells; ++i) t[400 + i] = 250;
      return t;
    };
  };
  const Row rows[] = {
      {"still slide", [](int) { return slide(3); }, 1},
      {"a video view: 0.4 of the cells or more moving", [](int look) { return video(look); }, 0},
      {"231 of 576 cells moving (just over 0.4)", flicker(231), 0},
      // A few flickering cells become moving after three masks and no longer break the stillness.
      {"229 cells moving (under 0.4)", flicker(229), 1},
      {"6 fresh cells (over 0.01) on every look", travelling(3), 0},
      {"4 fresh cells (under 0.01) on every look", travelling(2), 1},
      {"a new part of 35 cells (0.06 or more) is a new slide", shifted(35), 2},
      {"a new part of 34 cells (under 0.06) is the same slide", shifted(34), 1},
  };
  for (const auto& row : rows) {
    Rig rig;
    int look = 0;
    rig.show(1, row.screen(look));
    rig.start();
    rig.run_until(40, [&](std::int64_t) { rig.show(1, row.screen(++look)); });
    EXPECT_EQ(rig.posted.size(), row.posts) << row.name;
  }
}

TEST(SlidesWatching, ACueCountsOncePerTwentySecondsAndOnlyWhenLooked) {
  Rig rig;
  int frame = 0;
  rig.show(1, video(0));
  rig.start();
  // A video view never settles; cues still post heard moments.
  rig.run_until(70, [&](std::int64_t s) {
    rig.show(1, video(++frame));
    if (s == 4 || s == 10 || s == 24 || s == 50) rig.cue->store(true);  // 10: within 20 s of 6, dropped
  });
  ASSERT_EQ(rig.post_times(), (std::vector<std::int64_t>{6, 26, 52}));
  for (const auto& p : rig.posted) EXPECT_EQ(p.kind, "heard");

  // Paused, or the meeting window not in front: the cue is dropped.
  rig.state = WatchedRecording::paused;
  rig.cue->store(true);
  rig.run_until(76);
  rig.state = WatchedRecording::recording;
  rig.shown.reset();
  rig.cue->store(true);
  rig.run_until(80);
  rig.show(1, video(++frame));
  rig.run_until(90, [&](std::int64_t) { rig.show(1, video(++frame)); });
  EXPECT_EQ(rig.posted.size(), 3u);
  EXPECT_FALSE(rig.cue->load());
}

TEST(SlidesWatching, ABlankWindowIsSkippedWithItsCue) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> thumb;
    std::size_t posts;
  };
  std::vector<std::uint8_t> range4(576, 100), range5(576, 100);
  range4[7] = 104;
  range5[7] = 105;
  const Row rows[] = {{"single colour", std::vector<std::uint8_t>(576, 128), 0},
                      {"brightest minus darkest 4", range4, 0},
                      {"brightest minus darkest 5", range5, 2},  // the slide at 6, the heard one at 10
                      {"empty grid", {}, 0}};
  for (const auto& row : rows) {
    Rig rig;
    rig.show(1, row.thumb);
    rig.start();
    rig.run_until(20, [&](std::int64_t s) {
      if (s == 8) rig.cue->store(true);
    });
    EXPECT_EQ(rig.posted.size(), row.posts) << row.name;
  }
}

TEST(SlidesAnswers, TheServiceSteersTheWatcher) {
  const api::ApiError unreachable = api::Unreachable{"no route"};
  const auto refused = [](std::uint16_t status) {
    return tl::unexpected(api::ApiError(api::Refused{status, "no", {}, {}, {}}));
  };
  struct Row {
    const char* name;
    std::vector<Answer> answers;  // to the first moments; later ones are kept
    std::vector<std::int64_t> posts;
    bool ended;
    const char* line;
  };
  const std::vector<std::int64_t> every_ten = {6, 16, 26, 36, 46};
  const Row rows[] = {
      {"kept", {}, every_ten, false, nullptr},
      {"full", {std::string(R"({"kept":false,"reason":"full"})")}, {6}, true, "slides: the server said to stop (full)"},
      {"busy waits 30 s", {std::string(R"({"kept":false,"reason":"busy"})")}, {6, 36, 46}, false, nullptr},
      {"cannot_read three times",
       {std::string(R"({"kept":false,"reason":"cannot_read"})"), std::string(R"({"kept":false,"reason":"cannot_read"})"),
        std::string(R"({"kept":false,"reason":"cannot_read"})")},
       {6, 16, 26},
       true,
       "slides: the server said to stop (cannot_read)"},
      {"cannot_read twice, then kept",
       {std::string(R"({"kept":false,"reason":"cannot_read"})"), std::string(R"({"kept":false,"reason":"cannot_read"})"),
        std::string(R"({"kept":true})"), std::string(R"({"kept":false,"reason":"cannot_read"})")},
       every_ten,
       false,
       nullptr},
      {"an unreadable answer", {std::string("<html>")}, every_ten, false, nullptr},
      {"404", {refused(404)}, {6}, true, "slides: refused, not offered again in this meeting: no"},
      {"signed out", {tl::unexpected(api::ApiError(api::SignedOut{}))}, {6}, true,
       "slides: refused, not offered again in this meeting: "},
      {"408 goes on", {refused(408)}, every_ten, false, "slides: not offered (no); the watching goes on"},
      {"429 goes on", {refused(429)}, every_ten, false, "slides: not offered (no); the watching goes on"},
      {"500 goes on", {refused(500)}, every_ten, false, "slides: not offered (no); the watching goes on"},
      {"unreachable goes on", {tl::unexpected(unreachable)}, every_ten, false, "slides: not offered ("},
  };
  for (const auto& row : rows) {
    LogCapture logs;
    Rig rig;
    rig.post_answers.assign(row.answers.begin(), row.answers.end());
    rig.show(1, slide(0));
    rig.start();
    // A new slide every 10 s: each one due at its third look.
    rig.run_until(50, [&](std::int64_t s) { rig.show(static_cast<int>(s / 10) + 1, slide(static_cast<int>(s / 10))); });
    EXPECT_EQ(rig.post_times(), row.posts) << row.name;
    EXPECT_EQ(rig.done, row.ended) << row.name;
    if (row.line) {
      EXPECT_TRUE(logs.any_contains(row.line)) << row.name;
    }
    EXPECT_EQ(logs.contains(slides_watch_target, "info", "slides: no longer watching"), row.ended) << row.name;
    rig.stop.set(true);
    rig.io.advance(2s);
  }
}

TEST(SlidesWatching, OneMomentInFlightAndNoLookMeanwhile) {
  Rig rig;
  rig.post_takes = 9s;
  rig.show(1, slide(1));
  rig.start();
  rig.run_until(8);
  ASSERT_EQ(rig.posted.size(), 1u);
  const int looks = rig.looks;
  rig.run_until(14);  // the post still under way
  EXPECT_EQ(rig.looks, looks);
  rig.run_until(60, [&](std::int64_t s) { rig.show(static_cast<int>(s / 10), slide(static_cast<int>(s / 10))); });
  EXPECT_GT(rig.looks, looks);
  EXPECT_GE(rig.posted.size(), 2u);
  EXPECT_EQ(rig.most_in_flight, 1);
}

TEST(SlidesWatching, EndsAtItsNextStepOnceTheRecordingIsOverOrStopped) {
  for (const bool by_stop : {false, true}) {
    LogCapture logs;
    Rig rig;
    rig.show(1, slide(1));
    rig.start();
    rig.run_until(10);
    ASSERT_FALSE(rig.done);
    EXPECT_EQ(rig.watches_begun, 1);
    EXPECT_GT(rig.held_by_looks.use_count(), 1) << "the watch's looks hold what they read";
    if (by_stop) rig.stop.set(true);
    else rig.state = WatchedRecording::over;
    const int looks = rig.looks;
    rig.io.advance(2s);
    EXPECT_TRUE(rig.done) << by_stop;
    EXPECT_EQ(rig.looks, looks) << by_stop;
    // The looks went with the watch, and what they held (the meeting window) with them.
    EXPECT_EQ(rig.held_by_looks.use_count(), 1) << by_stop;
    EXPECT_TRUE(logs.contains(slides_watch_target, "info", "slides: no longer watching")) << by_stop;
  }
}

TEST(SlidesWatching, APausedRecordingIsNotLookedAt) {
  Rig rig;
  rig.state = WatchedRecording::paused;
  rig.show(1, slide(1));
  rig.start();
  rig.run_until(20);
  EXPECT_EQ(rig.looks, 0);
  EXPECT_FALSE(rig.done);
  rig.state = WatchedRecording::recording;
  rig.run_until(30);
  EXPECT_EQ(rig.post_times(), (std::vector<std::int64_t>{26}));
}

}  // namespace
}  // namespace tessaril::test
