// OpenMetrics, from reports made by hand: base units, escaped labels, exact ratios, a detail
// series stamped at the end of each row.
#include "kapstats_people/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace kapstats_people {
namespace {

using kapstats_db::Resource;

// The first families are compared whole, which fixes their order, metadata and line ends; the
// later ones are looked up by single lines or short blocks.
TEST_F(Render, OpenMetricsSummaryInBaseUnitsWithEscapedLabels) {
  HeldReport report = summary();
  // Expected back as a doubled backslash, an escaped quote, a backslash with the letter n, and
  // U+FFFD (bytes ef bf bd) for the stray byte. The same account's domain shows the other side:
  // its carriage return, tab and 0x01 come through raw, since they are not among the characters a
  // label escapes.
  report.users[1].name = "b\\o\"b\n\xff";  // backslash, quote, line feed, a byte that is not UTF-8
  // Changes the average alone: the peak set by the fixture stays 37.5, so the two families must
  // differ, 0.2017 against 0.375.
  report.users[0].cells[0].usage = 20.17;
  const std::string text = render_openmetrics(report);
  // The window's length is 1714575600 - 1714564800 = 10800 seconds. The text is cut where the CPU
  // peak family starts; if that family were absent, find would give npos, the whole text would be
  // compared and the check would fail.
  EXPECT_EQ(
      "# TYPE orvane_statistics_window_start_seconds gauge\n"
      "# UNIT orvane_statistics_window_start_seconds seconds\n"
      "# HELP orvane_statistics_window_start_seconds Start of the report's window, Unix time\n"
      "orvane_statistics_window_start_seconds 1714564800\n"
      "# TYPE orvane_statistics_window_end_seconds gauge\n"
      "# UNIT orvane_statistics_window_end_seconds seconds\n"
      "# HELP orvane_statistics_window_end_seconds End of the report's window, Unix time\n"
      "orvane_statistics_window_end_seconds 1714575600\n"
      "# TYPE orvane_statistics_window_seconds gauge\n"
      "# UNIT orvane_statistics_window_seconds seconds\n"
      "# HELP orvane_statistics_window_seconds Length of the report's window\n"
      "orvane_statistics_window_seconds 10800\n"
      "# TYPE orvane_statistics_account_info gauge\n"
      "# HELP orvane_statistics_account_info An account of the report, with its user name, "
      "domain and reseller (1)\n"
      "orvane_statistics_account_info{id=\"1001\",user=\"alice\",domain=\"alice.example\"} 1\n"
      "orvane_statistics_account_info{id=\"1002\",user=\"b\\\\o\\\"b\\n\xef\xbf\xbd\","
      "domain=\"a,\\\"b\\\"\r\\nc\td<&>\x01.example\"} 1\n"
      "# TYPE orvane_statistics_reseller_info gauge\n"
      "# HELP orvane_statistics_reseller_info A reseller's own KAP, with the reseller's user "
      "name (1)\n"
      "orvane_statistics_reseller_info{id=\"1000001001\",user=\"alice\"} 1\n"
      "# TYPE orvane_statistics_cpu_ratio gauge\n"
      "# UNIT orvane_statistics_cpu_ratio ratio\n"
      "# HELP orvane_statistics_cpu_ratio Average CPU, as a ratio of one core (1 is a full "
      "core), over the report's window\n"
      "orvane_statistics_cpu_ratio{id=\"1001\"} 0.2017\n"
      "orvane_statistics_cpu_ratio{id=\"1002\"} 0\n"
      "orvane_statistics_cpu_ratio{id=\"1000001001\"} 0.25\n",
      text.substr(0, text.find("# TYPE orvane_statistics_cpu_peak_ratio")));
  // Adjacent literals join into one entry and only a comma ends it, so the first entry is a single
  // block that also requires the limit family to follow the peak family directly. Percentages are
  // divided by 100 here too: the MySQL CPU of 1.5 becomes 0.015 and its limit of 150 becomes 1.5,
  // while byte values stay as they are.
  for (const char* line :
       {// The peak beside its average, in the same unit, saying what it is.
        "# TYPE orvane_statistics_cpu_peak_ratio gauge\n"
        "# UNIT orvane_statistics_cpu_peak_ratio ratio\n"
        "# HELP orvane_statistics_cpu_peak_ratio Highest CPU of the rows the average stands for "
        "(a raw sample, or an hour's mean where hourly rows are read), as a ratio of one core (1 "
        "is a full core), over the report's window\n"
        "orvane_statistics_cpu_peak_ratio{id=\"1001\"} 0.375\n"
        "orvane_statistics_cpu_peak_ratio{id=\"1002\"} 0\n"
        "orvane_statistics_cpu_peak_ratio{id=\"1000001001\"} 0.5\n"
        "# TYPE orvane_statistics_cpu_limit_ratio gauge\n",
        "orvane_statistics_physical_memory_peak_bytes{id=\"1001\"} 1879048192\n",
        "orvane_statistics_cpu_limit_ratio{id=\"1001\"} 1\n",
        "# UNIT orvane_statistics_physical_memory_bytes bytes\n",
        "orvane_statistics_physical_memory_bytes{id=\"1001\"} 1610612736\n",
        "orvane_statistics_physical_memory_limit_bytes{id=\"1001\"} 2147483648\n",
        "# TYPE orvane_statistics_window_faults gauge\n",
        "orvane_statistics_window_faults{id=\"1000001001\",resource=\"pmem\"} 2\n",
        "# UNIT orvane_statistics_mysql_cpu_ratio ratio\n",
        "orvane_statistics_mysql_cpu_ratio{id=\"1001\"} 0.015\n",
        "orvane_statistics_mysql_cpu_limit_ratio{id=\"1001\"} 1.5\n",
        "# UNIT orvane_statistics_mysql_io_bytes bytes\n",
        "# HELP orvane_statistics_physical_memory_limit_bytes Limit of PMEM in force (the "
        "largest), in bytes, over the report's window\n",
        "orvane_statistics_mysql_io_limit_bytes{id=\"1001\"} 2097152\n",
        // Reguard's values say what they are: a mean of samples, the latest sample's limit.
        "# HELP orvane_statistics_mysql_cpu_ratio Mean MYSQL-CPU of the account's reguard "
        "samples in the report's window, as a ratio of one core (1 is a full core)\n",
        "# HELP orvane_statistics_mysql_io_limit_bytes Limit of MYSQL-IO at the latest of the "
        "account's reguard samples in the report's window, in bytes\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << text;
  }
  // Resellers have no reguard values; no label says "N/A"; the text ends with the end marker.
  EXPECT_EQ(std::string::npos, text.find("mysql_cpu_ratio{id=\"1000001001\""));
  EXPECT_EQ(std::string::npos, text.find("N/A"));
  // The last six characters are the marker and its line feed, so nothing may follow it.
  EXPECT_EQ("# EOF\n", text.substr(text.size() - 6));
}

// A percentage of a core becomes a ratio by moving the decimal point of the value the document
// writes, never by a division that leaves binary noise.
TEST_F(Render, OpenMetricsRatiosHaveNoBinaryNoise) {
  struct Case {
    double percent;
    const char* ratio;
  };
  // The cases cover zeros put in front (0.1 to 0.001), trailing zeros dropped (100.0 to 1), a
  // value that stays in exponent form (1e-7 to 1e-09) and a ratio above one (12345.6 to 123.456).
  const Case cases[] = {{20.17, "0.2017"}, {0.1, "0.001"},       {100.0, "1"},
                        {1e-7, "1e-09"},   {12345.6, "123.456"}, {0.3, "0.003"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    HeldReport report = summary();
    report.users.resize(1);
    report.resellers.clear();
    report.users[0].cells[0].usage = c.percent;
    const std::string text = render_openmetrics(report);
    // The line feed closes the match: a value with further digits after the expected ones, such as
    // 0.20170000000000002, would not be found.
    EXPECT_NE(std::string::npos,
              text.find("orvane_statistics_cpu_ratio{id=\"1001\"} " + std::string(c.ratio) + "\n"))
        << text;
  }
}

// A row's stamp is the end of its span, not its start: the row from 1714564800 to 1714565100
// carries 1714565100.
TEST_F(Render, OpenMetricsDetailStampsEachRowAtTheEndOfItsSpan) {
  HeldReport report = detail();
  report.name = "alice";
  // The fixture puts the later row first. Timestamps within a series must rise, and the fault
  // totals add up row by row, so the order matters to both.
  std::swap(report.rows[0], report.rows[1]);  // in time order, as the series has them
  // After the swap this is the earlier row, so its 2 vmem faults must carry over into the later
  // row's total.
  report.rows[0].cells[1].faults = 2;
  const std::string text = render_openmetrics(report);
  // 50.25% and 200.0% of a core, one line per row; searching for both lines as one string also
  // requires them to be adjacent and in time order.
  const std::string cpu =
      "orvane_statistics_cpu_ratio{id=\"1001\"} 0.5025 1714565100\n"
      "orvane_statistics_cpu_ratio{id=\"1001\"} 2 1714565400\n";
  // Each sample is a running total, not the row's own count: cpu goes 0, then 0 + 4 = 4, and vmem
  // goes 2, then 2 + 0 = 2. All samples of one resource come before the next resource's, and the
  // end marker in the string makes this the last family.
  const std::string faults =
      "# TYPE orvane_statistics_faults counter\n"
      "# HELP orvane_statistics_faults Limit hits counted from the start of the report's window, "
      "by resource\n"
      "orvane_statistics_faults_total{id=\"1001\",resource=\"cpu\"} 0 1714565100\n"
      "orvane_statistics_faults_total{id=\"1001\",resource=\"cpu\"} 4 1714565400\n"
      "orvane_statistics_faults_total{id=\"1001\",resource=\"vmem\"} 2 1714565100\n"
      "orvane_statistics_faults_total{id=\"1001\",resource=\"vmem\"} 2 1714565400\n"
      "# EOF\n";
  EXPECT_NE(std::string::npos, text.find(cpu)) << text;
  EXPECT_NE(std::string::npos, text.find(faults)) << text;
  // The limit of 1 TiB is written out in full digits, without an exponent.
  EXPECT_NE(std::string::npos,
            text.find("orvane_statistics_virtual_memory_limit_bytes{id=\"1001\"} "
                      "1099511627776 1714565400\n"));
  // The report was given a name but no domain, so the info line carries only the id and user
  // labels.
  EXPECT_NE(std::string::npos,
            text.find("orvane_statistics_account_info{id=\"1001\",user=\"alice\"} 1 1714565100\n"));
  // One sample, as bucket_row sets it.
  EXPECT_NE(std::string::npos,
            text.find("orvane_statistics_row_samples{id=\"1001\"} 1 1714565100\n"));
  // The rows keep their default source, which is raw, hence 0.
  EXPECT_NE(std::string::npos,
            text.find("orvane_statistics_row_from_hourly_rows{id=\"1001\"} 0 1714565100\n"));
}

}  // namespace
}  // namespace kapstats_people
