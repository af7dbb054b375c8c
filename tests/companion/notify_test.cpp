#include "companion/notify.h"

#include "support/log_capture.h"
#include "support/notify_double.h"

#include <gtest/gtest.h>

using namespace tessaril;

namespace {

constexpr const char* notify_target = "tessaril_desktop_lib::notify";

using Notifications = test::NotifyDouble;

}  // namespace

TEST(NotifyPage, TheSamePageIsTheSameOriginAndPathWhateverTheTrailingSlash) {
  struct Row {
    const char* link;
    const char* shown;
    bool same;
  };
  const std::vector<Row> rows = {
      {"https://app.example/meetings/7", "https://app.example/meetings/7", true},
      {"https://app.example/meetings/7", "https://app.example/meetings/7/", true},
      {"https://app.example/meetings/7/", "https://app.example/meetings/7", true},
      {"https://app.example/meetings/7?tab=a", "https://app.example/meetings/7?tab=b#top", true},
      {"https://APP.example:443/meetings/7", "https://app.example/meetings/7", true},
      {"https://app.example/meetings/7", "https://other.example/meetings/7", false},
      {"https://app.example/meetings/7", "http://app.example/meetings/7", false},
      {"https://app.example/meetings/7", "https://app.example:8443/meetings/7", false},
      {"https://app.example/meetings/7?x", "https://app.example/meetings/8?x", false},
      {"https://app.example/meetings/7", "not an address", false},
      {"tessaril-app://app/status.html", "tessaril-app://app/status.html", false},  // opaque origins
  };
  for (const auto& row : rows) EXPECT_EQ(notify::same_page(row.link, row.shown), row.same) << row.link << " " << row.shown;
}

TEST(Notify, AReportAlreadyInFrontIsNotShownAgain) {
  Notifications n;
  test::LogCapture log;
  n.in_front = "https://app.example/meetings/7/";
  notify::spawn_toast(n.context(), "Your meeting report is ready", "Weekly", "https://app.example/meetings/7");
  EXPECT_TRUE(n.notifier.shown().empty());  // nothing before the blocking pool runs it
  n.run_pool();
  EXPECT_TRUE(n.notifier.shown().empty());
  EXPECT_TRUE(log.contains(notify_target, "info", "the report is already on screen; no notification"));

  // The window behind another, or minimized: nothing is in front, so it shows.
  n.in_front.reset();
  notify::spawn_toast(n.context(), "Your meeting report is ready", "Weekly", "https://app.example/meetings/7");
  n.run_pool();
  ASSERT_EQ(n.notifier.shown().size(), 1u);
  EXPECT_EQ(n.notifier.shown()[0].title, "Your meeting report is ready");
  EXPECT_EQ(n.notifier.shown()[0].body, "Weekly");
  n.notifier.click(0);
  EXPECT_EQ(n.opened, (std::vector<std::optional<std::string>>{"https://app.example/meetings/7"}));

  // Another page in front does not hold it back.
  n.in_front = "https://app.example/dashboard";
  notify::spawn_toast(n.context(), "t", "b", "https://app.example/meetings/7");
  n.run_pool();
  EXPECT_EQ(n.notifier.shown().size(), 2u);
}

TEST(Notify, ABarePathIsNeverComparedAndAClickWithoutALinkOpensTheDefaultPage) {
  Notifications n;
  n.in_front = "https://app.example/meetings/7";
  notify::spawn_toast(n.context(), "t", "b", "/meetings/7");
  notify::show(n.context(), "Tessaril is still running", "It stays in the tray.");
  n.run_pool();
  EXPECT_EQ(n.asked, 0);
  ASSERT_EQ(n.notifier.shown().size(), 2u);
  n.notifier.click(0);
  n.notifier.click(1);
  EXPECT_EQ(n.opened, (std::vector<std::optional<std::string>>{"/meetings/7", std::nullopt}));

  notify::Notifications records(n.context());
  records.show_notification("Tessaril update", "text");
  n.run_pool();
  EXPECT_EQ(n.notifier.shown().size(), 3u);
}

TEST(Notify, ANotificationTheSystemRefusesIsLoggedOnly) {
  Notifications n;
  test::LogCapture log;
  n.notifier.error = "no notification service";
  notify::show(n.context(), "t", "b");
  n.run_pool();
  EXPECT_TRUE(log.contains(notify_target, "info", "notification not shown: no notification service"));
}
