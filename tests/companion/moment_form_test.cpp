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


TEST(MomentForm, GoldenBodiesOfBothForms) {
  const std::string png("\x89PNG\r\n\x1a\n--x", 11);
  const std::string b = pick_boundary({png, ""}, 1);  // rotl(1, 17) = 0x20000
  EXPECT_EQ(b, "TessarilMoment00000000000200000");
  EXPECT_EQ(multipart_body(b, ScreenMomentForm{1'736'153'600'000, std::nullopt, std::nullopt}.fields(), png),
            "--TessarilMoment00000000000200000\r\n"
            "Content-Disposition: form-data; name=\"captured_at_ms\"\r\n"
            "\r\n"
            "1736153600000\r\n"
            "--TessarilMoment00000000000200000\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"screen.png\"\r\n"
            "Content-Type: image/png\r\n"
            "\r\n"
            "\x89PNG\r\n\x1a\n--x\r\n"
            "--TessarilMoment00000000000200000--\r\n");
  EXPECT_EQ(multipart_body(b, AutoMomentForm{42, AutoMomentForm::Kind::slide}.fields(), png),
            "--TessarilMoment00000000000200000\r\n"
            "Content-Disposition: form-data; name=\"captured_at_ms\"\r\n"
            "\r\n"
            "42\r\n"
            "--TessarilMoment00000000000200000\r\n"
            "Content-Disposition: form-data; name=\"kind\"\r\n"
            "\r\n"
            "slide\r\n"
            "--TessarilMoment00000000000200000\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"screen.png\"\r\n"
            "Content-Type: image/png\r\n"
            "\r\n"
            "\x89PNG\r\n\x1a\n--x\r\n"
            "--TessarilMoment00000000000200000--\r\n");
  // A note that holds the first boundary moves it to the next attempt; the PNG holding that one, to the third.
  const std::string note = "see " + b + " here";
  const std::string second = pick_boundary({png, note}, 1);
  EXPECT_EQ(second, "TessarilMoment9e3779b97f487c151");  // 0x20000 ^ golden ratio
  const std::string third = pick_boundary({png + second, note}, 1);
  EXPECT_TRUE(third.ends_with("2"));
  EXPECT_EQ(third.size(), 31u);
}

TEST(Offered, ReadsKeptAndReasonAndNeverFails) {
  struct Row {
    const char* body;
    Offered offered;
  };
  const Row rows[] = {
      {R"({"kept":true})", {true, std::nullopt}},
      {R"({"kept":false,"reason":"busy"})", {false, "busy"}},
      {R"({"reason":"busy"})", {false, "busy"}},
      {R"({"kept":true,"reason":null,"id":"m-1"})", {true, std::nullopt}},
      {R"([false,"full"])", {false, "full"}},
      {R"([true,null])", {true, std::nullopt}},
      {R"({})", {false, std::nullopt}},
      {"not json", {false, std::nullopt}},
      {"", {false, std::nullopt}},
      {R"({"kept":"yes","reason":"busy"})", {false, std::nullopt}},
      {R"({"kept":false,"reason":7})", {false, std::nullopt}},
      {R"([true])", {false, std::nullopt}},
      {R"({"kept":true} trailing)", {false, std::nullopt}},
      {"true", {false, std::nullopt}},
  };
  for (const auto& r : rows) EXPECT_EQ(read_offered(r.body), r.offered) << r.body;
}

}  // namespace
}  // namespace tessaril::capture
