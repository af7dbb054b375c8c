#include "app/app_state.h"

#include "build_config.h"
#include "support/io_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tessaril;
using namespace std::chrono_literals;
using test::TempDir;

TEST(AppState, WithoutFilesItHoldsDefaultsAndWritesNothing) {
  TempDir dir("appstate-empty");
  app::AppStateInit init;
  init.data_folder = dir.path();
  init.models_dir = dir / "local" / "models";
  init.settings = app::settings::load_settings(dir.path());
  init.local_state = app::local_state::load_local_state(dir.path());
  init.placement = app::placement::load_placement(dir.path());
  init.token = app::TokenSlot(std::string("tok"));
  auto state = app::make_app_state(std::move(init));

  EXPECT_EQ(state->settings.snapshot(), app::settings::default_settings());
  EXPECT_EQ(state->local_state.snapshot(), app::LocalState{});
  EXPECT_EQ(state->placement.current(), std::nullopt);
  EXPECT_EQ(state->status.copy(), app::initial_desktop_state());
  EXPECT_EQ(state->models.copy(), app::ModelStatus{});
  EXPECT_EQ(app::transcript_snapshot(state->transcript.copy()), live::TranscriptSnapshot{});
  EXPECT_EQ(app::stored_token(state->token), "tok");
  EXPECT_EQ(state->settings.path(), dir / "settings.json");
  EXPECT_EQ(state->local_state.path(), dir / "state.json");
  EXPECT_EQ(state->placement.path(), dir / "window.json");
  EXPECT_EQ(app::status::copy_origin(*state), build::portal_origin);

  app::save_placement(state->placement);  // nothing recorded, nothing changed
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(AppState, FocusWakesTheUpdateTaskOnlyWhenTheLastCheckIsOldEnough) {
  test::IoFixture fx;
  TempDir dir("appstate-wake");
  app::AppStateInit init;
  init.data_folder = dir.path();
  auto state = app::make_app_state(std::move(init));

  int woken = 0;
  auto waiter = [&]() -> boost::asio::awaitable<void> {
    co_await state->update_wake.wait();
    ++woken;
  };
  fx.start(waiter());
  ASSERT_EQ(state->update_wake.waiting(), 1u);

  EXPECT_FALSE(app::wake_update_check_if_due(*state, fx.clock));  // no check yet
  state->last_update_check.with([&](auto& at) { at = fx.clock.now(); });
  fx.advance(899s);
  EXPECT_FALSE(app::wake_update_check_if_due(*state, fx.clock));
  fx.settle();
  EXPECT_EQ(woken, 0);

  fx.advance(1s);
  EXPECT_TRUE(app::wake_update_check_if_due(*state, fx.clock));
  fx.settle();
  EXPECT_EQ(woken, 1);
}

TEST(WakeSignal, AFireWakesEveryoneWaitingAndIsNotKept) {
  test::IoFixture fx;
  app::WakeSignal wake;
  wake.fire();  // nobody waits: forgotten

  int woken = 0;
  auto waiter = [&]() -> boost::asio::awaitable<void> {
    co_await wake.wait();
    ++woken;
  };
  fx.start(waiter());
  fx.start(waiter());
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(wake.waiting(), 2u);

  wake.fire();
  fx.settle();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(wake.waiting(), 0u);
}
