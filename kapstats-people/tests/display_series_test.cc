// The display series, rule by rule, on small histories whose rows are computed by hand: the seam
// before the hourly part, a bucket mixing hourly and raw data, an hour that straddles a bucket's
// edge, reguard samples off a bucket's start and a row of reguard samples alone.
#include "kapstats_people/display_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kapstats_people {
namespace {

using kapstats_db::HistorySample;
using kapstats_db::Resource;

constexpr std::int64_t T12 = 1714564800;  // 2024-05-01 12:00 UTC
constexpr std::int64_t MINUTE = 60;
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t ID = 1001;

HistorySample sample(std::int64_t created, std::int64_t id, double cpu, bool hourly = false,
                     double weight = 1) {
  HistorySample s;
  s.created = created;
  s.id = id;
  s.hourly = hourly;
  s.weight = weight;
  s.values[static_cast<std::size_t>(Resource::Cpu)] = {cpu, 10000, cpu >= 9000 ? 1.0 : 0.0};
  return s;
}

// The account's row and the server-wide row of one raw sample, or of one hourly row.
void add_both(std::vector<HistorySample>& rows, std::int64_t created, double cpu,
              bool hourly = false, double weight = 1) {
  rows.push_back(sample(created, 0, 0, hourly, weight));
  rows.push_back(sample(created, ID, cpu, hourly, weight));
}

ReportFrame frame(std::int64_t from, std::int64_t to, std::int64_t unit, bool mysql = false) {
  ReportFrame report;
  report.detail = true;
  report.id = ID;
  report.columns = {{"cpu", Resource::Cpu}};
  report.from = from;
  report.to = to;
  report.time_unit = unit;
  report.with_mysql = mysql;
  return report;
}

// The rows of `samples` (put in the order the statement gives them) and `reguard`, as read.
std::deque<DetailRow> series_of(const ReportFrame& report, std::vector<HistorySample> samples,
                                const std::deque<kapstats_db::RgdRow>& reguard = {}) {
  std::stable_sort(samples.begin(), samples.end(),
                   [](const HistorySample& a, const HistorySample& b) {
                     if (a.anchor() != b.anchor()) return a.anchor() < b.anchor();
                     return a.hourly && !b.hourly;
                   });
  DisplaySeries series(series_settings(report), reguard);
  for (const HistorySample& s : samples) series.add(s);
  std::deque<DetailRow> rows;
  for (const SeriesRow& row : series.finish()) rows.push_back(detail_row_of(report, row));
  return rows;
}

struct Expected {
  std::int64_t from;
  std::int64_t to;
  std::int64_t span_from;
  std::int64_t span_to;
  std::int64_t samples;
  RowSource source;
  double cpu;  // percent of a core
};

void expect_rows(const std::vector<Expected>& expected, const std::deque<DetailRow>& rows) {
  ASSERT_EQ(expected.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].from, rows[i].from);
    EXPECT_EQ(expected[i].to, rows[i].to);
    EXPECT_EQ(expected[i].span_from, rows[i].span_from);
    EXPECT_EQ(expected[i].span_to, rows[i].span_to);
    EXPECT_EQ(expected[i].samples, rows[i].samples);
    EXPECT_EQ(expected[i].source, rows[i].source);
    ASSERT_TRUE(rows[i].kap);
    ASSERT_EQ(1u, rows[i].cells.size());
    EXPECT_DOUBLE_EQ(expected[i].cpu, rows[i].cells[0].usage);
  }
}

// Raw minutes 12:00 to 13:00 (the last the seam), the hourly row of 13:00-14:00 (60 samples),
// raw minutes 14:01 to 14:09, in a window 12:00 to 14:10.
std::vector<HistorySample> seam_history() {
  std::vector<HistorySample> rows;
  for (std::int64_t t = T12; t < T12 + HOUR; t += MINUTE) add_both(rows, t, 1000);
  add_both(rows, T12 + HOUR, 4000);  // the seam: the last raw sample before the hourly part
  add_both(rows, T12 + 2 * HOUR, 6000, true, 60);
  for (std::int64_t m = 1; m <= 9; ++m) add_both(rows, T12 + 2 * HOUR + m * MINUTE, 2000);
  return rows;
}

TEST(DisplaySeries, AtAnHourTheHourlyRowFallsIntoTheBucketOfItsHour) {
  // (4000 + 6000 x 60) / 61 samples: the seam sample and the hour it joins, by their samples.
  const double mixed = std::round((4000 + 6000.0 * 60) / 61 / 100 * 1000) / 1000;
  expect_rows(
      {{T12, T12 + HOUR, T12, T12 + HOUR, 60, RowSource::Raw, 10},
       {T12 + HOUR, T12 + 2 * HOUR, T12 + HOUR, T12 + 2 * HOUR, 61, RowSource::Mixed, mixed},
       {T12 + 2 * HOUR, T12 + 3 * HOUR, T12 + 2 * HOUR, T12 + 2 * HOUR + 10 * MINUTE, 9,
        RowSource::Raw, 20}},
      series_of(frame(T12, T12 + 2 * HOUR + 10 * MINUTE, HOUR), seam_history()));
}

TEST(DisplaySeries, BelowAnHourTheHourlyRowIsOneRowOverItsHour) {
  const double mixed = std::round((4000 + 6000.0 * 60) / 61 / 100 * 1000) / 1000;
  const std::int64_t half = HOUR / 2;
  expect_rows(
      {{T12, T12 + half, T12, T12 + half, 30, RowSource::Raw, 10},
       {T12 + half, T12 + HOUR, T12 + half, T12 + HOUR, 30, RowSource::Raw, 10},
       {T12 + HOUR, T12 + 2 * HOUR, T12 + HOUR, T12 + 2 * HOUR, 61, RowSource::Mixed, mixed},
       {T12 + 2 * HOUR, T12 + 2 * HOUR + half, T12 + 2 * HOUR, T12 + 2 * HOUR + 10 * MINUTE, 9,
        RowSource::Raw, 20}},
      series_of(frame(T12, T12 + 2 * HOUR + 10 * MINUTE, half), seam_history()));
}

// A day's bucket of hourly rows and raw minutes, the account absent from some server samples:
// its average counts them as 0, its band reaches 0, its limit is the largest and its faults sum.
TEST(DisplaySeries, ABucketMixingHourlyAndRawDataAveragesThemByTheirSamples) {
  std::vector<HistorySample> rows;
  add_both(rows, T12 + HOUR, 3000, true, 60);
  add_both(rows, T12 + 2 * HOUR, 9000, true, 30);  // the account in 30 of the hour's samples
  rows[2].weight = 60;                             // the server's row of that hour: 60
  for (std::int64_t m = 1; m <= 10; ++m) {
    rows.push_back(sample(T12 + 2 * HOUR + m * MINUTE, 0, 0));
    if (m <= 5) rows.push_back(sample(T12 + 2 * HOUR + m * MINUTE, ID, 500));
  }
  const std::deque<DetailRow> series = series_of(frame(T12, T12 + 86400, 86400), rows);
  ASSERT_EQ(1u, series.size());
  const DetailRow& row = series[0];
  EXPECT_EQ(RowSource::Mixed, row.source);
  EXPECT_EQ(130, row.samples);  // 60 + 60 + 10 server samples
  const double weighted = 3000.0 * 60 + 9000.0 * 30 + 500.0 * 5;
  EXPECT_DOUBLE_EQ(std::round(weighted / 130 / 100 * 1000) / 1000, row.cells[0].usage);
  EXPECT_DOUBLE_EQ(0, row.cells[0].low);
  EXPECT_DOUBLE_EQ(90, row.cells[0].high);
  // The peak is the highest of its rows: the hour of 9000 (90%, that hour's mean), above the
  // minutes' 5%.
  EXPECT_DOUBLE_EQ(90, row.cells[0].peak);
  EXPECT_EQ(1, row.cells[0].faults);
  EXPECT_DOUBLE_EQ(100, row.cells[0].limit);
  EXPECT_EQ(T12, row.span_from);  // the window's start: the first hour begins at 12:00
}

// An hourly row at 14:30 stands for 13:30-14:30: at an hour it goes wholly to the bucket that
// holds most of it (14:00), which spans the whole hour; the bucket before gives its part way.
TEST(DisplaySeries, AnHourThatStraddlesABucketEdgeGoesWholeToOneRow) {
  std::vector<HistorySample> rows;
  add_both(rows, T12 + HOUR + 10 * MINUTE, 1000);                // 13:10
  add_both(rows, T12 + 2 * HOUR + 30 * MINUTE, 5000, true, 60);  // 13:30-14:30
  add_both(rows, T12 + 2 * HOUR + 40 * MINUTE, 3000);            // 14:40
  const double mixed = std::round((5000.0 * 60 + 3000) / 61 / 100 * 1000) / 1000;
  expect_rows(
      {{T12 + HOUR, T12 + 2 * HOUR, T12 + HOUR, T12 + HOUR + 30 * MINUTE, 1, RowSource::Raw, 10},
       {T12 + 2 * HOUR, T12 + 3 * HOUR, T12 + HOUR + 30 * MINUTE, T12 + 3 * HOUR, 61,
        RowSource::Mixed, mixed}},
      series_of(frame(T12, T12 + 4 * HOUR, HOUR), rows));
}

kapstats_db::RgdRow reguard(std::int64_t ts, double cpu, std::int64_t cpu_limit) {
  kapstats_db::RgdRow row;
  row.ts = ts;
  row.uid = ID;
  row.sum_cpu = cpu;
  row.sum_read = 0.5;
  row.limit_cpu_on_period_end = cpu_limit;
  return row;
}

// Reguard samples off a bucket's start belong to the bucket they fall in (their mean, the latest
// limits); a bucket of reguard samples alone is a row without KAP values; a bucket without a
// reguard sample has no MySQL values. Never more rows than buckets.
TEST(DisplaySeries, ReguardSamplesFoldIntoTheBucketTheirTimeFallsIn) {
  std::vector<HistorySample> rows;
  add_both(rows, T12, 1000);
  add_both(rows, T12 + MINUTE, 3000);
  add_both(rows, T12 + 10 * MINUTE, 2000);
  const std::deque<kapstats_db::RgdRow> samples = {
      reguard(T12 + 30, 3, 100), reguard(T12 + 150, 12, 150),  // in 12:00-12:05
      reguard(T12 + 6 * MINUTE, 9, 150)};                      // in 12:05-12:10, no KAP sample
  const std::deque<DetailRow> series =
      series_of(frame(T12, T12 + HOUR, 5 * MINUTE, true), rows, samples);
  ASSERT_EQ(3u, series.size());
  EXPECT_EQ(T12, series[0].from);
  EXPECT_TRUE(series[0].kap);
  EXPECT_DOUBLE_EQ(20, series[0].cells[0].usage);
  ASSERT_TRUE(series[0].mysql);
  EXPECT_DOUBLE_EQ(7.5, series[0].mysql->cpu);  // (3 + 12) / 2
  EXPECT_EQ(150, series[0].mysql->cpu_limit);   // the latest
  EXPECT_EQ(524288, series[0].mysql->io);       // 0.5 MiB each
  EXPECT_EQ(T12 + 5 * MINUTE, series[1].from);
  EXPECT_FALSE(series[1].kap);
  EXPECT_TRUE(series[1].cells.empty());
  ASSERT_TRUE(series[1].mysql);
  EXPECT_DOUBLE_EQ(9, series[1].mysql->cpu);
  EXPECT_EQ(T12 + 10 * MINUTE, series[2].from);
  EXPECT_TRUE(series[2].kap);
  EXPECT_FALSE(series[2].mysql);
  // Without the reguard values asked for, reguard samples make no row.
  EXPECT_EQ(2u, series_of(frame(T12, T12 + HOUR, 5 * MINUTE, false), rows, samples).size());
}

// A bucket without server-wide rows counts the account's own samples.
TEST(DisplaySeries, ABucketWithoutServerRowsCountsTheAccountsSamples) {
  std::vector<HistorySample> rows = {sample(T12, ID, 1000), sample(T12 + MINUTE, ID, 3000)};
  const std::deque<DetailRow> series = series_of(frame(T12, T12 + HOUR, 5 * MINUTE), rows);
  ASSERT_EQ(1u, series.size());
  EXPECT_EQ(2, series[0].samples);
  EXPECT_DOUBLE_EQ(20, series[0].cells[0].usage);
}

// Rows come in time order, their spans never overlap and lie within the window.
TEST(DisplaySeries, SpansAreInTimeOrderAndNeverOverlap) {
  for (std::int64_t unit : {60, 300, 1800, 3600, 5400, 7200, 86400}) {
    SCOPED_TRACE(unit);
    const ReportFrame report = frame(T12 + 7 * MINUTE, T12 + 2 * HOUR + 10 * MINUTE, unit);
    const std::deque<DetailRow> series = series_of(report, seam_history());
    ASSERT_FALSE(series.empty());
    for (std::size_t i = 0; i < series.size(); ++i) {
      EXPECT_LE(report.from, series[i].span_from);
      EXPECT_LE(series[i].span_from, series[i].span_to);
      EXPECT_LE(series[i].span_to, report.to);
      if (i > 0) {
        EXPECT_LE(series[i - 1].span_to, series[i].span_from);
        EXPECT_LT(series[i - 1].from, series[i].from);
      }
    }
  }
}

// Damaged hourly rows: a weight beyond 64 bits saturates the count (never negative), a
// server-wide row without weight never makes the account's average larger than its values, and a
// NULL limit is left out of the largest as the statements leave it.
TEST(DisplaySeries, DamagedHourlyRowsGiveTrueCountsAveragesAndLimits) {
  const ReportFrame report = frame(T12, T12 + 3 * HOUR, HOUR);
  struct Case {
    const char* name;
    double server_weight;
    double account_weight;
    std::int64_t samples;
    double cpu;
  };
  const Case cases[] = {
      {"a weight near 2^63", 9223372036854775807.0, 9223372036854775807.0, INT64_MAX, 10},
      {"a weight of 1e300", 1e300, 1e300, INT64_MAX, 10},
      // The server-wide row's NULL (or 0) weight reads 1: the account's own 60 samples count.
      {"a server-wide row without weight", 1, 60, 60, 10},
      {"a server-wide row of fewer samples", 30, 60, 60, 10},
      {"a consistent hour", 60, 60, 60, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<HistorySample> rows = {sample(T12 + HOUR, 0, 0, true, c.server_weight),
                                             sample(T12 + HOUR, ID, 1000, true, c.account_weight)};
    const std::deque<DetailRow> series = series_of(report, rows);
    ASSERT_EQ(1u, series.size());
    EXPECT_EQ(c.samples, series[0].samples);
    EXPECT_DOUBLE_EQ(c.cpu, series[0].cells[0].usage);
  }
  std::vector<HistorySample> limits;
  add_both(limits, T12, 1000);
  add_both(limits, T12 + MINUTE, 1000);
  limits[1].values[static_cast<std::size_t>(Resource::Cpu)].limit = 0;
  limits[1].values[static_cast<std::size_t>(Resource::Cpu)].has_limit = false;
  const std::deque<DetailRow> limited = series_of(report, limits);
  ASSERT_EQ(1u, limited.size());
  EXPECT_DOUBLE_EQ(100, limited[0].cells[0].limit);  // 10000 of the other sample, not 0
}

// Hourly rows off the hour (written at :10): each row's span is its hour, at buckets of an hour
// and of two; two hourly rows less than an hour apart overlap, and the later row begins where
// the earlier's hour ends.
TEST(DisplaySeries, AnHourOffTheHourIsKeptWhole) {
  const std::int64_t ten = 10 * MINUTE;
  std::vector<HistorySample> rows;
  add_both(rows, T12 + HOUR + ten, 1000, true, 60);
  add_both(rows, T12 + 2 * HOUR + ten, 3000, true, 60);
  expect_rows({{T12, T12 + HOUR, T12 + ten, T12 + HOUR + ten, 60, RowSource::Hourly, 10},
               {T12 + HOUR, T12 + 2 * HOUR, T12 + HOUR + ten, T12 + 2 * HOUR + ten, 60,
                RowSource::Hourly, 30}},
              series_of(frame(T12, T12 + 4 * HOUR, HOUR), rows));
  // At two hours both fall into one bucket (their middles 12:40 and 13:40), which stands for
  // their two hours.
  expect_rows({{T12, T12 + 2 * HOUR, T12 + ten, T12 + 2 * HOUR + ten, 120, RowSource::Hourly, 20}},
              series_of(frame(T12, T12 + 4 * HOUR, 2 * HOUR), rows));
  std::vector<HistorySample> close_together;
  add_both(close_together, T12 + HOUR + ten, 1000, true, 60);
  add_both(close_together, T12 + HOUR + 40 * MINUTE, 3000, true, 60);
  expect_rows({{T12, T12 + HOUR, T12 + ten, T12 + HOUR + ten, 60, RowSource::Hourly, 10},
               {T12 + HOUR, T12 + 2 * HOUR, T12 + HOUR + ten, T12 + HOUR + 40 * MINUTE, 60,
                RowSource::Hourly, 30}},
              series_of(frame(T12, T12 + 4 * HOUR, HOUR), close_together));
}

}  // namespace
}  // namespace kapstats_people

namespace kapstats_people {
namespace {

// In days, the rows are local days from local midnight: over a change of offset a day is 23 or
// 25 hours long, and its row's span says so; an hourly row goes to the local day that holds the
// middle of its hour.
TEST(DisplaySeries, DaysAreLocalDaysThatAChangeOfOffsetLengthens) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved != nullptr ? saved : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  struct DayCase {
    const char* name;
    std::int64_t from;  // local midnight of the first day
    std::int64_t seam;  // local midnight of the second
    std::int64_t to;    // local midnight after the second
  };
  const DayCase cases[] = {
      // 2024-03-30 00:00 CET, 2024-03-31 00:00 CET, 2024-04-01 00:00 CEST: 24 and 23 hours.
      {"spring", 1711753200, 1711839600, 1711922400},
      // 2024-10-26 00:00 CEST, 2024-10-27 00:00 CEST, 2024-10-28 00:00 CET: 24 and 25 hours.
      {"autumn", 1729893600, 1729980000, 1730070000},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HistorySample> rows;
    // A raw sample at every hour of both days; the last hour of the second as an hourly row.
    for (std::int64_t t = c.from; t < c.to - HOUR; t += HOUR) add_both(rows, t, 1000);
    add_both(rows, c.to, 3000, true, 60);
    const std::deque<DetailRow> series = series_of(frame(c.from, c.to, 86400), rows);
    ASSERT_EQ(2u, series.size());
    EXPECT_EQ(c.from, series[0].from);
    EXPECT_EQ(c.seam, series[0].to);
    EXPECT_EQ((c.seam - c.from) / HOUR, series[0].samples);
    EXPECT_EQ(c.seam, series[1].from);
    EXPECT_EQ(c.to, series[1].to);
    EXPECT_EQ(c.to, series[1].span_to);
    // The second day's hours, its last one the hourly row's 60 samples.
    EXPECT_EQ((c.to - c.seam) / HOUR - 1 + 60, series[1].samples);
    EXPECT_DOUBLE_EQ(30, series[1].cells[0].peak);
  }
  if (saved != nullptr) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace kapstats_people
