#include "kapstats_cli/periods.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace kapstats_cli {
namespace {

using kapstats_db::OrderColumn;
using kapstats_db::OrderMeasure;
using kapstats_db::PeriodRow;
using kapstats_db::Resource;

// Runs `body` with TZ set to `zone`, then puts the zone back.
template <typename Body>
void in_zone(const char* zone, Body body) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved != nullptr ? saved : "";
  ::setenv("TZ", zone, 1);
  ::tzset();
  body();
  if (saved != nullptr) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Over a day, local days from local midnight (23 hours over the spring change, 25 over the
// autumn one); a day or less, local hours, in a half-hour zone from its half hours, summed from
// quarters.
TEST(ReportPeriods, LocalDaysAndLocalHours) {
  in_zone("Europe/Berlin", [] {
    // 2024-03-30 00:00 CET to 2024-04-01 00:00 CEST.
    const std::vector<Period> spring = report_periods(1711753200, 1711922400);
    EXPECT_EQ((std::vector<Period>{{1711753200, 1711839600}, {1711839600, 1711922400}}), spring);
    // 2024-10-27 00:00 CEST to 2024-10-28 00:00 CET is one day of 25 hours; a window of it and
    // an hour more is two periods, the second clipped to the window.
    const std::vector<Period> autumn = report_periods(1729980000, 1730073600);
    EXPECT_EQ((std::vector<Period>{{1729980000, 1730070000}, {1730070000, 1730073600}}), autumn);
    EXPECT_EQ(3600, period_stretch(1729980000, 1730073600));
  });
  in_zone("Asia/Kolkata", [] {
    // 12:00 to 14:00 UTC is 17:30 to 19:30 local: the local hours 17-18 (from 17:30), 18-19 and
    // 19-20 (to 19:30).
    EXPECT_EQ((std::vector<Period>{
                  {1714564800, 1714566600}, {1714566600, 1714570200}, {1714570200, 1714572000}}),
              report_periods(1714564800, 1714572000));
    EXPECT_EQ(900, period_stretch(1714564800, 1714572000));
  });
  EXPECT_TRUE(report_periods(0, 401 * 86400 + 1).empty());  // past the most periods
}

// A period's value is summed as the summary sums its window: an average over the server's
// samples of the period, faults counted, the peak the largest; a period without a row of the
// account has none; the periods add up to the window.
TEST(ValuesPerPeriod, SummedAsTheWindowIs) {
  const std::vector<Period> periods = {{0, 3600}, {3600, 7200}, {7200, 10800}};
  // CPU is stored in hundredths of a percent: 1000 is 10%.
  const std::vector<PeriodRow> rows = {
      {0, 0, 0, 60, 0, 0},
      {0, 3600, 0, 60, 0, 0},
      {0, 7200, 0, 60, 0, 0},
      {7, 0, 1000.0 * 30, 30, 2, 1000},     // 30 of the hour's 60 samples at 10%
      {7, 1800, 3000.0 * 10, 10, 1, 3000},  // a quarter later in the same hour, 30%
      {7, 3600, 2000.0 * 60, 60, 0, 2000},
  };
  const auto values = [&](OrderColumn column) {
    return values_per_period(rows, periods, column).at(7);
  };
  const std::vector<std::optional<double>> average =
      values({Resource::Cpu, OrderMeasure::Average, false});
  EXPECT_DOUBLE_EQ(10.0, *average[0]);  // (30000 + 30000) / 60 samples = 1000
  EXPECT_DOUBLE_EQ(20.0, *average[1]);
  EXPECT_FALSE(average[2]);
  // By their samples the periods give the window's average: (10 x 60 + 20 x 60) / 180 over the
  // server's three hours (the third without the account counting 0).
  EXPECT_NEAR((1000.0 * 30 + 3000.0 * 10 + 2000.0 * 60) / 180 / 100,
              (*average[0] * 60 + *average[1] * 60) / 180, 1e-9);
  const std::vector<std::optional<double>> faults =
      values({Resource::Cpu, OrderMeasure::Faults, false});
  EXPECT_EQ(3, *faults[0]);
  EXPECT_EQ(0, *faults[1]);
  const std::vector<std::optional<double>> peak =
      values({Resource::Cpu, OrderMeasure::Peak, false});
  EXPECT_DOUBLE_EQ(30.0, *peak[0]);
  EXPECT_DOUBLE_EQ(20.0, *peak[1]);
  // A window that begins inside a stretch: the stretch, its start rounded down before the window,
  // belongs to the first period.
  const std::vector<Period> late = {{1800, 3600}, {3600, 7200}};
  const std::vector<std::optional<double>> clipped =
      values_per_period(rows, late, {Resource::Cpu, OrderMeasure::Faults, false}).at(7);
  EXPECT_EQ(3, *clipped[0]);
}

}  // namespace
}  // namespace kapstats_cli
