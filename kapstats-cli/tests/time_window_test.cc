/*
 * Table-driven tests for turning user-typed periods, time units and local datetimes into seconds
 * and time windows. They pin exact error texts as well as values, so rewording a message breaks
 * them. The datetime and window tests read local time through the process-wide TZ variable, which
 * a scope guard sets before each call and restores afterwards. The current time is passed in as a
 * number, so results don't depend on when the tests run.
 */
#include "kapstats_cli/time_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kapstats_cli {
namespace {

TEST(ParsePeriod, Totals) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  // A bare number counts minutes, alone or after a unit: "90" is 90 * 60 = 5400 and "0h5" is 0 + 5
  // * 60 = 300. Repeated units add up, so "5m5m" is 600. A zero part is accepted as long as the
  // total is positive, and the largest 64-bit value still passes.
  const Case cases[] = {
      {"5m", 300},   {"1h30m", 5400}, {"90", 5400}, {"2d1h", 176400},
      {"5m5m", 600}, {"1s", 1},       {"0h5", 300}, {"9223372036854775807s", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tl::expected<std::int64_t, Failure> seconds = parse_period(c.text);
    // ASSERT rather than EXPECT: it leaves the test on failure, before the next line dereferences
    // a result that holds no value.
    ASSERT_TRUE(seconds) << seconds.error().message;
    EXPECT_EQ(c.seconds, *seconds);
  }
}

TEST(ParsePeriod, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A zero total is refused, and units are case-sensitive with no blanks between number and unit.
  // An unknown unit is quoted as a whole character, so the two-byte ü appears intact. Overflow is
  // caught at each stage: reading the digits, multiplying by the unit and adding the parts.
  // 153722867280912931 is the smallest bare number that fails, since times 60 it is
  // 9223372036854775860, just above INT64_MAX. Too many digits give a different message with a
  // unit than without one.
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
  // Without a unit the number is minutes here too: 60 * 60 = 3600.
  EXPECT_EQ(3600, parse_time_unit("60")->seconds);
  EXPECT_EQ(90, parse_time_unit("1m30s")->seconds);
  struct Case {
    const char* text;
    const char* message;
    const char* cause;
  };
  // Keywords and units must match exactly: neither letter case nor a leading blank is forgiven,
  // unlike in period_window.
  const Case cases[] = {
      {"1H", R"(Invalid --time-unit value: "1H")", R"(Unknown period unit 'H' in "1H")"},
      {"Dynamic", R"(Invalid --time-unit value: "Dynamic")", R"(Invalid period: "Dynamic")"},
      {" dyn", R"(Invalid --time-unit value: " dyn")", R"(Invalid period: " dyn")"},
      {"0", R"(Invalid --time-unit value: "0")", R"(Invalid period: "0")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tl::expected<TimeUnit, Failure> unit = parse_time_unit(c.text);
    ASSERT_FALSE(unit);
    // The outer message names the option and repeats its value; the reason from the period parser
    // is kept separately as the cause.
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
  // Each limit belongs to the finer step: a span of exactly 3600 still gives 60, and 3601 gives
  // 300. The limits are one hour, one day, seven days and thirty days, after which the step stays
  // at 86400.
  const Case cases[] = {{600, 60},        {3600, 60},         {3601, 300},    {86400, 300},
                        {86401, 1800},    {604800, 1800},     {604801, 7200}, {2592000, 7200},
                        {2592001, 86400}, {40 * 86400, 86400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    // The window starts at 1000 instead of 0, so the result has to come from the difference of its
    // ends and not from the end alone.
    EXPECT_EQ(c.expected, dynamic_time_unit(TimeWindow{1000, 1000 + c.span}));
  }
}

}  // namespace
}  // namespace kapstats_cli

namespace kapstats_cli {
namespace {

// Sets the process's time zone for the length of a test.
class InZone {
 public:
  explicit InZone(const char* zone) {
    // The old value is copied into a string because the setenv that follows may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~InZone() {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again instead of being set to an empty text. The tzset afterwards makes
    // the library take up the restored zone.
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set on entry.
  std::optional<std::string> saved_;
};

struct DateTimeCase {
  const char* zone;
  const char* text;
  std::int64_t seconds;  // ignored when `message` is set
  // Null when the text must parse; otherwise the exact error expected.
  const char* message;
};

// Runs each case in its own zone. A failed ASSERT returns from this helper only, skipping the
// remaining cases.
void expect_datetimes(const std::vector<DateTimeCase>& cases) {
  for (const DateTimeCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    // Must be set before parsing, which reads the text as local time. It lives for one iteration,
    // so the next case starts from the original TZ, and an early return restores it too.
    InZone zone(c.zone);
    tl::expected<std::int64_t, Failure> seconds = parse_datetime(c.text);
    if (c.message != nullptr) {
      ASSERT_FALSE(seconds);
      EXPECT_EQ(c.message, seconds.error().message);
    } else {
      ASSERT_TRUE(seconds) << seconds.error().message;
      EXPECT_EQ(c.seconds, *seconds);
    }
  }
}

TEST(ParseDatetime, Patterns) {
  // Outer and repeated blanks are accepted and the error quotes the trimmed text, hence "" for a
  // single blank. Two-digit 24 means 2024. The zone moves the result: 12:30 in Berlin is 7200
  // seconds earlier than in UTC. 02:30 on 2024-03-10 fails under a rule that skips that hour but
  // parses under a fixed three-hour offset.
  expect_datetimes({
      {"UTC", "2024-05-01 12:30", 1714566600, nullptr},
      {"UTC", "2024-05-01 12:30:15", 1714566615, nullptr},
      {"UTC", "2024-05-01", 1714521600, nullptr},
      {"UTC", "  2024-05-01  12:30 \t", 1714566600, nullptr},
      {"UTC", "24-05-01 12:30", 1714566600, nullptr},
      {"UTC", "24-05-01 12:30:15", 1714566615, nullptr},
      {"UTC", "24-05-01", 1714521600, nullptr},
      {"UTC", "2024-5-1 12:30", 1714566600, nullptr},
      {"UTC", "2024-05-01T12:30", 0,
       R"(Cannot parse datetime: "2024-05-01T12:30". Expected YYYY-MM-DD [HH:MM])"},
      {"UTC", "2024-02-30", 0,
       R"(Cannot parse datetime: "2024-02-30". Expected YYYY-MM-DD [HH:MM])"},
      {"UTC", "2024-13-01", 0,
       R"(Cannot parse datetime: "2024-13-01". Expected YYYY-MM-DD [HH:MM])"},
      {"UTC", "2024-05-01 24:00", 0,
       R"(Cannot parse datetime: "2024-05-01 24:00". Expected YYYY-MM-DD [HH:MM])"},
      {"UTC", "2024-05-01 12:30:60", 0,
       R"(Cannot parse datetime: "2024-05-01 12:30:60". Expected YYYY-MM-DD [HH:MM])"},
      {"UTC", " ", 0, R"(Cannot parse datetime: "". Expected YYYY-MM-DD [HH:MM])"},
      {"UTC", "yesterday", 0, R"(Cannot parse datetime: "yesterday". Expected YYYY-MM-DD [HH:MM])"},
      {"Europe/Berlin", "2024-05-01 12:30", 1714559400, nullptr},
      {"EST5EDT,M3.2.0,M11.1.0", "2024-03-10 02:30", 0, "Ambiguous local time"},
      {"<-03>3", "2024-03-10 02:30", 1710048600, nullptr},
  });
}

TEST(ParseDatetime, DaylightSavingChanges) {
  // Skipped and repeated local times give the same error, while the minutes on either side must
  // parse. In New York's spring change 01:59 and 03:00 are 60 seconds apart; in autumn 00:59 and
  // 02:00 are 7260 apart, because the hour between them runs twice. A check that assumes one-hour
  // shifts would fail for Lord Howe.
  expect_datetimes({
      {"America/New_York", "2024-03-10 02:30", 0, "Ambiguous local time"},
      {"America/New_York", "2024-03-10 01:59", 1710053940, nullptr},
      {"America/New_York", "2024-03-10 03:00", 1710054000, nullptr},
      {"America/New_York", "2024-11-03 01:30", 0, "Ambiguous local time"},
      {"America/New_York", "2024-11-03 00:59", 1730609940, nullptr},
      {"America/New_York", "2024-11-03 02:00", 1730617200, nullptr},
      {"Europe/Berlin", "2024-03-31 02:30", 0, "Ambiguous local time"},
      {"Europe/Berlin", "2024-03-31 01:59", 1711846740, nullptr},
      {"Europe/Berlin", "2024-03-31 03:00", 1711846800, nullptr},
      {"Europe/Berlin", "2024-10-27 02:30", 0, "Ambiguous local time"},
      {"Europe/Berlin", "2024-10-27 01:59", 1729987140, nullptr},
      {"Europe/Berlin", "2024-10-27 03:00", 1729994400, nullptr},
      // Lord Howe Island shifts by thirty minutes.
      {"Australia/Lord_Howe", "2024-10-06 02:15", 0, "Ambiguous local time"},
      {"Australia/Lord_Howe", "2024-10-06 01:59", 1728142140, nullptr},
      {"Australia/Lord_Howe", "2024-10-06 02:30", 1728142200, nullptr},
      {"Australia/Lord_Howe", "2024-04-07 01:45", 0, "Ambiguous local time"},
      {"Australia/Lord_Howe", "2024-04-07 01:29", 1712413740, nullptr},
      {"Australia/Lord_Howe", "2024-04-07 02:00", 1712417400, nullptr},
      // A change of the zone's base offset, with no daylight-saving flag involved.
      {"Europe/Moscow", "2014-10-26 01:30", 0, "Ambiguous local time"},
  });
}

TEST(PeriodWindow, PeriodsEndNow) {
  InZone zone("UTC");
  EXPECT_EQ(999700, period_window("5m", 1000000)->from);
  EXPECT_EQ(1000000, period_window("5m", 1000000)->to);
  // Blanks are trimmed and letters lowered before parsing, which is why the error on the next line
  // quotes "-5m".
  EXPECT_EQ(1000000 - 14400, period_window(" 4H ", 1000000)->from);
  EXPECT_EQ(R"(Invalid period: "-5m")", period_window(" -5M", 1000000).error().message);
  // Subtracting 60 from this time would fall below INT64_MIN, so it must be reported as an error
  // instead of overflowing.
  EXPECT_EQ(R"(Invalid period: "1m")", period_window("1m", INT64_MIN + 5).error().message);
}

TEST(PeriodWindow, TodayAndYesterdayStartAtTheFirstInstantOfTheDay) {
  struct Case {
    const char* zone;
    const char* period;
    std::int64_t now;
    std::int64_t from;
    std::int64_t to;
  };
  // "today" ends at the given time, "yesterday" where today starts. Days can't be taken as 86400
  // seconds: the São Paulo day with the skipped midnight runs from 1541300400 to 1541383200, which
  // is 82800 seconds or 23 hours.
  const Case cases[] = {
      {"UTC", "today", 1714566600, 1714521600, 1714566600},
      {"UTC", "Yesterday", 1714566600, 1714435200, 1714521600},
      {"America/New_York", "TODAY", 1710086400, 1710046800, 1710086400},
      {"America/New_York", "yesterday", 1710086400, 1709960400, 1710046800},
      // Midnight skipped: the day starts at 01:00 local.
      {"America/Sao_Paulo", "today", 1541340000, 1541300400, 1541340000},
      {"America/Sao_Paulo", "yesterday", 1541426400, 1541300400, 1541383200},
      // Midnight repeated: the earlier one.
      {"America/Havana", "today", 1699203600, 1699156800, 1699203600},
      // The whole previous day skipped: an empty window.
      {"Pacific/Apia", "yesterday", 1325282400, 1325239200, 1325239200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.period);
    InZone zone(c.zone);
    tl::expected<TimeWindow, Failure> window = period_window(c.period, c.now);
    ASSERT_TRUE(window) << window.error().message;
    EXPECT_EQ(c.from, window->from);
    EXPECT_EQ(c.to, window->to);
  }
}

TEST(WindowFromOptions, Rules) {
  InZone zone("UTC");
  const std::int64_t now = 1714566600;
  struct Case {
    // Empty stands for an option that was not given.
    std::optional<std::string> period, from, to;
    std::int64_t expected_from;
    std::int64_t expected_to;
    const char* message;
  };
  // A period wins outright: the garbage in the other two is not even parsed. With no start, the
  // window covers the 600 seconds before its end, so 1714564800 gives 1714564200; with no end, it
  // runs to now. Equal ends are refused, although period_window may return an empty window. When
  // both datetimes are bad, the error for the end is the one reported.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, now - 600, now, nullptr},
      {"1h", "garbage", "garbage", now - 3600, now, nullptr},
      {std::nullopt, "2024-05-01", std::nullopt, 1714521600, now, nullptr},
      {std::nullopt, std::nullopt, "2024-05-01 12:00", 1714564200, 1714564800, nullptr},
      {std::nullopt, "2024-04-30", "2024-05-01", 1714435200, 1714521600, nullptr},
      {std::nullopt, "2024-05-01", "2024-05-01", 0, 0,
       "--from (1714521600) must be before --to (1714521600)"},
      {std::nullopt, "2024-05-02", "2024-05-01", 0, 0,
       "--from (1714608000) must be before --to (1714521600)"},
      {std::nullopt, "bad-from", "bad-to", 0, 0,
       R"(Cannot parse datetime: "bad-to". Expected YYYY-MM-DD [HH:MM])"},
      {"0m", std::nullopt, std::nullopt, 0, 0, R"(Invalid period: "0m")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period.value_or("-") + " " + c.from.value_or("-") + " " + c.to.value_or("-"));
    tl::expected<TimeWindow, Failure> window = window_from_options(c.period, c.from, c.to, now);
    if (c.message != nullptr) {
      ASSERT_FALSE(window);
      EXPECT_EQ(c.message, window.error().message);
    } else {
      ASSERT_TRUE(window) << window.error().message;
      EXPECT_EQ(c.expected_from, window->from);
      EXPECT_EQ(c.expected_to, window->to);
    }
  }
}

}  // namespace
}  // namespace kapstats_cli
