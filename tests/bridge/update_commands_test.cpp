#include "bridge/update_commands.h"

#include "support/bridge_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace tessaril;

namespace {

using test::local;
constexpr const char* update_commands_target = "tessaril_desktop_lib::update";

struct UpdateCommandsFixture : test::BridgeFixture {
  UpdateCommandsFixture() {
    manage();
    start_bridge();
  }
  void status(const std::function<void(app::DesktopState&)>& change) { app->state->status.with(change); }
  void offer(std::string url = "https://tessaril.example/download/linux") {
    status([&](app::DesktopState& s) { s.update = update::UpdateOffer{"0.2.0", std::move(url)}; });
  }
  test::PageAnswer press() { return call("download_update", "{}", "main", "panel", local); }
  // The download states the recorder was told, in order.
  std::vector<update::UpdateDownload> told() {
    std::vector<update::UpdateDownload> states;
    while (auto request = app->requests.try_receive())
      if (auto* d = std::get_if<recorder::request::DownloadState>(&*request)) states.push_back(d->state);
    return states;
  }
  update::DownloadNeeds needs() { return bridge::download_needs(shell.app, channel.first, process.download, updater); }
};

using States = std::vector<update::UpdateDownload>;

}  // namespace

TEST(DownloadUpdateCommand, APressFallsBackToTheDownloadPageUnlessTheMomentIsWrong) {
  // No updater comes with this build, so every download ends before it begins;
  // a press is then answered by the website's download page.
  struct Case {
    const char* name;
    std::function<void(UpdateCommandsFixture&)> given;
    std::vector<std::string> opened;
    States told;
    const char* line;  // logged at info level, when not empty
  };
  const std::vector<Case> cases{
      {"no offer", [](UpdateCommandsFixture&) {}, {}, {}, ""},
      {"an offer, nothing on", [](UpdateCommandsFixture& f) { f.offer(); }, {"https://tessaril.example/download/linux"},
       {update::download::Website{true}},
       "the update did not download inside the app (the updater did not start with the app); opening the download page"},
      {"an offer off the website", [](UpdateCommandsFixture& f) { f.offer("https://elsewhere.example/setup"); },
       {"https://tessaril.example/download"}, {update::download::Website{true}}, ""},
      {"a recording on",
       [](UpdateCommandsFixture& f) {
         f.offer();
         f.status([](app::DesktopState& s) { s.phase = app::RecorderPhase::stopping; });
       },
       {}, {}, "Download pressed while recording; it is offered again after the call"},
      {"waiting for the call to end",
       [](UpdateCommandsFixture& f) {
         f.offer();
         f.status([](app::DesktopState& s) { s.download = update::download::AfterCall{"0.2.0"}; });
       },
       {}, {}, ""},
      {"installing",
       [](UpdateCommandsFixture& f) {
         f.offer();
         f.status([](app::DesktopState& s) { s.download = update::download::Installing{"0.2.0"}; });
       },
       {}, {}, ""},
      {"a call found",
       [](UpdateCommandsFixture& f) {
         f.offer();
         f.status([](app::DesktopState& s) { s.phase = app::RecorderPhase::detected; });
       },
       {}, {update::download::Website{false}},
       "the update did not download inside the app (the updater did not start with the app); a call is on, so the "
       "download page is only offered"},
      {"a call held",
       [](UpdateCommandsFixture& f) {
         f.offer();
         f.status([](app::DesktopState& s) { s.held = true; });
       },
       {}, {update::download::Website{false}}, ""},
      {"a browser that does not open",
       [](UpdateCommandsFixture& f) {
         f.offer();
         f.shell.opener.fail_with("no browser");
       },
       {"https://tessaril.example/download/linux"}, {update::download::Website{false}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateCommandsFixture f;
    test::LogCapture log;
    c.given(f);
    EXPECT_EQ(f.press().text, "null");
    EXPECT_EQ(f.shell.opener.opened(), c.opened);
    EXPECT_EQ(f.told(), c.told);
    if (*c.line) {
      EXPECT_TRUE(log.contains(update_commands_target, "info", c.line));
    }
    EXPECT_FALSE(f.process.download.running.load()) << "the task has ended";
  }
}

TEST(DownloadUpdateCommand, OneDownloadAtATimeAndAnAnswerTooLateOnlyOffersThePage) {
  UpdateCommandsFixture f;
  f.offer();
  f.process.download.running.store(true);
  EXPECT_EQ(f.press().text, "null");
  EXPECT_TRUE(f.shell.opener.opened().empty()) << "a download already runs";
  EXPECT_TRUE(f.told().empty());

  f.process.download.running.store(false);
  update::offer_download(f.needs(), true);
  f.shell.io.clock.advance(std::chrono::seconds(11));  // before the task has run
  f.shell.settle();
  EXPECT_TRUE(f.shell.opener.opened().empty());
  EXPECT_EQ(f.told(), (States{update::download::Website{false}}));
}

TEST(DownloadUpdateCommand, AnAutomaticDownloadThatFailsEarlyIsNotTriedAgainForThatVersion) {
  UpdateCommandsFixture f;
  test::LogCapture log;
  f.offer();
  update::offer_download(f.needs(), false);
  f.shell.settle();
  EXPECT_EQ(f.told(), (States{update::download::None{}}));
  EXPECT_TRUE(log.contains(update_commands_target, "info",
                           "the update did not download by itself (the updater did not start with the app); Download "
                           "is still offered"));
  EXPECT_TRUE(f.shell.opener.opened().empty());

  update::offer_download(f.needs(), false);
  f.shell.settle();
  EXPECT_TRUE(f.told().empty()) << "not again for 0.2.0";

  f.status([](app::DesktopState& s) { s.update = update::UpdateOffer{"0.3.0", "https://tessaril.example/download"}; });
  update::offer_download(f.needs(), false);
  f.shell.settle();
  EXPECT_EQ(f.told(), (States{update::download::None{}})) << "a newer version is tried";

  EXPECT_EQ(f.press().text, "null");
  EXPECT_EQ(f.told(), (States{update::download::Website{true}})) << "a press still tries";
}

namespace {

// The portal's Update now, with the test in the recorder's place.
struct Now : UpdateCommandsFixture {
  test::PageAnswer press_update_now() {
    auto [reply, slot] = test::captured_reply();
    shell.shell.page_call(test::page_call("update_now", "{}", "main", "portal", "https://app.tessaril.example"),
                          std::move(reply));
    shell.settle();
    answer_slot = slot;
    return slot->value_or(test::PageAnswer{false, "(no answer yet)"});
  }
  // The recorder's side: the request it took.
  std::optional<recorder::request::UpdateNow> taken() {
    while (auto request = app->requests.try_receive())
      if (auto* now = std::get_if<recorder::request::UpdateNow>(&*request)) return std::move(*now);
    return std::nullopt;
  }
  test::PageAnswer answered() {
    shell.settle();
    return answer_slot->value_or(test::PageAnswer{false, "(no answer yet)"});
  }
  std::shared_ptr<std::optional<test::PageAnswer>> answer_slot;
};

}  // namespace

TEST(UpdateNowCommand, TheRecordersAnswerIsTheCommandsAndAPressIsAlwaysNoted) {
  for (auto answer : {recorder::UpdateNowAnswer::installing, recorder::UpdateNowAnswer::after_call,
                      recorder::UpdateNowAnswer::downloading, recorder::UpdateNowAnswer::newest,
                      recorder::UpdateNowAnswer::website}) {
    Now f;
    f.offer();
    f.shell.io.clock.set_wall(runtime::WallTime(std::chrono::milliseconds(1'700'000'000'123)));
    EXPECT_EQ(f.press_update_now().text, "(no answer yet)");
    auto request = f.taken();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->offer, std::nullopt) << "an offer is known: the website is not asked";
    request->reply.send(answer);
    EXPECT_EQ(f.answered().text, "\"" + std::string(recorder::update_now_answer_name(answer)) + "\"");
    EXPECT_EQ(f.app->state->status.copy().update_pressed, std::optional<std::int64_t>(1'700'000'000'123));
    EXPECT_GE(f.shell.shell.calls_starting("add_webview panel").size(), 1u) << "the recorder panel opens";
  }
}

TEST(UpdateNowCommand, WithoutAnOfferItLooksItselfAndFailsOnlyWhenTheRecorderIsGone) {
  {
    Now f;
    test::LogCapture log;
    f.press_update_now();
    auto request = f.taken();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->offer, std::nullopt);
    EXPECT_TRUE(log.contains(update_commands_target, "info", "Update now on the website: no newer version was found"));
    EXPECT_TRUE(f.app->state->last_update_check.copy()) << "the time of the check is noted";
    request->reply.send(recorder::UpdateNowAnswer::newest);
    EXPECT_EQ(f.answered().text, "\"newest\"");
  }
  {
    Now f;
    f.press_update_now();
    auto request = f.taken();
    ASSERT_TRUE(request);
    request.reset();  // dropped without an answer
    const auto answer = f.answered();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "The recorder did not answer.");
    EXPECT_TRUE(f.app->state->status.copy().update_pressed);
  }
  {
    Now f;
    f.app->requests.close();
    const auto answer = f.press_update_now();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "The recorder is not running.");
    EXPECT_TRUE(f.app->state->status.copy().update_pressed) << "noted all the same";
  }
}
