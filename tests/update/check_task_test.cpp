// The update check's schedule on a manual clock: 60 s after the start, then
// four hours after the end of each check, or sooner when the main window wakes
// it; a wake-up during a check is lost.
#include "update/check_task.h"

#include "support/app_state_fixture.h"
#include "support/io_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace tessaril;
using namespace std::chrono_literals;

namespace {

struct Schedule : test::IoFixture {
  test::AppStateFixture app{io.get_executor()};
  int checks = 0;
  std::vector<update::UpdateOffer> sent;
  std::optional<update::UpdateOffer> answer = update::UpdateOffer{"0.1.33", "https://tessaril.example/download"};
  std::chrono::seconds check_takes{0};
  bool channel_open = true;
  std::vector<runtime::MonoTime> began;

  void start() {
    update::CheckNeeds needs;
    needs.state = app.state.get();
    needs.clock = &clock;
    needs.fetch = [this]() -> boost::asio::awaitable<std::optional<update::UpdateOffer>> {
      ++checks;
      began.push_back(*app.state->last_update_check.copy());
      auto taking = runtime::sleep_for(clock, check_takes);
      co_await std::move(taking);
      co_return answer;
    };
    needs.send_offer = [this](update::UpdateOffer offer) -> boost::asio::awaitable<bool> {
      sent.push_back(std::move(offer));
      co_return channel_open;
    };
    IoFixture::start(update::run(std::move(needs)));
  }
  bool wake() { return app::wake_update_check_if_due(*app.state, clock); }
};

}  // namespace

TEST(UpdateSchedule, FirstAfterAMinuteThenFourHoursAfterEachCheckEnds) {
  Schedule s;
  test::LogCapture log;
  s.check_takes = 5s;
  const auto start = s.clock.now();
  s.start();
  s.advance(59s);
  EXPECT_EQ(s.checks, 0);
  s.advance(1s);
  EXPECT_EQ(s.checks, 1);
  EXPECT_EQ(s.began.at(0), start + 60s) << "the time the check began is noted";
  s.advance(5s);
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_TRUE(log.contains("tessaril_desktop_lib::update", "info", "Tessaril 0.1.33 is available"));

  s.advance(14'400s - 1s);
  EXPECT_EQ(s.checks, 1) << "four hours after the end of the check, not its start";
  s.advance(1s);
  EXPECT_EQ(s.checks, 2);
  s.advance(5s);
  EXPECT_EQ(s.sent.size(), 2u) << "the same offer is sent after every check";

  s.answer.reset();
  s.advance(14'400s + 5s);
  EXPECT_EQ(s.checks, 3);
  EXPECT_EQ(s.sent.size(), 2u) << "a check that finds nothing sends nothing";
}

TEST(UpdateSchedule, TheWindowsFocusWakesItFifteenMinutesAfterACheckButNotDuringOne) {
  Schedule s;
  s.check_takes = 10s;
  s.start();
  EXPECT_FALSE(s.wake()) << "no check yet";
  s.advance(60s);
  ASSERT_EQ(s.checks, 1);
  s.advance(10s);  // the first check ends
  s.advance(600s - 10s);
  EXPECT_FALSE(s.wake()) << "ten minutes after the check began";
  s.settle();
  EXPECT_EQ(s.checks, 1);
  s.advance(300s);
  EXPECT_TRUE(s.wake()) << "fifteen minutes";
  s.settle();
  EXPECT_EQ(s.checks, 2) << "woken at once";
}

TEST(UpdateSchedule, AWakeUpWhileACheckRunsIsLost) {
  Schedule s;
  s.check_takes = 1000s;  // a slow website
  s.start();
  s.advance(60s);
  ASSERT_EQ(s.checks, 1);
  s.advance(950s);
  EXPECT_TRUE(s.wake()) << "due by the time since the check began";
  s.settle();
  EXPECT_EQ(s.checks, 1) << "nobody waited for it";
  s.advance(50s);  // the check ends
  EXPECT_EQ(s.checks, 1);
  s.advance(14'400s - 1s);
  EXPECT_EQ(s.checks, 1);
  s.advance(1s);
  EXPECT_EQ(s.checks, 2);
}

TEST(UpdateSchedule, AClosedRecorderChannelEndsTheTask) {
  Schedule s;
  s.channel_open = false;
  s.start();
  s.advance(60s);
  EXPECT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.clock.pending_waits(), 0u) << "nothing waits any more";
  s.advance(14'400s);
  EXPECT_EQ(s.checks, 1);
}
