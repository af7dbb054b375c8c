// The readers of what the service sends (chunk pages and rows, the audio
// socket's and the live socket's text messages, the session start's answer)
// fed mutated input: cut short, keys given twice, values swapped for nulls,
// numbers, texts, arrays and deep nesting, bytes flipped. None may crash, and
// what a reader accepts must hold together. A bounded run: a fixed number of cases from a seed that is
// printed, so a failure can be replayed with TESSARIL_FUZZ_SEED.
#include "service/api/endpoints.h"
#include "service/api/transcript.h"
#include "stream/live.h"
#include "runtime/text.h"
#include "stream/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace tessaril::test {
namespace {

const std::vector<std::string> seeds = {
    R"({"chunks":[{"content":" Hi ","speaker":"Ana","chunk_type":"transcript","sequence_number":3},)"
    R"({"content":"x","speaker":null,"chunk_type":null,"sequence_number":-2}],"total":2})",
    R"([[["a","b","transcript",1],["c"]],7])",
    R"({"event":"chunk_received","data":{"content":"hello","speaker":"Bo","chunk_type":"transcript"}})",
    R"({"event":"transcript_interim","data":{"text":" so ","speaker":"Bo"}})",
    R"({"event":"transcript_final","data":null})",
    R"({"event":"notetaker_took_over","message":"m","notetaker_session_id":"n-1","not_kept":"too_short"})",
    R"({"event":"live_text","remaining_seconds":12})",
    R"({"event":"error","message":"nope"})",
    R"({"event":"transcript_final","text":"done"})",
    R"({"session_id":"s-1","status":"live","reused":false})",
    R"(["s-2","joined",true])",
};

const std::vector<std::string> values = {"null",  "0",    "-1",   "1.5",   "18446744073709551616", "\"\"", "\" \"",
                                         "true",  "[]",   "{}",   "[null]", "\"transcript\"", "-9223372036854775809",
                                         "\"\\u0000\"", "\"\\ud800\"", "1e400"};

std::string mutate(std::string s, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const int steps = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < steps; ++i) {
    switch (rng() % 7) {
      case 0:  // cut short
        s.resize(pick(s.size() + 1));
        break;
      case 1: {  // a piece given twice (keys twice, values twice)
        const std::size_t at = pick(s.size() + 1), len = pick(s.size() - at + 1);
        s.insert(at, s.substr(at, len));
        break;
      }
      case 2: {  // a value swapped for another kind
        const std::size_t colon = s.find(':', pick(s.size() + 1));
        if (colon == std::string::npos) break;
        std::size_t end = colon + 1;
        int depth = 0;
        while (end < s.size() && !(depth == 0 && (s[end] == ',' || s[end] == '}' || s[end] == ']'))) {
          if (s[end] == '{' || s[end] == '[') ++depth;
          if (s[end] == '}' || s[end] == ']') --depth;
          ++end;
        }
        s.replace(colon + 1, end - colon - 1, values[pick(values.size())]);
        break;
      }
      case 3:  // a byte flipped
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 4:  // deep nesting
        s = std::string(pick(3000), '[') + s;
        break;
      case 5:  // an array where an object was
        if (auto at = s.find('{'); at != std::string::npos) s[at] = '[';
        break;
      case 6:  // bytes that are not UTF-8
        s.insert(pick(s.size() + 1), "\xff\xc3");
        break;
    }
  }
  return s;
}

TEST(ReaderFuzz, MutatedInputNeverCrashesAndWhatIsAcceptedHoldsTogether) {
  std::uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("TESSARIL_FUZZ_SEED")) seed = std::strtoull(given, nullptr, 10);
  std::printf("reader fuzz seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  std::size_t accepted_pages = 0;
  for (int i = 0; i < 8000; ++i) {
    const std::string input = mutate(seeds[rng() % seeds.size()], rng);
    if (auto page = api::read_chunk_page(input)) {
      ++accepted_pages;
      for (const auto& line : api::lines_of_rows(page->chunks)) {
        ASSERT_FALSE(line.text.empty()) << input;
        ASSERT_EQ(line.text, std::string(text::trim_whitespace(line.text))) << input;
      }
    }
    if (auto event = live::read_live_message(input)) {
      if (auto* line = std::get_if<live::live_event::Line>(&*event)) {
        ASSERT_FALSE(line->line.text.empty()) << input;
      }
    }
    if (auto start = api::read_live_start(input)) {
      ASSERT_TRUE(api::is_valid_id(start->session_id)) << input;
    }
    if (auto event = stream::read_server_text(input)) {
      if (auto* final_text = std::get_if<stream::stream_event::TranscriptFinal>(&*event)) {
        ASSERT_FALSE(final_text->text.empty()) << input;
      }
    }
  }
  std::printf("reader fuzz: %zu of 8000 mutated inputs were readable pages\n", accepted_pages);
}

}  // namespace
}  // namespace tessaril::test
