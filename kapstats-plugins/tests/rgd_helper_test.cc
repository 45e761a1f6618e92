/*
 * Checks how limit records are read from literal JSON: which forms are accepted, what stays unset,
 * and the exact error text for each flaw. The last test covers the query itself with no names,
 * which returns before a helper is started.
 */
#include "kapstats_plugins/rgd_helper.h"

#include <gtest/gtest.h>

namespace kapstats_plugins {
namespace {

TEST(ReadRgdLimits, RecordsAsObjectsOrArrays) {
  // Arrays are read as cpu, io, error, absent: dave stops after three values, the minimum, and
  // erin gives all four. A null cpu or error counts as not given, and carol's unknown "x" is
  // skipped.
  tl::expected<std::unordered_map<std::string, RgdLimits>, std::string> limits = read_rgd_limits(
      R"({"alice":{"cpu":150,"io":2},"bob":{"absent":true},"carol":{"cpu":null,"io":5,"x":[1]},)"
      R"("dave":[1.5,2,null],"erin":[1,2,"slow",true],"frank":{"cpu":1},"frank":{"cpu":2},)"
      R"("gina":{"error":"not found"}})");
  ASSERT_TRUE(limits) << limits.error();
  // Eight members, but "frank" appears twice and takes one entry.
  ASSERT_EQ(7u, limits->size());
  const RgdLimits& alice = limits->at("alice");
  // Comparing an optional with a plain number also fails when the optional is empty, so no
  // separate check is needed.
  EXPECT_EQ(150.0, alice.cpu);
  EXPECT_EQ(2.0, alice.io);
  EXPECT_FALSE(alice.error.has_value());
  EXPECT_FALSE(alice.absent);
  EXPECT_TRUE(limits->at("bob").absent);
  EXPECT_FALSE(limits->at("bob").cpu.has_value());
  EXPECT_FALSE(limits->at("carol").cpu.has_value());
  EXPECT_EQ(5.0, limits->at("carol").io);
  EXPECT_EQ(1.5, limits->at("dave").cpu);
  EXPECT_FALSE(limits->at("dave").absent);  // left out of the array
  EXPECT_EQ("slow", limits->at("erin").error);
  EXPECT_TRUE(limits->at("erin").absent);
  EXPECT_EQ(2.0, limits->at("frank").cpu);  // the later member of a name
  EXPECT_EQ("not found", limits->at("gina").error);
  EXPECT_TRUE(read_rgd_limits(" {} \n")->empty());
}

TEST(ReadRgdLimits, EveryFlawFailsTheWholeAnswer) {
  struct Case {
    std::string text;
    std::string description;
  };
  // `absent` has no null form, unlike cpu, io and error. A key repeated inside a record is an
  // error, although a repeated name in the outer map is accepted above.
  const Case cases[] = {
      {R"({"alice":{"cpu":"150","io":2}})",
       "invalid type: string, expected a number at line 1 column 22"},
      {R"({"alice":{"absent":null}})",
       "invalid type: null, expected a boolean at line 1 column 24"},
      {R"({"alice":[1,2]})",
       "invalid length 2, expected struct RgdLimits with 3 to 4 elements at line 1 column 15"},
      {R"({"alice":[1,2,null,false,5]})",
       "invalid length 5, expected struct RgdLimits with 3 to 4 elements at line 1 column 28"},
      {R"({"alice":{"cpu":1,"cpu":2}})", "duplicate field `cpu` at line 1 column 24"},
      {R"({"alice":{"error":7}})", "invalid type: integer, expected a string at line 1 column 21"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 3"},
      {R"({"alice":"150"})", "invalid type: string, expected struct RgdLimits at line 1 column 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ("failed to parse rgd-helper JSON: " + c.description + ": output=" + c.text,
              read_rgd_limits(c.text).error());
  }
  const std::string empty = read_rgd_limits("").error();
  EXPECT_EQ(0u, empty.find("failed to parse rgd-helper JSON: ")) << empty;
  // With an empty answer nothing follows the nine characters of ": output=", so the message ends
  // there.
  EXPECT_EQ(": output=", empty.substr(empty.size() - 9)) << empty;
}

TEST(RgdLimits, AnEmptyListRunsNothing) {
  tl::expected<std::unordered_map<std::string, RgdLimits>, std::string> limits =
      rgd_limits(rgd_helper(), {});
  ASSERT_TRUE(limits);
  EXPECT_TRUE(limits->empty());
}

}  // namespace
}  // namespace kapstats_plugins
