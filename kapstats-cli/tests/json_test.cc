/*
 * Pins the exact text that write_json produces for objects, arrays, strings, numbers and truth
 * values. A value becomes a JsonValue by implicit conversion, and its C++ type decides its form: 3
 * is written as 3, but 7.0 keeps its fraction. Two ways of building an object are covered, by
 * assignment and by with_members, and they treat a repeated key differently.
 */
#include "kapstats_cli/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kapstats_cli {
namespace {

std::string text_of(const JsonValue& value) {
  std::string out;
  write_json(value, out);
  return out;
}

// Members are set out of order on purpose. Capitals come before small letters, as Z is a smaller
// byte than k, and the order holds inside nested objects too.
TEST(JsonWriter, KeysInByteOrderAtEveryLevel) {
  JsonObject inner;
  inner["kap"] = 1.5;
  inner["Z"] = "upper";
  inner["mysql"] = std::int64_t{2};
  JsonObject record;
  record["username"] = "u";
  record["limits"] = JsonObject{};
  record["id"] = 7;
  record["usage"] = JsonObject{};
  record["domain"] = "d";
  (*record["usage"].object())["io"] = inner;
  (*record["usage"].object())["cpu"] = inner;
  record["\xc3\xa9"] = 1;  // non-ASCII bytes sort after ASCII
  record["A"] = 0;
  EXPECT_EQ(
      R"({"A":0,"domain":"d","id":7,"limits":{},"usage":{"cpu":{"Z":"upper","kap":1.5,"mysql":2},)"
      R"("io":{"Z":"upper","kap":1.5,"mysql":2}},"username":"u",)"
      "\"\xc3\xa9\":1}",
      text_of(record));
}

TEST(JsonWriter, ReplacingAMemberKeepsOneKey) {
  JsonObject object;
  object["a"] = 1;
  object["a"] = 2;
  EXPECT_EQ(R"({"a":2})", text_of(object));
}

TEST(JsonWriter, EscapesStrings) {
  // The text is a std::string because one case begins with a zero byte, which a C string would end
  // at.
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash/and/slash", R"("back\\slash/and/slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"zürich ✓ 日本", "\"zürich ✓ 日本\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.json, text_of(c.text));
  }
}

TEST(JsonWriter, NumberForms) {
  struct Case {
    JsonValue value;
    const char* json;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Plain notation holds from 1e-5 up to 1e15; 9.999999e-6 and 1e16 take an exponent. Infinities
  // and NaN, which JSON cannot express, become 0.
  const Case cases[] = {
      {0.0, "0.0"},
      {7.0, "7.0"},
      {12.5, "12.5"},
      {1e-5, "0.00001"},
      {9.999999e-6, "9.999999e-6"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {inf, "0"},
      {-inf, "0"},
      {std::nan(""), "0"},
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {3, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.json, text_of(c.value));
  }
}

// The first of several equal keys wins: cpu stays 2, not 6, and io stays 1, not 3. Assignment with
// [] keeps the last value instead.
TEST(JsonWriter, AnObjectMadeInOneStep) {
  const JsonObject object = JsonObject::with_members(
      {{"io", 1}, {"cpu", 2}, {"io", 3}, {"\xc3\xa9", 4}, {"Z", 5}, {"cpu", 6}});
  EXPECT_EQ(R"({"Z":5,"cpu":2,"io":1,)"
            "\"\xc3\xa9\":4}",
            text_of(object));
  EXPECT_EQ("{}", text_of(JsonObject::with_members({})));
}

// A bool must not slip into the integer form, so true and 1 stand side by side.
TEST(JsonWriter, TruthValuesAreWords) {
  EXPECT_EQ("[true,false,1,0]", text_of(JsonArray{true, false, 1, std::int64_t{0}}));
}

TEST(JsonWriter, ArraysAreCompact) {
  JsonArray array = {1, "two", 3.0, JsonArray{}, JsonObject{}};
  EXPECT_EQ(R"([1,"two",3.0,[],{}])", text_of(array));
}

}  // namespace
}  // namespace kapstats_cli
