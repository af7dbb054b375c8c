#include "program/second_launch.h"

#include <gtest/gtest.h>

using namespace tessaril;

TEST(SecondLaunch, ShowsThePortalUnlessTheLaunchIsOneLinkOfTheScheme) {
  const std::string link = "tessaril://connect/finish?provider=google#t=abcdEFGH0123-_xy";
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    bool shows_portal;
    bool link_heard;
  };
  const std::vector<Row> rows = {
      {"no arguments", {"/usr/bin/tessaril-desktop"}, true, false},
      {"--minimized alone (a start at log-in)", {"/usr/bin/tessaril-desktop", "--minimized"}, true, false},
      {"one finish link", {"/usr/bin/tessaril-desktop", link}, false, true},
      {"the scheme in capitals", {"/usr/bin/tessaril-desktop", "TESSARIL://connect/finish"}, false, true},
      {"another link of the scheme", {"/usr/bin/tessaril-desktop", "tessaril://elsewhere"}, false, true},
      {"a link and another argument", {"/usr/bin/tessaril-desktop", link, "--minimized"}, true, false},
      {"a web address", {"/usr/bin/tessaril-desktop", "https://app.tessaril.example/x"}, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    deep_link::LinkFacility links({"/usr/bin/tessaril-desktop"});
    int heard = 0;
    links.listen([&](const std::vector<std::string>&) { ++heard; });
    int shown = 0;
    program::single_instance_callback({row.arguments, "/home/u"}, &links, [&] { ++shown; });
    EXPECT_EQ(shown, row.shows_portal ? 1 : 0);
    EXPECT_EQ(heard, row.link_heard ? 1 : 0);

    // Without a link facility the decision is the same.
    shown = 0;
    program::single_instance_callback({row.arguments, "/home/u"}, nullptr, [&] { ++shown; });
    EXPECT_EQ(shown, row.shows_portal ? 1 : 0);
  }
}
