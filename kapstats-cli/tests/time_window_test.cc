#include "kapstats_cli/time_window.h"

#include <gtest/gtest.h>

namespace kapstats_cli {
namespace {

TEST(ParsePeriod, Totals) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"5m", 300},      {"1h30m", 5400}, {"90", 5400},        {"2d1h", 176400},
      {"5m5m", 600},    {"1s", 1},       {"0h5", 300},        {"9223372036854775807s", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tl::expected<std::int64_t, Failure> seconds = parse_period(c.text);
    ASSERT_TRUE(seconds) << seconds.error().message;
    EXPECT_EQ(c.seconds, *seconds);
  }
}

TEST(ParsePeriod, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", R"(Invalid period: "")"},
      {"0m", R"(Invalid period: "0m")"},
      {"h", R"(Invalid period: "h")"},
      {"-5m", R"(Invalid period: "-5m")"},
      {"5x", R"(Unknown period unit 'x' in "5x")"},
      {"5M", R"(Unknown period unit 'M' in "5M")"},
      {"5 m", R"(Unknown period unit ' ' in "5 m")"},
      {"5ü", R"(Unknown period unit 'ü' in "5ü")"},
      {"5\t", R"(Unknown period unit '	' in "5\t")"},
      {"99999999999999999999h", R"(Invalid period: "99999999999999999999h")"},
      {"99999999999999999999", "number too large to fit in target type"},
      {"9223372036854775807m", R"(Invalid period: "9223372036854775807m")"},
      {"9223372036854775807s1s", R"(Invalid period: "9223372036854775807s1s")"},
      {"153722867280912931", R"(Invalid period: "153722867280912931")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tl::expected<std::int64_t, Failure> seconds = parse_period(c.text);
    ASSERT_FALSE(seconds);
    EXPECT_EQ(c.message, seconds.error().message);
  }
}

TEST(ParseTimeUnit, DynamicPeriodsAndFailures) {
  EXPECT_TRUE(parse_time_unit("dynamic")->dynamic);
  EXPECT_TRUE(parse_time_unit("dyn")->dynamic);
  EXPECT_EQ(60, parse_time_unit("1m")->seconds);
  EXPECT_EQ(1800, parse_time_unit("30m")->seconds);
  EXPECT_EQ(3600, parse_time_unit("60")->seconds);
  EXPECT_EQ(90, parse_time_unit("1m30s")->seconds);
  struct Case {
    const char* text;
    const char* message;
    const char* cause;
  };
  const Case cases[] = {
      {"1H", R"(Invalid --time-unit value: "1H")", R"(Unknown period unit 'H' in "1H")"},
      {"Dynamic", R"(Invalid --time-unit value: "Dynamic")", R"(Invalid period: "Dynamic")"},
      {" dyn", R"(Invalid --time-unit value: " dyn")", R"(Invalid period: " dyn")"},
      {"0", R"(Invalid --time-unit value: "0")", R"(Invalid period: "0")"},
  };
  for (const Case& c : cases) {
    tl::expected<TimeUnit, Failure> unit = parse_time_unit(c.text);
    ASSERT_FALSE(unit);
    EXPECT_EQ(c.message, unit.error().message);
    ASSERT_TRUE(unit.error().cause);
    EXPECT_EQ(c.cause, unit.error().cause->message);
  }
}

TEST(DynamicTimeUnit, StepsUpJustPastEachBoundary) {
  struct Case {
    std::int64_t span;
    std::int64_t expected;
  };
  const Case cases[] = {{600, 60},       {3600, 60},        {3601, 300},      {86400, 300},
                        {86401, 1800},   {604800, 1800},    {604801, 7200},   {2592000, 7200},
                        {2592001, 86400}, {40 * 86400, 86400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    EXPECT_EQ(c.expected, dynamic_time_unit(TimeWindow{1000, 1000 + c.span}));
  }
}

}  // namespace
}  // namespace kapstats_cli
