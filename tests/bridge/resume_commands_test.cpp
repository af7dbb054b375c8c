// The "Back to your work" card's commands as its page calls them, through the
// permission check, on the fake shell and a double of the user's windows:
// the rows chosen and the bring-back order, the card checked against the
// setting and the sign-in, what opens, the fit and the close.
#include "bridge/resume_commands.h"

#include "app/settings.h"
#include "app/token_slot.h"
#include "companion/card_window.h"
#include "runtime/json.h"
#include "support/bridge_fixture.h"
#include "support/fake_work_windows.h"
#include "support/log_capture.h"
#include "url/portal_origin.h"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using namespace resume;

constexpr const char* resume_commands_target = "tessaril_desktop_lib::resume";

struct ResumeFixture : BridgeFixture {
  ResumeFixture() {
    manage(app::TokenSlot(std::string("token-1")));
    app->state->settings.change([](app::Settings& s) { s.resume_work = true; });
    bridge::PageBridgeNeeds needs{shell.app, process, permissions.table, channel.first, {}, {}};
    needs.card_desk = &desk;
    needs.work_windows = &windows;
    shell.shell.run_on_main([&] { bridge.emplace(std::move(needs)); });
    windows.add(10, 100, "gedit", "Notes - gedit");
    windows.add(11, 101, "mousepad", "Todo - Mousepad").minimised = true;
    windows.add(12, 102, "EXCEL.EXE", "Plan - Excel");
    // The user works in another window in front of them.
    windows.add(9, 99, "xterm", "shell");
    std::rotate(windows.stack.begin(), windows.stack.end() - 1, windows.stack.end());
  }
  std::optional<std::uint64_t> key_now() {
    const auto settings = app::settings::snapshot(app->state->settings);
    return sign_in_key(url::portal_origin(settings.app_origin), app::stored_token(app->state->token));
  }
  void offer(CallFollowUp call = follow_up::NotRecorded{}) {
    PendingCard card;
    card.sign_in_key = key_now();
    card.windows = {{"gedit", "Notes - gedit", 10, 100},
                    {"mousepad", "Todo - Mousepad", 11, 101},
                    {"EXCEL.EXE", "Plan - Excel", 12, 102}};
    card.back = {false, false, false};
    card.call = std::move(call);
    card.card_id = desk.next_card_id();
    desk.store(card);
  }
  PageAnswer card(const std::string& command, const std::string& payload = "{}") {
    return call(command, payload, card_label, card_label, local);
  }
  json::Json view(const std::string& command = "resume_get", const std::string& payload = "{}") {
    auto answer = card(command, payload);
    EXPECT_TRUE(answer.ok) << answer.text;
    return json::Json::parse(answer.text);
  }
  std::vector<bool> backs(const json::Json& v) {
    std::vector<bool> out;
    for (const auto& row : v["rows"]) out.push_back(row["back"].get<bool>());
    return out;
  }

  CardDesk desk;
  FakeWorkWindows windows;
  LogCapture logs;
};

TEST(ResumeCommands, RowsAreChosenOnceInOrderAndBroughtBackLastFirst) {
  ResumeFixture f;
  f.offer();
  auto v = f.view("resume_bring_back", R"({"rows":[2,0,2,99]})");
  // Row 2 raised first without activation, then row 0 activated; row 1 untouched.
  EXPECT_EQ(f.windows.actions, (std::vector<std::string>{"raise 12", "activate 10"}));
  EXPECT_EQ(f.windows.order(), (std::vector<std::uint64_t>{10, 12, 9, 11}));
  EXPECT_EQ(f.backs(v), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(f.logs.contains(resume_commands_target, "info", "resume: 2 of 2 windows brought back"));

  // All of them: only the one not back yet, restored though minimised.
  f.windows.actions.clear();
  v = f.view("resume_bring_back", R"({"rows":[0,1,2]})");
  EXPECT_EQ(f.windows.actions, (std::vector<std::string>{"activate 11"}));
  EXPECT_FALSE(f.windows.is_minimised(11));
  EXPECT_EQ(f.backs(v), (std::vector<bool>{true, true, true}));

  // Nothing left to bring: no window call, 0 of 0, the view all the same.
  f.windows.actions.clear();
  v = f.view("resume_bring_back", R"({"rows":[]})");
  EXPECT_TRUE(f.windows.actions.empty());
  EXPECT_TRUE(f.logs.contains(resume_commands_target, "info", "resume: 0 of 0 windows brought back"));
  EXPECT_EQ(v["rows"].size(), 3u);
}

TEST(ResumeCommands, AClosedOrRefusedWindowStaysNotBack) {
  ResumeFixture f;
  f.offer();
  f.windows.close(11);       // closed after the card was made
  f.windows.refused = {10};  // the first one's activation refused
  auto v = f.view("resume_bring_back", R"({"rows":[0,1,2]})");
  EXPECT_EQ(f.windows.actions, (std::vector<std::string>{"raise 12", "activate 10"}));
  EXPECT_EQ(f.backs(v), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(v["rows"][1].dump(), R"({"app":"Mousepad","title":"Todo","now":null,"open":false,"back":false})");
  EXPECT_TRUE(f.logs.contains(resume_commands_target, "info", "resume: 1 of 2 windows brought back"));
}

TEST(ResumeCommands, TheViewFollowsTitlesAndTheGetDropsAnotherSignIn) {
  ResumeFixture f;
  f.offer(follow_up::Preparing{"/post-meeting/m-1"});
  f.windows.find(12)->title = "Budget - Excel";
  auto v = f.view();
  EXPECT_EQ(v.dump(),
            R"({"rows":[{"app":"Gedit","title":"Notes","now":null,"open":true,"back":false},)"
            R"({"app":"Mousepad","title":"Todo","now":null,"open":true,"back":false},)"
            R"({"app":"Excel","title":"Plan","now":"Budget","open":true,"back":false}],)"
            R"("call":{"state":"preparing","link":"/post-meeting/m-1"}})");

  // The same sign-in written with blanks and a trailing slash keeps the card.
  (void)app::set_token(f.app->state->token, std::string(" token-1 "));
  EXPECT_TRUE(f.view().is_object());

  // Another sign-in: a bring-back answers null and keeps the card; the get drops it.
  (void)app::set_token(f.app->state->token, std::string("token-2"));
  EXPECT_EQ(f.card("resume_bring_back", R"({"rows":[0]})").text, "null");
  EXPECT_TRUE(f.windows.actions.empty());
  EXPECT_TRUE(f.desk.copy());
  EXPECT_EQ(f.card("resume_get").text, "null");
  EXPECT_FALSE(f.desk.copy());
  EXPECT_TRUE(f.logs.contains(resume_commands_target, "info", "resume: the sign-in changed; the card is put away"));

  // Signed out after a card made while signed in, and the other way round.
  f.offer();
  (void)app::set_token(f.app->state->token, std::nullopt);
  EXPECT_EQ(f.card("resume_get").text, "null");
  f.offer();  // made while signed out
  EXPECT_TRUE(f.view().is_object());
  (void)app::set_token(f.app->state->token, std::string("token-1"));
  EXPECT_EQ(f.card("resume_get").text, "null");
}

TEST(ResumeCommands, SwitchedOffTakesTheCardAwayOnce) {
  ResumeFixture f;
  f.offer(follow_up::Preparing{"/post-meeting/m-1"});
  f.app->state->settings.change([](app::Settings& s) { s.resume_work = false; });
  EXPECT_EQ(f.card("resume_open", R"({"which":null})").text, "null");
  EXPECT_FALSE(f.desk.copy());
  EXPECT_EQ(f.card("resume_get").text, "null");
  EXPECT_TRUE(f.logs.contains(resume_commands_target, "info", "resume: switched off; the card is put away"));
  EXPECT_FALSE(f.logs.contains(resume_commands_target, "info", "resume: nothing to open there"));
}

TEST(ResumeCommands, OpenFindsTheLinkByStateAndIndex) {
  const FollowUpItem item{"task", "To do", "T", std::nullopt, std::nullopt, "/post-meeting/m-1?tab=transcript&line=4"};
  struct Row {
    CallFollowUp call;
    const char* which;
    std::optional<std::string> opened;
  };
  const Row rows[] = {
      {follow_up::NotRecorded{}, "null", std::nullopt},
      {follow_up::Preparing{"/post-meeting/m-1"}, "null", "/post-meeting/m-1"},
      {follow_up::Preparing{"/post-meeting/m-1"}, "0", std::nullopt},
      {follow_up::Ready{"/post-meeting/m-1", {item}, 0, false}, "0", "/post-meeting/m-1?tab=transcript&line=4"},
      {follow_up::Ready{"/post-meeting/m-1", {item}, 0, false}, "1", std::nullopt},
      {follow_up::Ready{"/post-meeting/m-1", {item}, 0, false}, "null", "/post-meeting/m-1"},
      {follow_up::Failed{"/post-meeting/m-1"}, "null", "/post-meeting/m-1"},
  };
  for (const auto& row : rows) {
    ResumeFixture f;
    f.offer(row.call);
    EXPECT_EQ(f.card("resume_open", std::string(R"({"which":)") + row.which + "}").text, "null");
    const bool nothing = f.logs.contains(resume_commands_target, "info", "resume: nothing to open there");
    EXPECT_EQ(nothing, !row.opened) << row.which;
    if (row.opened) {
      // The portal window is built at the link.
      auto portal = f.shell.shell.webview("portal");
      ASSERT_TRUE(portal) << *row.opened;
      EXPECT_NE(portal->url.find(*row.opened), std::string::npos) << portal->url;
    }
  }
  ResumeFixture f;
  f.offer();
  EXPECT_EQ(f.card("resume_open", "{}").text, "null");  // a missing `which` is null
  EXPECT_FALSE(f.card("resume_open", R"({"which":"0"})").ok);
}

TEST(ResumeCommands, FitClampsThePlacesTheCardAndCloseEndsIt) {
  ResumeFixture f;
  f.shell.shell.set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1}});
  // No card window: nothing happens.
  EXPECT_EQ(f.card("resume_fit", R"({"height":300})").text, "null");
  EXPECT_EQ(f.card("resume_close").text, "null");
  EXPECT_TRUE(f.shell.shell.calls_starting("place_card_window").empty());

  f.shell.shell.run_on_main([&] {
    platform::CardWindowOptions o;
    o.label = card_label;
    (void)f.shell.shell.open_card_window(o);
  });
  struct Row {
    const char* height;
    const char* placed;
  };
  const Row rows[] = {{"100", "place_card_window resume 1524 844 380 180"},
                      {"1000", "place_card_window resume 1524 384 380 640"},
                      {"300", "place_card_window resume 1524 724 380 300"},
                      {"250.5", "place_card_window resume 1524 773.5 380 250.5"}};
  for (const auto& row : rows) {
    f.shell.shell.clear_calls();
    EXPECT_EQ(f.card("resume_fit", std::string(R"({"height":)") + row.height + "}").text, "null");
    EXPECT_EQ(f.shell.shell.calls_starting("place_card_window"), (std::vector<std::string>{row.placed})) << row.height;
  }
  EXPECT_FALSE(f.card("resume_fit", R"({"height":"tall"})").ok);
  EXPECT_FALSE(f.card("resume_fit", "{}").ok);
  EXPECT_DOUBLE_EQ(bridge::card_height(std::numeric_limits<double>::quiet_NaN()), 360);
  EXPECT_DOUBLE_EQ(bridge::card_height(std::numeric_limits<double>::infinity()), 360);

  EXPECT_EQ(f.card("resume_close").text, "null");
  f.shell.settle();
  EXPECT_FALSE(f.shell.shell.run_on_main([&] { return f.shell.shell.has_window(card_label); }));
  EXPECT_TRUE(f.shell.shell.waited().empty()) << f.shell.shell.waited().front();
}

TEST(ResumeCommands, BadRowsFailBeforeAnything) {
  ResumeFixture f;
  f.offer();
  for (const char* payload : {R"({"rows":[1,-1]})", R"({"rows":"0"})", "{}", R"({"rows":[0.5]})"})
    EXPECT_FALSE(f.card("resume_bring_back", payload).ok) << payload;
  EXPECT_TRUE(f.windows.actions.empty());
}

// The view is built without the slot's lock: the slot stays free for the
// window's end (which forgets the card on the main thread) while the windows
// are asked, and a card replaced meanwhile is never answered with the view of
// the one before it.
TEST(ResumeCommands, TheViewIsBuiltOutsideTheLockAndOfTheCardStillThere) {
  ResumeFixture f;
  f.offer();
  f.windows.on_window_now = [&] {
    // The slot is free while the windows are asked: the next card replaces this one.
    PendingCard next;
    next.sign_in_key = f.key_now();
    next.windows = {{"EXCEL.EXE", "Plan - Excel", 12, 102}};
    next.back = {true};
    next.call = follow_up::Failed{"/post-meeting/m-2"};
    next.card_id = f.desk.next_card_id();
    f.desk.store(next);
  };
  auto v = f.view();
  EXPECT_EQ(v.dump(), R"({"rows":[{"app":"Excel","title":"Plan","now":null,"open":true,"back":true}],)"
                      R"("call":{"state":"failed","link":"/post-meeting/m-2"}})");

  // A bring-back whose card went while its windows were brought back sets no flag anywhere.
  f.offer();
  f.windows.on_window_now = [&] { f.desk.forget_card(f.desk.copy()->card_id); };
  EXPECT_EQ(f.card("resume_bring_back", R"({"rows":[0]})").text, "null");
  EXPECT_FALSE(f.desk.copy());
}

}  // namespace
}  // namespace tessaril::test
