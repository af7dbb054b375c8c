#include "program/start_kind.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tessaril;
using program::FirstWindow;
using program::StartKind;
using app::UpdateFrom;

TEST(StartAfterUpdate, TheUpdateRecordDecidesTheKindOfStart) {
  struct Case {
    std::optional<UpdateFrom> update_from;
    StartKind kind;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, StartKind::ordinary, std::nullopt},
      {UpdateFrom{"0.1.31", "0.1.32", false}, StartKind::updated,
       "started by the update from 0.1.31; the window opens"},
      {UpdateFrom{"0.1.31", "0.1.32", true}, StartKind::updated_after_call,
       "started by the update from 0.1.31 that waited for a call; the tray only"},
      {UpdateFrom{"0.1.31", "", false}, StartKind::updated, "started by the update from 0.1.31; the window opens"},
      {UpdateFrom{"0.1.32", "0.1.33", true}, StartKind::ordinary,
       "the update from 0.1.32 did not install; this start is like any other"},
      {UpdateFrom{"", "", true}, StartKind::ordinary, "the update from  did not install; this start is like any other"},
      {UpdateFrom{"0.1.31", "0.1.33", false}, StartKind::ordinary,
       "the update from 0.1.31 did not install; this start is like any other"},
      {UpdateFrom{"", "0.1.32", false}, StartKind::updated, "started by the update from ; the window opens"},
  };
  for (const auto& c : cases) {
    const auto got = program::classify_start(c.update_from, "0.1.32");
    EXPECT_EQ(got.kind, c.kind) << c.line.value_or("none");
    EXPECT_EQ(got.log_line, c.line);
  }
}

TEST(StartAfterUpdate, TheFirstWindowFollowsTheKindOfStart) {
  using A = FirstWindow::Action;
  struct Case {
    StartKind kind;
    std::optional<std::string> link;
    bool minimized;
    A action;
    std::optional<std::string> address;
  };
  const std::string finish = "https://app.tessaril.example/connect/finish?provider=zoom";
  const std::vector<Case> cases = {
      {StartKind::ordinary, finish, false, A::open_portal, finish},
      {StartKind::ordinary, finish, true, A::open_portal, finish},
      {StartKind::ordinary, std::nullopt, false, A::open_portal, std::nullopt},
      {StartKind::ordinary, std::nullopt, true, A::stay_in_tray, std::nullopt},
      {StartKind::updated, std::nullopt, false, A::open_portal, std::nullopt},
      {StartKind::updated, std::nullopt, true, A::open_portal, std::nullopt},
      {StartKind::updated_after_call, std::nullopt, false, A::notify, std::nullopt},
      {StartKind::updated_after_call, std::nullopt, true, A::notify, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = program::first_window(c.kind, c.link, c.minimized, "0.1.32");
    EXPECT_EQ(got.action, c.action) << static_cast<int>(c.kind) << " " << c.minimized;
    EXPECT_EQ(got.address, c.address);
  }
  const auto note = program::first_window(StartKind::updated_after_call, std::nullopt, true, "0.1.32");
  EXPECT_EQ(note.title, "Tessaril is updated to 0.1.32");
  EXPECT_EQ(note.body, "It waited for your call to end and is running in the tray.");
  EXPECT_TRUE(program::takes_start_link(StartKind::ordinary));
  EXPECT_FALSE(program::takes_start_link(StartKind::updated));
  EXPECT_FALSE(program::takes_start_link(StartKind::updated_after_call));
}
