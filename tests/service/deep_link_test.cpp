#include "service/deep_link.h"

#include "support/io_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tessaril;
using namespace std::chrono_literals;
using app::RecorderPhase;

namespace {

constexpr const char* deep_link_target = "tessaril_desktop_lib::deep_link";
const std::string code16 = "abcdEFGH0123-_xy";
const std::string link_google = "tessaril://connect/finish?provider=google#t=" + code16;

struct Shown {
  std::vector<std::string> focused, unfocused;
};

struct Links {
  test::IoFixture fx;
  test::TempDir dir{"links"};
  deep_link::LastLinkSlot last;
  Shown shown;
  std::string base = "https://app.tessaril.example";
  std::shared_ptr<app::AppState> app;

  Links() {
    app::AppStateInit init;
    init.data_folder = dir.path();
    app = app::make_app_state(std::move(init));
  }
  deep_link::LinkContext context() {
    deep_link::LinkContext c;
    c.last = &last;
    c.clock = &fx.clock;
    c.portal_base = [this] { return base; };
    c.app_state = [this] { return app; };
    c.open_portal = [this](const std::string& a) { shown.focused.push_back(a); };
    c.open_portal_unfocused = [this](const std::string& a) { shown.unfocused.push_back(a); };
    return c;
  }
  std::optional<std::string> take(const std::string& link) { return deep_link::take_link(last, fx.clock, base, link); }
};

}  // namespace

TEST(FinishLink, OnlyTheWholeFinishFormIsAccepted) {
  const std::string prefix = "tessaril://connect/finish?provider=";
  const std::vector<std::string> refused = {
      "",
      "tessaril://connect/finish?provider",
      "TESSARIL://connect/finish?provider=google#t=" + code16,
      "tessaril://CONNECT/finish?provider=google#t=" + code16,
      "tessaril://other/finish?provider=google#t=" + code16,
      "tessaril://connect/start?provider=google#t=" + code16,
      prefix + "Google#t=" + code16,
      prefix + "github#t=" + code16,
      prefix + "google&next=x#t=" + code16,
      prefix + "google#code=" + code16,
      prefix + "google#",
      prefix + "google",
      prefix + "#t=" + code16,
      prefix + "google#t=" + code16.substr(0, 15),
      prefix + "google#t=" + std::string(129, 'a'),
      prefix + "google#t=" + code16 + ".",
      prefix + "google#t=" + code16 + "=",
      prefix + "google#t=" + code16 + "%41",
      prefix + "google#t=" + code16 + "+",
      prefix + "google#t=" + code16 + "~",
      prefix + "google#t=" + code16 + "\xc3\xa9",
      " " + link_google,
      link_google + " ",
  };
  for (const auto& link : refused) EXPECT_FALSE(deep_link::parse_finish_link(link)) << link;

  for (auto provider : deep_link::providers) {
    auto got = deep_link::parse_finish_link(prefix + std::string(provider) + "#t=" + code16);
    ASSERT_TRUE(got) << provider;
    EXPECT_EQ(got->provider, provider);
    EXPECT_EQ(got->code, code16);
  }
  EXPECT_TRUE(deep_link::parse_finish_link(prefix + "zoom#t=" + std::string(128, 'Z')));
  EXPECT_TRUE(deep_link::parse_finish_link(prefix + "zoom#t=" + std::string(16, '_')));
}

TEST(FinishLink, TheAddressHasOneSlashBeforeThePortalsFinishPage) {
  deep_link::FinishLink link{"zoho", code16};
  for (std::string base : {"https://app.tessaril.example", "https://app.tessaril.example/", "https://app.tessaril.example//",
                           "http://127.0.0.1:8123/"}) {
    while (base.back() == '/') base.pop_back();
    const std::string expected = base + "/connect/finish?provider=zoho#t=" + code16;
    EXPECT_EQ(deep_link::finish_address(base + "/", link), expected);
    EXPECT_EQ(deep_link::finish_address(base + "//", link), expected);
    EXPECT_EQ(deep_link::finish_address(base, link), expected);
  }
}

TEST(TakeLink, ARepeatWithinFiveSecondsOfTheFirstIsDropped) {
  Links l;
  test::LogCapture log;
  const std::string address = "https://app.tessaril.example/connect/finish?provider=google#t=" + code16;
  EXPECT_EQ(l.take(link_google), address);  // 0 s
  l.fx.clock.advance(3s);
  EXPECT_EQ(l.take(link_google), std::nullopt);  // 3 s: dropped, the time is not renewed
  l.fx.clock.advance(3s);
  EXPECT_EQ(l.take(link_google), address);  // 6 s
  EXPECT_TRUE(log.contains(deep_link_target, "info", "the google connection finishes in the app"));
  EXPECT_TRUE(log.contains(deep_link_target, "info", "the google connection's link came again within seconds, so it is taken once"));

  // Another link in between replaces the record.
  const std::string link_zoom = "tessaril://connect/finish?provider=zoom#t=" + code16;
  l.fx.clock.advance(10s);
  EXPECT_TRUE(l.take(link_google));
  l.fx.clock.advance(1s);
  EXPECT_TRUE(l.take(link_zoom));
  l.fx.clock.advance(1s);
  EXPECT_TRUE(l.take(link_google));

  EXPECT_EQ(l.take("tessaril://connect/finish?provider=google#t=short"), std::nullopt);
  EXPECT_TRUE(log.contains(deep_link_target, "warning", "refused a tessaril link that is not a connection's finish"));
  EXPECT_FALSE(log.any_contains(code16));
  EXPECT_FALSE(log.any_contains("short"));
}

TEST(TakeLink, OfEqualLinksArrivingTogetherExactlyOneIsTaken) {
  Links l;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { taken += l.take(link_google).has_value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken, 1);
}

TEST(FinishConnection, TheFocusGoesToThePortalOnlyWhileNoRecordingIsOn) {
  const std::vector<std::pair<RecorderPhase, bool>> rows = {
      {RecorderPhase::idle, true},       {RecorderPhase::detected, true},  {RecorderPhase::waiting, true},
      {RecorderPhase::starting, false},  {RecorderPhase::recording, false}, {RecorderPhase::stopping, false},
  };
  for (auto [phase, focused] : rows) {
    Links l;
    test::LogCapture log;
    l.base = "http://127.0.0.1:8123/";
    l.app->status.with([p = phase](app::DesktopState& s) { s.phase = p; });
    deep_link::finish_connection(l.context(), link_google);
    const std::string address = "http://127.0.0.1:8123/connect/finish?provider=google#t=" + code16;
    EXPECT_EQ(l.shown.focused, focused ? std::vector<std::string>{address} : std::vector<std::string>{});
    EXPECT_EQ(l.shown.unfocused, focused ? std::vector<std::string>{} : std::vector<std::string>{address});
    EXPECT_EQ(log.contains(deep_link_target, "info", "a recording is on, so the connection finishes without taking the focus from the call"),
              !focused);
  }
  // Before there is an application state: loaded without taking the focus.
  Links l;
  auto c = l.context();
  c.app_state = [] { return std::shared_ptr<app::AppState>(); };
  deep_link::finish_connection(c, link_google);
  EXPECT_EQ(l.shown.unfocused.size(), 1u);
  // A refused link shows nothing.
  deep_link::finish_connection(l.context(), "tessaril://somewhere/else");
  EXPECT_TRUE(l.shown.focused.empty());
  EXPECT_EQ(l.shown.unfocused.size(), 1u);
}

TEST(LinkFacility, OnlyALaunchOfOneLinkOfTheSchemeIsALink) {
  struct Row {
    std::vector<std::string> arguments;
    std::optional<std::string> link;
  };
  const std::vector<Row> rows = {
      {{"/usr/bin/tessaril-desktop", link_google}, link_google},
      // The scheme in any case is the program's; it comes in lower case, the rest as it arrived.
      {{"/usr/bin/tessaril-desktop", "TESSARIL://connect/finish?provider=google#t=" + code16}, link_google},
      {{"/usr/bin/tessaril-desktop", "TesSaRil://CONNECT/finish?provider=%67oogle#t=" + code16},
       "tessaril://CONNECT/finish?provider=%67oogle#t=" + code16},
      {{"/usr/bin/tessaril-desktop", "tessaril://CONNECT/finish?provider=%67oogle#t=" + code16},
       "tessaril://CONNECT/finish?provider=%67oogle#t=" + code16},
      {{"/usr/bin/tessaril-desktop", "tessaril://anything/else"}, "tessaril://anything/else"},
      {{"/usr/bin/tessaril-desktop"}, std::nullopt},
      {{"/usr/bin/tessaril-desktop", "--minimized"}, std::nullopt},
      {{"/usr/bin/tessaril-desktop", link_google, "--minimized"}, std::nullopt},
      {{link_google}, std::nullopt},
      {{"/usr/bin/tessaril-desktop", "https://app.tessaril.example/connect/finish"}, std::nullopt},
      {{"/usr/bin/tessaril-desktop", "tessaril-app://app/status.html"}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    EXPECT_EQ(deep_link::link_of_launch(row.arguments), row.link);
    deep_link::LinkFacility at_start(row.arguments);
    EXPECT_EQ(at_start.current(), row.link ? std::vector<std::string>{*row.link} : std::vector<std::string>{});
    deep_link::LinkFacility later({"/p"});
    std::vector<std::vector<std::string>> heard;
    later.listen([&](const std::vector<std::string>& urls) { heard.push_back(urls); });
    later.handle_arguments(row.arguments);
    EXPECT_EQ(heard.size(), row.link ? 1u : 0u);
    EXPECT_EQ(later.current(), at_start.current());
  }
}

TEST(LinkListener, EachLinkOfAnEventGetsItsOwnTaskAndABadEventNone) {
  Links l;
  deep_link::LinkFacility facility({"/p"});
  deep_link::listen(&facility, l.context(), l.fx.io.get_executor());
  const std::string link_zoom = "tessaril://connect/finish?provider=zoom#t=" + code16;
  const std::string base = "https://app.tessaril.example";

  facility.announce({link_google, link_zoom});
  EXPECT_TRUE(l.shown.focused.empty());  // tasks: nothing runs in the listener itself
  l.fx.settle();
  EXPECT_EQ(l.shown.focused, (std::vector<std::string>{base + "/connect/finish?provider=google#t=" + code16,
                                                        base + "/connect/finish?provider=zoom#t=" + code16}));

  l.fx.clock.advance(10s);
  facility.announce({link_google, "not an address"});
  facility.announce({"--minimized"});
  l.fx.settle();
  EXPECT_EQ(l.shown.focused.size(), 2u);

  // A second launch handed over through the facility reaches the same route.
  facility.handle_arguments({"/p", link_google});
  l.fx.settle();
  EXPECT_EQ(l.shown.focused.size(), 3u);
}

TEST(LinkListener, TheSchemeIsTakenInLowerCaseAndTheRestByteForByte) {
  struct Row {
    std::string link;
    bool finish;
  };
  const std::vector<Row> rows = {
      {link_google, true},
      {"TESSARIL://connect/finish?provider=google#t=" + code16, true},
      {"Tessaril://connect/finish?provider=google#t=" + code16, true},
      {"tessaril://CONNECT/finish?provider=google#t=" + code16, false},
      {"TESSARIL://CONNECT/finish?provider=google#t=" + code16, false},
      {"tessaril://connect/finish?provider=Google#t=" + code16, false},
      {"tessaril://connect/finish?provider=%67oogle#t=" + code16, false},
      {"tessaril://connect/%66inish?provider=google#t=" + code16, false},
  };
  const std::string address = "https://app.tessaril.example/connect/finish?provider=google#t=" + code16;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    // Handed over by a later launch, announced by the facility, and starting the program.
    for (int route = 0; route < 3; ++route) {
      SCOPED_TRACE(route);
      Links l;
      test::LogCapture log;
      deep_link::LinkFacility facility(route == 2 ? std::vector<std::string>{"/p", row.link}
                                                  : std::vector<std::string>{"/p"});
      deep_link::listen(&facility, l.context(), l.fx.io.get_executor());
      std::optional<std::string> taken;
      if (route == 0) facility.handle_arguments({"/p", row.link});
      if (route == 1) facility.announce({row.link});
      if (route == 2) taken = l.take(facility.current().at(0));
      l.fx.settle();
      const auto shown = route == 2 ? (taken ? std::vector<std::string>{*taken} : std::vector<std::string>{})
                                    : l.shown.focused;
      EXPECT_EQ(shown, row.finish ? std::vector<std::string>{address} : std::vector<std::string>{});
      EXPECT_EQ(log.contains(deep_link_target, "warning", "refused a tessaril link that is not a connection's finish"),
                !row.finish);
    }
  }
}

TEST(LinkListener, WithoutTheFacilityLinksCannotBeHeard) {
  Links l;
  test::LogCapture log;
  deep_link::listen(nullptr, l.context(), l.fx.io.get_executor());
  EXPECT_TRUE(log.contains(deep_link_target, "warning", "tessaril links cannot be heard, so a connection started here cannot finish in the app"));
}

TEST(LinkListener, TheStartLinkDeliveredAgainWithinSecondsIsTakenOnce) {
  Links l;
  deep_link::LinkFacility facility({"/usr/bin/tessaril-desktop", link_google});
  auto start = facility.current();
  ASSERT_EQ(start.size(), 1u);
  EXPECT_TRUE(l.take(start[0]));  // the setup step's start link
  deep_link::listen(&facility, l.context(), l.fx.io.get_executor());
  l.fx.clock.advance(2s);
  facility.handle_arguments({"/usr/bin/tessaril-desktop", link_google});
  l.fx.settle();
  EXPECT_TRUE(l.shown.focused.empty());
}
