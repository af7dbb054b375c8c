#include "runtime/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tessaril::json::Json;
namespace json = tessaril::json;

TEST(JsonWrite, FloatsInTheirShortestFormThatReadsBack) {
  struct Case { double value; const char* text; } cases[] = {
      {0.25, "0.25"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {json::f32(0.1f), "0.1"},
      {json::f32(1.0f / 3.0f), "0.33333334"},
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.10000000149011612"},  // what a plain widening would write
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::dump_compact(Json(c.value)), c.text) << c.text;
  }
}

TEST(JsonWrite, KeysInInsertionOrderAndPrettyLayout) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = Json::array({"x", "y"});
  j["empty"] = Json::array();
  j["obj"] = Json::object();
  EXPECT_EQ(json::dump_compact(j), R"({"b":1,"a":["x","y"],"empty":[],"obj":{}})");
  EXPECT_EQ(json::dump_pretty(j),
            "{\n  \"b\": 1,\n  \"a\": [\n    \"x\",\n    \"y\"\n  ],\n  \"empty\": [],\n  \"obj\": {}\n}");
}

TEST(JsonWrite, InvalidUtf8StillGivesJsonThatParses) {
  Json j = {{"title", std::string("caf\xC3") + "\xA9 \xFF\xFE end"}};
  const auto text = json::dump_compact(j);
  auto back = json::parse_strict(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)["title"], "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(JsonRead, StrictAboutDuplicatesAndTrailingText) {
  struct Case { const char* text; bool ok; } cases[] = {
      {R"({"a":1})", true},
      {R"({"a":1,"a":2})", false},
      {R"({"o":{"a":1,"a":1}})", false},
      {R"({"o":{"a":1},"p":{"a":1}})", true},  // the same key in two objects is fine
      {R"([{"a":1},{"a":2}])", true},
      {R"({"a":1} x)", false},
      {R"({"a":1}{})", false},
      {"{\"a\":1}\n  ", true},
      {"", false},
      {R"({"a":)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::parse_strict(c.text).has_value(), c.ok) << c.text;
  }
  auto dup = json::parse_strict(R"({"a":1,"a":2})");
  EXPECT_NE(dup.error().find("\"a\""), std::string::npos);
}

TEST(JsonRead, NestingDeeperThan512IsAnError) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(json::parse_strict(nested(512, '[', ']')));
  EXPECT_FALSE(json::parse_strict(nested(513, '[', ']')));
  std::string objects;
  for (int i = 0; i < 513; ++i) objects += "{\"a\":";
  objects += "1" + std::string(513, '}');
  auto deep = json::parse_strict(objects);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "nested deeper than 512 levels");
  // A file of nothing but brackets stops at the limit instead of building every level.
  EXPECT_FALSE(json::parse_strict(std::string(8 * 1024 * 1024, '[')));
}

TEST(JsonRead, FieldReadersRefuseOtherKinds) {
  auto v = *json::parse_strict(R"({"n":3,"neg":-1,"f":3.5,"whole":3.0,"t":"x","b":true,"z":null})");
  EXPECT_EQ(json::as_count(v["n"]).value(), 3u);
  EXPECT_FALSE(json::as_count(v["neg"]));
  EXPECT_FALSE(json::as_count(v["f"]));
  EXPECT_FALSE(json::as_count(v["whole"]));
  EXPECT_FALSE(json::as_count(v["z"]));
  EXPECT_EQ(json::as_int(v["neg"]).value(), -1);
  EXPECT_EQ(json::as_number(v["f"]).value(), 3.5);
  EXPECT_EQ(json::as_number(v["n"]).value(), 3.0);
  EXPECT_FALSE(json::as_text(v["n"]));
  EXPECT_FALSE(json::as_bool(v["z"]));
  EXPECT_TRUE(json::as_bool(v["b"]).value());
}
