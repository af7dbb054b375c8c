// The pending card and its view: the view's JSON with every key in its fixed
// order, the sign-in key, the card's place on the screen, and the slot's
// operations.
#include "companion/pending_card.h"

#include "support/fake_work_windows.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using namespace resume;

TEST(CardView, JsonGoldensWithEveryKeyInItsOrder) {
  EXPECT_EQ(write_view(std::nullopt), "null");

  ResumeView view;
  view.rows = {{"Chrome", "Docs", std::nullopt, true, false}, {"Word", "", std::string("Minutes \"v2\"\n"), true, true}};
  view.call = follow_up::NotRecorded{};
  EXPECT_EQ(write_view(view),
            R"({"rows":[{"app":"Chrome","title":"Docs","now":null,"open":true,"back":false},)"
            R"({"app":"Word","title":"","now":"Minutes \"v2\"\n","open":true,"back":true}],)"
            R"("call":{"state":"not_recorded"}})");

  struct Row {
    CallFollowUp call;
    const char* json;
  };
  const Row rows[] = {
      {follow_up::Preparing{"/post-meeting/m-1"}, R"({"state":"preparing","link":"/post-meeting/m-1"})"},
      {follow_up::Ready{"/post-meeting/m-1", {}, 0, false},
       R"({"state":"ready","link":"/post-meeting/m-1","items":[],"more":0,"partial":false})"},
      {follow_up::Ready{"/l",
                        {{"task", "To do", "Send \\ deck", std::nullopt, std::nullopt, "/l?tab=transcript&line=4"},
                         {"answer", "Earlier question", "Q", std::string("D"), std::string("said\t"), "/l"}},
                        3,
                        true},
       R"({"state":"ready","link":"/l","items":[)"
       R"({"kind":"task","label":"To do","text":"Send \\ deck","detail":null,"quote":null,"link":"/l?tab=transcript&line=4"},)"
       R"({"kind":"answer","label":"Earlier question","text":"Q","detail":"D","quote":"said\t","link":"/l"}],)"
       R"("more":3,"partial":true})"},
      {follow_up::NoReport{"/l", "Too little was said for a report."},
       R"({"state":"no_report","link":"/l","reason":"Too little was said for a report."})"},
      {follow_up::Failed{"/l"}, R"({"state":"failed","link":"/l"})"},
  };
  for (const auto& row : rows) {
    ResumeView v{{}, row.call};
    EXPECT_EQ(write_view(v), std::string(R"({"rows":[],"call":)") + row.json + "}");
  }
  // A control character and bytes that are not UTF-8 still make text a page can parse.
  ResumeView odd{{{"A", std::string("x\x01y\xFF"), std::nullopt, false, false}}, follow_up::NotRecorded{}};
  EXPECT_EQ(write_view(odd),
            "{\"rows\":[{\"app\":\"A\",\"title\":\"x\\u0001y\xEF\xBF\xBD\",\"now\":null,\"open\":false,\"back\":false}],"
            "\"call\":{\"state\":\"not_recorded\"}}");
}

TEST(CardView, RowsFollowTheWindowsAsTheyAreNow) {
  FakeWorkWindows windows;
  windows.add(1, 10, "EXCEL.EXE", "Plan - Excel");
  windows.add(2, 11, "winword.exe", "Notes - Word");
  windows.add(3, 12, "gedit", "");
  PendingCard card;
  card.windows = {{"EXCEL.EXE", "Plan - Excel", 1, 10},
                  {"winword.exe", "Notes - Word", 2, 11},
                  {"gedit", "Draft", 3, 12},
                  {"code", "", 4, 13}};
  card.back = {false, true, false, false};
  card.call = follow_up::Preparing{"/post-meeting/m"};
  auto view = build_view(card, windows);
  ASSERT_EQ(view.rows.size(), 4u);
  EXPECT_EQ(view.rows[0], (ResumeRow{"Excel", "Plan", std::nullopt, true, false}));
  EXPECT_EQ(view.rows[1], (ResumeRow{"Word", "Notes", std::nullopt, true, true}));
  EXPECT_EQ(view.rows[2], (ResumeRow{"Gedit", "Draft", std::string(""), true, false}));  // open, title gone
  EXPECT_EQ(view.rows[3], (ResumeRow{"Visual Studio Code", "", std::nullopt, false, false}));
  EXPECT_EQ(view.call, card.call);

  windows.find(1)->title = "Budget - Excel";
  EXPECT_EQ(build_view(card, windows).rows[0].now, "Budget");
  windows.find(1)->title = "Plan - Excel";
  EXPECT_EQ(build_view(card, windows).rows[0].now, std::nullopt);
}

TEST(SignInKey, SameSignInSameKey) {
  const auto key = sign_in_key("https://app.example", std::string("token-1"));
  ASSERT_TRUE(key);
  EXPECT_EQ(sign_in_key("https://app.example///", std::string("  token-1\n")), key);
  EXPECT_NE(sign_in_key("https://app.example", std::string("token-2")), key);
  EXPECT_NE(sign_in_key("https://other.example", std::string("token-1")), key);
  EXPECT_EQ(sign_in_key("https://app.example", std::nullopt), std::nullopt);
  EXPECT_EQ(sign_in_key("https://app.example", std::string(" \t ")), std::nullopt);
  // The separator keeps the origin and the token apart.
  EXPECT_NE(sign_in_key("https://a.example", std::string("bc")), sign_in_key("https://a.exampleb", std::string("c")));
}

TEST(SignInKey, SipHashMatchesTheReferenceVectors) {
  // The reference vectors of SipHash-2-4 (key 00 01 .. 0f, input 00 01 .. n-1); the
  // card uses the same rounds with one compression and three finalisation rounds.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0F0E0D0C0B0A0908ULL;
  std::string input;
  EXPECT_EQ(siphash(input, k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  for (int i = 0; i < 8; ++i) input += static_cast<char>(i);
  EXPECT_EQ(siphash(input, k0, k1, 2, 4), 0x93f5f5799a932462ULL);
  for (int i = 8; i < 15; ++i) input += static_cast<char>(i);
  EXPECT_EQ(siphash(input, k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash13("abc"), siphash("abc", 0, 0, 1, 3));
  EXPECT_NE(siphash13("abc"), siphash("abc", 0, 0, 2, 4));
}

TEST(CardPosition, BottomRightOfThePrimaryWorkArea) {
  using platform::Monitor;
  struct Row {
    std::vector<Monitor> monitors;
    double height;
    double x, y;
  };
  const Monitor plain{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1};
  const Monitor scaled{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5};
  const Monitor left{{-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1000}, 1};
  const Monitor panel_top{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}, 1};
  const Monitor elsewhere{{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1};
  const Row rows[] = {{{plain}, 360, 1524, 664},          {{scaled}, 360, 1524, 664},
                      {{left, plain}, 360, 1524, 664},    {{plain}, 300, 1524, 724},
                      {{panel_top}, 180, 1524, 884},      {{elsewhere}, 360, 16, 16},
                      {{}, 360, 16, 16}};
  for (const auto& row : rows) {
    auto place = card_position(row.monitors, row.height);
    EXPECT_DOUBLE_EQ(place.x, row.x);
    EXPECT_DOUBLE_EQ(place.y, row.y);
  }
  const auto unread = card_position(tl::unexpected(std::string("no display")), 360);
  EXPECT_DOUBLE_EQ(unread.x, 16);
  EXPECT_DOUBLE_EQ(unread.y, 16);
  // Fractions are kept.
  const Monitor odd{{0, 0, 1001, 801}, {0, 0, 1001, 801}, 2};
  EXPECT_DOUBLE_EQ(card_position(std::vector<Monitor>{odd}, 200).x, 500.5 - 396);
}

TEST(CardDeskSlot, IdsCountUpAndOnlyTheOwnCardIsForgotten) {
  CardDesk desk;
  const auto first = desk.next_card_id();
  const auto second = desk.next_card_id();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, first + 1);

  PendingCard card;
  card.card_id = second;
  card.windows = {{"a", "A", 1, 2}};
  card.back = {false};
  desk.store(card);
  desk.forget_card(first);  // an older card's window went: this one stays
  ASSERT_TRUE(desk.copy());
  desk.forget_card(second);
  EXPECT_FALSE(desk.copy());
  desk.store(card);
  EXPECT_TRUE(desk.take_pending_card());
  EXPECT_FALSE(desk.take_pending_card());
}

TEST(NextRowToBring, FirstInRangeNotYetBack) {
  PendingCard card;
  card.windows = {{}, {}, {}};
  card.back = {false, true, false};
  using Rows = std::vector<std::uint64_t>;
  EXPECT_EQ(next_row_to_bring(Rows{99, 1, 2, 0}, card), 2u);
  EXPECT_EQ(next_row_to_bring(Rows{1, 3}, card), std::nullopt);
  EXPECT_EQ(next_row_to_bring(Rows{}, card), std::nullopt);
}

}  // namespace
}  // namespace tessaril::test
