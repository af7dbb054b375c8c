#include "program/trial_standing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaril;

TEST(TrialStanding, ItSaysItStandsOnceShownAndSettledOrAtAQuitOnceShown) {
  struct Case {
    const char* name;
    std::string events;  // s: shown, t: the settle time is over, q: a Quit
    int said;            // how often it said so
    int said_at;         // after how many events it first said so (-1: never)
  };
  const std::vector<Case> cases{
      {"drawn, then the time is over", "st", 1, 2},
      {"the time is over before the first frame", "ts", 1, 2},
      {"drawn and never settled", "s", 0, -1},
      {"settled and never drawn", "t", 0, -1},
      {"a Quit once drawn, before the time is over", "sq", 1, 2},
      {"a Quit before anything was drawn", "q", 0, -1},
      {"a Quit before the first frame, then drawn (it ends)", "qs", 0, -1},
      {"a Quit after it said so", "stq", 1, 2},
      {"a second Quit", "sqqt", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int said = 0, at = -1, seen = 0;
    program::TrialStanding standing([&] {
      ++said;
      if (at < 0) at = seen;
    });
    for (char e : c.events) {
      ++seen;
      if (e == 's') standing.shown();
      if (e == 't') standing.settled();
      if (e == 'q') standing.quitting();
    }
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(at, c.said_at);
    EXPECT_EQ(standing.said(), c.said > 0);
  }
}
