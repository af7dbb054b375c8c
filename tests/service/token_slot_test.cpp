#include "service/auth/token_slot.h"

#include <gtest/gtest.h>

using namespace tessaril;

TEST(TokenSlot, ABlankTokenCountsAsSignedOut) {
  EXPECT_EQ(auth::TokenSlot(std::string("   ")).stored(), std::nullopt);
  EXPECT_EQ(auth::TokenSlot(std::string("")).stored(), std::nullopt);

  auth::TokenSlot slot;
  EXPECT_FALSE(slot.replace(std::string(" \t ")));  // none held, none given: no change
  EXPECT_TRUE(slot.replace(std::string("tok ")));
  EXPECT_EQ(auth::stored_token(slot), "tok ");      // kept as handed over
  EXPECT_FALSE(slot.replace(std::string("tok ")));  // the same token
  EXPECT_TRUE(slot.replace(std::string("tok")));
  EXPECT_TRUE(slot.replace(std::string("\xe2\x80\x83")));  // an em space signs out
  EXPECT_EQ(slot.stored(), std::nullopt);

  auth::TokenSlot held(std::string("a"));
  auth::TokenSlot moved(std::move(held));
  EXPECT_EQ(moved.stored(), "a");
}

TEST(SignInGeneration, EachChangeRaisesItByOne) {
  auth::SignInGeneration generation;
  EXPECT_EQ(generation.current(), 0u);
  auth::signal_sign_in_changed(generation);
  auth::signal_sign_in_changed(generation);
  EXPECT_EQ(generation.current(), 2u);
}
