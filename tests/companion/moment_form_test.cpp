// The screen-moment upload form, byte for byte.
#include "companion/capture/moment_form.h"

#include <gtest/gtest.h>

namespace tessaril::capture {
namespace {

TEST(MomentForm, BoundaryFromTheSeedAndTheFirstAttemptThatOccursInNoPart) {
  const std::uint64_t seed = 0x0123456789abcdefULL;
  const std::string first = pick_boundary({}, seed);
  // rotl(seed, 17) = 0x8acf13579bde0246
  EXPECT_EQ(first, "TessarilMoment8acf13579bde02460");
  EXPECT_EQ(first.size(), 31u);

  const std::string picture = "\x89PNG" + first + "rest";
  const std::string second = pick_boundary({picture}, seed);
  EXPECT_EQ(second, "TessarilMoment" + std::string("14f86aeee4947e53") + "1");  // v ^ golden ratio

  const std::string note = "see " + second;
  const std::string third = pick_boundary({picture, note}, seed);
  EXPECT_TRUE(third.ends_with("2"));
  EXPECT_EQ(picture.find(third), std::string::npos);
  EXPECT_EQ(note.find(third), std::string::npos);
}

TEST(MomentForm, SeedIsCaptureTimeXorNanosecondsWithinTheSecond) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(123'456'789));
  EXPECT_EQ(boundary_seed(1'700'000'000'000, now), 1'700'000'000'000ULL ^ 123'456'789ULL);
}

TEST(MomentForm, BodyLayout) {
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  ScreenMomentForm user{-5, "task", "Quote \"this\"\nand caf\xC3\xA9"};
  const std::string body = multipart_body("B", user.fields(), png);
  const std::string expected =
      "--B\r\nContent-Disposition: form-data; name=\"captured_at_ms\"\r\n\r\n-5\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"mark_type\"\r\n\r\ntask\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nQuote \"this\"\nand caf\xC3\xA9\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"screen.png\"\r\nContent-Type: image/png\r\n\r\n" +
      png + "\r\n--B--\r\n";
  EXPECT_EQ(body, expected);

  EXPECT_EQ((ScreenMomentForm{12, std::nullopt, std::nullopt}.fields().size()), 1u);  // no mark, no note: only captured_at_ms (and the file)
  auto heard = AutoMomentForm{7, AutoMomentForm::Kind::heard}.fields();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].name, "captured_at_ms");
  EXPECT_EQ(heard[1].value, "heard");
  EXPECT_EQ((AutoMomentForm{7, AutoMomentForm::Kind::slide}.fields()[1].value), "slide");
  EXPECT_EQ(format_i64(INT64_MIN), "-9223372036854775808");
}

}  // namespace
}  // namespace tessaril::capture
