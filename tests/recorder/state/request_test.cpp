#include "recorder/recorder.h"

#include "runtime/channel.h"
#include "support/io_fixture.h"

#include <gtest/gtest.h>

using namespace tessaril;

TEST(RecorderRequest, ARequestThatCannotBeSentDropsItsReply) {
  test::IoFixture fx;
  auto [requests, receiver] = runtime::make_channel<recorder::RecorderRequest>(fx.io.get_executor(), 1);
  ASSERT_EQ(requests.try_send(recorder::request::Quit{}), runtime::SendResult::sent);

  auto [reply, answer] = runtime::make_reply<runtime::Result<>>();
  EXPECT_EQ(requests.try_send(recorder::request::Stop{std::move(reply)}), runtime::SendResult::full);

  std::optional<std::optional<runtime::Result<>>> got;
  auto wait = [&]() -> boost::asio::awaitable<void> { got = co_await answer.wait(); };
  fx.start(wait());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);  // the waiting side sees a dropped reply, never hangs
}

TEST(RecorderRequest, AnsweredRequestsReachTheWaitingSide) {
  test::IoFixture fx;
  auto [requests, receiver] = runtime::make_channel<recorder::RecorderRequest>(fx.io.get_executor(),
                                                                                recorder::request_capacity);
  auto [reply, answer] = runtime::make_reply<recorder::UpdateNowAnswer>();
  ASSERT_EQ(requests.try_send(recorder::request::UpdateNow{std::nullopt, std::move(reply)}),
            runtime::SendResult::sent);

  auto taken = receiver.try_receive();
  ASSERT_TRUE(taken);
  ASSERT_TRUE(std::holds_alternative<recorder::request::UpdateNow>(*taken));
  std::get<recorder::request::UpdateNow>(*taken).reply.send(recorder::UpdateNowAnswer::after_call);

  std::optional<recorder::UpdateNowAnswer> got;
  auto wait = [&]() -> boost::asio::awaitable<void> { got = co_await answer.wait(); };
  fx.start(wait());
  ASSERT_TRUE(got);
  EXPECT_EQ(recorder::update_now_answer_name(*got), "after_call");
}
