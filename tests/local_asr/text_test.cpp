#include "local_asr/text_cleanup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaril::local_asr::text {
namespace {

struct CleanCase {
  const char* raw;
  int voiced_ms;
  float no_speech;
  std::optional<std::string> want;
};

TEST(CleanLine, TurnsRecognisedTextIntoLinesOrDropsIt) {
  const CleanCase cases[] = {
      // The no-speech limit is "above 0.6".
      {"Okay then", 2000, 0.6f, "Okay then"},
      {"Okay then", 2000, 0.61f, std::nullopt},
      // Marked parts.
      {"(laughs) Okay [music] let's *coughs* start", 2000, 0.0f, "Okay let's start"},
      {"yes) fine", 2000, 0.0f, "yes) fine"},
      {"ok] fine", 2000, 0.0f, "ok] fine"},
      {"I think (maybe", 2000, 0.0f, "I think"},
      {"I think [maybe so", 2000, 0.0f, "I think"},
      {"one *two three", 2000, 0.0f, "one"},
      {"a ((b) c) d", 2000, 0.0f, "a d"},
      // Repeats.
      {"no no no no no", 2000, 0.0f, "no no no"},
      {"no no no", 2000, 0.0f, "no no no"},
      {"thank you thank you thank you thank you", 2000, 0.0f, "thank you thank you thank you"},
      {"Yes, yes. YES yes", 2000, 0.0f, "Yes, Yes, Yes,"},
      // Leading dashes.
      {"-- Right", 2000, 0.0f, "Right"},
      {"\xE2\x80\x94Right", 2000, 0.0f, "Right"},
      {"- \xE2\x80\x93 Right", 2000, 0.0f, "\xE2\x80\x93 Right"},
      // Nothing to say.
      {"...", 2000, 0.0f, std::nullopt},
      {"[music]", 2000, 0.0f, std::nullopt},
      {"   ", 2000, 0.0f, std::nullopt},
      // Stock phrases from short sounds only.
      {"Thank you.", 599, 0.0f, std::nullopt},
      {"Thank you.", 600, 0.0f, "Thank you."},
      {"Bye!", 500, 0.0f, std::nullopt},
      {"Bye.", 500, 0.0f, std::nullopt},
      {"Bye now", 500, 0.0f, "Bye now"},
      {" You ", 100, 0.0f, std::nullopt},
      {"Thanks for watching!", 300, 0.0f, std::nullopt},
      {"Thank you so much for watching...", 300, 0.0f, std::nullopt},
      {"Subtitles by the Amara.org community", 300, 0.0f, std::nullopt},
      {"Subtitles by the Amara.org community", 600, 0.0f, "Subtitles by the Amara.org community"},
      // White space of every kind becomes single spaces.
      {"one\ttwo\nthree\xE2\x80\x83" "four", 2000, 0.0f, "one two three four"},
      // Letters and digits beyond ASCII count.
      {"\xC3\x89t\xC3\xA9 \xD9\xA3", 2000, 0.0f, "\xC3\x89t\xC3\xA9 \xD9\xA3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_line(c.raw, c.voiced_ms, c.no_speech), c.want) << "raw: \"" << c.raw << "\" " << c.voiced_ms << " ms";
  }
}

TEST(CollapseRepeats, KeepsThreeCopiesOfTheFirstPhraseOfOneToFourWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"a b c d a b c d a b c d a b c d", "a b c d a b c d a b c d"},
      {"a b c d e a b c d e a b c d e a b c d e", "a b c d e a b c d e a b c d e a b c d e"},  // five words: kept
      {"go go go go then stop stop stop stop", "go go go then stop stop stop"},
      {"x  y   z", "x y z"},  // spaces only: empty pieces left out
      {"Hello, HELLO hello! hello? world", "Hello, Hello, Hello, world"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(collapse_repeats(in), want) << in;
}

TEST(SplitWords, SplitsAtEveryRunOfUnicodeWhiteSpace) {
  const auto words = split_words("  one\ttwo\r\n three\xC2\xA0" "four ");
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], "one");
  EXPECT_EQ(words[1], "two");
  EXPECT_EQ(words[2], "three");
  EXPECT_EQ(words[3], "four");
  EXPECT_TRUE(split_words(" \t ").empty());
}

}  // namespace
}  // namespace tessaril::local_asr::text
