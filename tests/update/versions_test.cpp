#include "update/versions.h"

#include <gtest/gtest.h>

using namespace tessaril;

TEST(Versions, ThreeNumbersOfDigitsOnly) {
  struct {
    const char* text;
    std::optional<update::Version> read;
  } rows[] = {
      {"0.1.33", update::Version{0, 1, 33}},
      {" 0.1.33\n", update::Version{0, 1, 33}},
      {"00.01.033", update::Version{0, 1, 33}},
      {"18446744073709551615.0.0", update::Version{UINT64_MAX, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},  // past 64 bits
      {"99999999999999999999.0.0", std::nullopt},
      {"0.2", std::nullopt},
      {"0.2.0.1", std::nullopt},
      {"0.2.0-beta", std::nullopt},
      {"1..0", std::nullopt},
      {"v0.2.0", std::nullopt},
      {"+0.2.0", std::nullopt},
      {"0.-2.0", std::nullopt},
      {"0.2.0.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(update::parse_version(row.text), row.read) << row.text;
}

TEST(Versions, NewerComparesFieldByFieldAndNeedsTwoVersions) {
  EXPECT_TRUE(update::is_newer("0.1.33", "0.1.32"));
  EXPECT_TRUE(update::is_newer("0.2.0", "0.1.32"));
  EXPECT_TRUE(update::is_newer("1.0.0", "0.99.99"));
  EXPECT_TRUE(update::is_newer("00.01.033", "0.1.32"));
  EXPECT_FALSE(update::is_newer("0.1.32", "0.1.32"));
  EXPECT_FALSE(update::is_newer("0.1.31", "0.1.32"));
  EXPECT_FALSE(update::is_newer("0.0.99", "0.1.0"));
  EXPECT_FALSE(update::is_newer("0.2", "0.1.32"));
  EXPECT_FALSE(update::is_newer("0.2.0", "x"));
}

TEST(Versions, AReleaseDiffersInAnyPartLowerOnesToo) {
  EXPECT_FALSE(update::version_differs("0.1.32", "0.1.32"));
  EXPECT_TRUE(update::version_differs("0.1.32", "0.1.33"));
  EXPECT_TRUE(update::version_differs("0.1.32", "0.1.31"));
  EXPECT_TRUE(update::version_differs("0.1.32", "0.1.32-beta"));
  EXPECT_TRUE(update::version_differs("0.1.32", "0.1.32+linux"));
  EXPECT_FALSE(update::version_differs("0.1.32", "00.1.32"));
}
