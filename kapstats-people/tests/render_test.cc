// The formats for people, each from a report made by hand: whole outputs compared, and what a
// reader of each format relies on (quoting, units, widths, well-formed XML).
#include "kapstats_people/render.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <set>
#include <sstream>

#include "held_report.h"
#include "kapstats_core/child_process.h"

namespace kapstats_people {
namespace {

using kapstats_db::Resource;

HeldReport summary() {
  HeldReport report;
  report.columns = {{"cpu", Resource::Cpu}, {"pmem", Resource::PMem}};
  report.with_mysql = true;
  report.from = 1714564800;  // 2024-05-01 12:00 to 15:00 UTC
  report.to = 1714575600;
  AccountRecord plain{1001,
                      false,
                      "alice",
                      "alice.example",
                      "N/A",
                      {{12.5, 100.0, 3}, {1610612736.0, 2147483648.0, 0}},
                      MysqlCells{1.5, 1835008, 150, 2097152},
                      12.5};
  // Every character CSV, TSV and XML must take care of.
  AccountRecord awkward{1002,         false,
                        "bob",        "a,\"b\"\r\nc\td<&>\x01.example",
                        "N/A",        {{0.0, 0.0, 0}, {512.0, 1023.5, 0}},
                        MysqlCells{}, 0.0};
  report.users = {plain, awkward};
  report.resellers = {
      ResellerRecord{1000001001, "alice", {{25.0, 400.0, 1}, {10240.0, 1073741824.0, 2}}, 25.0}};
  return report;
}

HeldReport detail() {
  HeldReport report;
  report.detail = true;
  report.id = 1001;
  report.columns = {{"cpu", Resource::Cpu}, {"vmem", Resource::VMem}};
  report.from = 1714564800;
  report.to = 1714565700;
  report.time_unit = 300;
  for (std::int64_t from : {std::int64_t{1714565100}, std::int64_t{1714564800}}) {
    const bool first = from == 1714564800;
    report.rows.push_back(bucket_row(
        from, from + 300,
        {{first ? 50.25 : 200.0, 200.0, first ? 0 : 4}, {1048575.0, 1099511627776.0, 0}}));
  }
  return report;
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(Render, CsvQuotesWhatItMustAndEndsLinesInCrLf) {
  EXPECT_EQ(
      "record,id,name,domain,reseller,cpu,cpu_limit,cpu_faults,pmem,pmem_limit,pmem_faults,"
      "mysql_cpu,mysql_cpu_limit,mysql_io,mysql_io_limit\r\n"
      "account,1001,alice,alice.example,N/A,12.5,100.0,3,1610612736.0,2147483648.0,0,1.5,150,"
      "1835008,2097152\r\n"
      "account,1002,bob,\"a,\"\"b\"\"\r\nc\td<&>\\x01.example\",N/A,0.0,0.0,0,512.0,1023.5,0,0.0,"
      "0,0,0\r\n"
      "reseller,1000001001,alice,,,25.0,400.0,1,10240.0,1073741824.0,2,,,,\r\n",
      render_delimited(summary(), ','));
}

TEST_F(Render, TsvTurnsTabsAndLineBreaksInsideFieldsIntoBlanks) {
  const std::string text = render_delimited(summary(), '\t');
  EXPECT_NE(std::string::npos, text.find("account\t1002\tbob\ta,\"b\"  c d<&>\\x01.example\tN/A\t"))
      << text;
  EXPECT_EQ(4, std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(std::string::npos, text.find('\r'));
}

// Text from the control panel never reads as a spreadsheet formula, and its control characters
// are written as escapes; numbers are never changed.
TEST_F(Render, CsvAndTsvTextCellsAreSpreadsheetSafe) {
  HeldReport report = summary();
  report.users.resize(1);
  report.users[0].name = "=HYPERLINK(\"http://x\")";
  report.users[0].domain = "+cmd|' /C calc'!A0";
  report.users[0].reseller = "@SUM(1)\x1b[31m\x00x";
  report.users[0].reseller.push_back('\0');
  report.resellers[0].name = "-2+3";
  const std::string csv = render_delimited(report, ',');
  EXPECT_NE(std::string::npos,
            csv.find("account,1001,\"'=HYPERLINK(\"\"http://x\"\")\",\"'+cmd|' /C calc'!A0\","
                     "\"'@SUM(1)\\x1b[31m\\x00\",12.5,"))
      << csv;
  EXPECT_NE(std::string::npos, csv.find("reseller,1000001001,\"'-2+3\",,,25.0,")) << csv;
  const std::string tsv = render_delimited(report, '\t');
  EXPECT_NE(std::string::npos, tsv.find("account\t1001\t'=HYPERLINK(\"http://x\")\t'+cmd")) << tsv;
  EXPECT_EQ(std::string::npos, tsv.find('\x1b'));
  EXPECT_EQ(std::string::npos, tsv.find('\0'));
}

TEST_F(Render, DetailCsvHasBothTimeFormsAndWhatEachRowStandsFor) {
  HeldReport report = detail();
  report.rows[0].samples = 60;
  report.rows[0].source = RowSource::Mixed;
  EXPECT_EQ(
      "from,to,from_local,to_local,span_from,span_to,samples,source,cpu,cpu_limit,cpu_faults,"
      "vmem,vmem_limit,vmem_faults\r\n"
      "1714565100,1714565400,2024-05-01T12:05:00+00:00,2024-05-01T12:10:00+00:00,1714565100,"
      "1714565400,60,mixed,200.0,200.0,4,1048575.0,1099511627776.0,0\r\n"
      "1714564800,1714565100,2024-05-01T12:00:00+00:00,2024-05-01T12:05:00+00:00,1714564800,"
      "1714565100,1,raw,50.25,200.0,0,1048575.0,1099511627776.0,0\r\n",
      render_delimited(report, ','));
}

// A row of reguard samples alone has no KAP value, and a row without reguard samples no MySQL
// value: empty fields in CSV, "-" in a table, never 0.
TEST_F(Render, AValueARowDoesNotHaveIsEmptyNeverZero) {
  HeldReport report = detail();
  report.columns = {{"cpu", Resource::Cpu}};
  report.with_mysql = true;
  report.rows = {bucket_row(1714564800, 1714565100, {{50.25, 200.0, 0}}),
                 bucket_row(1714565100, 1714565400, {}, MysqlCells{1.5, 1048576, 150, 2097152})};
  report.rows[1].kap = false;
  const std::string csv = render_delimited(report, ',');
  EXPECT_NE(std::string::npos, csv.find(",1714564800,1714565100,1,raw,50.25,200.0,0,,,,\r\n"))
      << csv;
  EXPECT_NE(std::string::npos, csv.find(",1714565100,1714565400,,,,,,1.5,150,1048576,2097152\r\n"))
      << csv;
  const std::string table = render_table(report, std::nullopt).value_or("");
  EXPECT_NE(std::string::npos, table.find(" 50.2%  200.0%       0         -             -"))
      << table;
  EXPECT_NE(std::string::npos,
            table.find("     -       -       -      1.5%        150.0%    1 MiB        2 MiB"))
      << table;
}

TEST_F(Render, OpenMetricsSummaryInBaseUnitsWithEscapedLabels) {
  HeldReport report = summary();
  report.users[1].name = "b\\o\"b\n\xff";  // backslash, quote, line feed, a byte that is not UTF-8
  report.users[0].cells[0].usage = 20.17;
  const std::string text = render_openmetrics(report);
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
      text.substr(0, text.find("# TYPE orvane_statistics_cpu_limit_ratio")));
  for (const char* line :
       {"orvane_statistics_cpu_limit_ratio{id=\"1001\"} 1\n",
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
  EXPECT_EQ("# EOF\n", text.substr(text.size() - 6));
}

// A percentage of a core becomes a ratio by moving the decimal point of the value the document
// writes, never by a division that leaves binary noise.
TEST_F(Render, OpenMetricsRatiosHaveNoBinaryNoise) {
  struct Case {
    double percent;
    const char* ratio;
  };
  const Case cases[] = {{20.17, "0.2017"}, {0.1, "0.001"},       {100.0, "1"},
                        {1e-7, "1e-09"},   {12345.6, "123.456"}, {0.3, "0.003"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    HeldReport report = summary();
    report.users.resize(1);
    report.resellers.clear();
    report.users[0].cells[0].usage = c.percent;
    const std::string text = render_openmetrics(report);
    EXPECT_NE(std::string::npos,
              text.find("orvane_statistics_cpu_ratio{id=\"1001\"} " + std::string(c.ratio) + "\n"))
        << text;
  }
}

TEST_F(Render, OpenMetricsDetailStampsEachRowAtTheEndOfItsSpan) {
  HeldReport report = detail();
  report.name = "alice";
  std::swap(report.rows[0], report.rows[1]);  // in time order, as the series has them
  report.rows[0].cells[1].faults = 2;
  const std::string text = render_openmetrics(report);
  const std::string cpu =
      "orvane_statistics_cpu_ratio{id=\"1001\"} 0.5025 1714565100\n"
      "orvane_statistics_cpu_ratio{id=\"1001\"} 2 1714565400\n";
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
  EXPECT_NE(std::string::npos,
            text.find("orvane_statistics_virtual_memory_limit_bytes{id=\"1001\"} "
                      "1099511627776 1714565400\n"));
  EXPECT_NE(std::string::npos,
            text.find("orvane_statistics_account_info{id=\"1001\",user=\"alice\"} 1 1714565100\n"));
  EXPECT_NE(std::string::npos,
            text.find("orvane_statistics_row_samples{id=\"1001\"} 1 1714565100\n"));
  EXPECT_NE(std::string::npos,
            text.find("orvane_statistics_row_from_hourly_rows{id=\"1001\"} 0 1714565100\n"));
}

// A row of one hourly row below an hour reads as that hour in every format for people: FROM and
// TO its span, a step over the hour in the chart; the title says which part of the window is
// hourly; the spans of the first and last rows are clipped to the window.
TEST_F(Render, AnHourlyRowReadsAsItsHour) {
  HeldReport report;
  report.detail = true;
  report.id = 1001;
  report.columns = {{"cpu", Resource::Cpu}};
  report.from = 1714564980;  // 12:03 to 15:02 UTC
  report.to = 1714575720;
  report.time_unit = 300;
  report.hourly = std::make_pair(std::int64_t{1714568400} - 3599, std::int64_t{1714568400});
  report.rows = {bucket_row(1714564800, 1714565100, {{10, 100, 0}}),   // 12:00
                 bucket_row(1714564800, 1714568400, {{20, 100, 0}}),   // the hour ending 13:00
                 bucket_row(1714575600, 1714575900, {{30, 100, 0}})};  // 15:00
  report.rows[0].span_from = report.from;
  report.rows[1].span_from = report.rows[0].span_to;
  report.rows[1].source = RowSource::Hourly;
  report.rows[1].samples = 60;
  report.rows[2].span_to = report.to;
  tl::expected<std::string, std::string> table = render_table(report, std::nullopt);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(
      "KAP 1001, 2024-05-01 12:03 +00:00 to 2024-05-01 15:02 +00:00, 3 rows of 5m, hourly rows "
      "from 2024-05-01 12:03 +00:00 to 2024-05-01 13:00 +00:00\n"
      "                   FROM                      TO   CPU CPU-LIM CPU-FLT\n"
      "2024-05-01 12:03 +00:00 2024-05-01 12:05 +00:00 10.0%  100.0%       0\n"
      "2024-05-01 12:05 +00:00 2024-05-01 13:00 +00:00 20.0%  100.0%       0\n"
      "2024-05-01 15:00 +00:00 2024-05-01 15:02 +00:00 30.0%  100.0%       0\n",
      *table);
  const std::string csv = render_delimited(report, ',');
  EXPECT_NE(std::string::npos, csv.find("\r\n1714564800,1714568400,2024-05-01T12:00:00+00:00,"
                                        "2024-05-01T13:00:00+00:00,1714565100,1714568400,60,"
                                        "hourly,20.0,"))
      << csv;
  // The chart: one flat step over the hour.
  const std::string chart = render_svg(report);
  const std::regex usage("class=\"usage\" points=\"([^\"]*)\"");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(chart, found, usage)) << chart;
  std::istringstream points(found[1].str());
  std::vector<std::string> pairs{std::istream_iterator<std::string>(points),
                                 std::istream_iterator<std::string>()};
  ASSERT_EQ(4u, pairs.size()) << found[1];
  EXPECT_EQ(pairs[1].substr(pairs[1].find(',')), pairs[2].substr(pairs[2].find(',')));
  EXPECT_NE(std::string::npos, chart.find("rows of 5m, hourly rows from")) << chart;
}

TEST_F(Render, DetailTableInLocalTimeWithUnits) {
  ::setenv("TZ", "America/St_Johns", 1);  // -02:30 in May
  ::tzset();
  tl::expected<std::string, std::string> table = render_table(detail(), std::nullopt);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(
      "KAP 1001, 2024-05-01 09:30 -02:30 to 2024-05-01 09:45 -02:30, 2 rows of 5m\n"
      "                   FROM                      TO    CPU CPU-LIM CPU-FLT     VMEM VMEM-LIM "
      "VMEM-FLT\n"
      "2024-05-01 09:35 -02:30 2024-05-01 09:40 -02:30 200.0%  200.0%       4 1.00 MiB 1.00 TiB "
      "       0\n"
      "2024-05-01 09:30 -02:30 2024-05-01 09:35 -02:30  50.2%  200.0%       0 1.00 MiB 1.00 TiB "
      "       0\n",
      *table);
}

TEST_F(Render, SummaryTableInIecUnitsAndAResellerBlock) {
  HeldReport report = summary();
  report.users.pop_back();  // the awkward domain has a line break
  tl::expected<std::string, std::string> table = render_table(report, std::nullopt);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(
      "Accounts, 2024-05-01 12:00 +00:00 to 2024-05-01 15:00 +00:00, 1 account\n"
      "  ID USER  DOMAIN        RESELLER   CPU CPU-LIM CPU-FLT     PMEM PMEM-LIM PMEM-FLT "
      "MYSQL-CPU MYSQL-CPU-LIM MYSQL-IO MYSQL-IO-LIM\n"
      "1001 alice alice.example N/A      12.5%  100.0%       3 1.50 GiB 2.00 GiB        0      "
      "1.5%        150.0% 1.75 MiB        2 MiB\n"
      "\n"
      "Resellers, 1 reseller\n"
      "        ID RESELLER   CPU CPU-LIM CPU-FLT     PMEM PMEM-LIM PMEM-FLT\n"
      "1000001001 alice    25.0%  400.0%       1 10.0 KiB 1.00 GiB        2\n",
      *table);
}

// Reguard's rows give I/O limits in MiB, its helper in KiB: a table prints the MySQL I/O usage
// and limit of every row in one unit, the largest in which none that is not 0 reads below 1, in
// the full layout and (its first letter once per cell) the compact one.
TEST_F(Render, MysqlIoHasOneUnitPerTable) {
  HeldReport report = summary();
  report.users[1].domain = "bob.example";
  report.users[0].mysql = MysqlCells{55.6, 38797312, 400, 157286400};  // 37 MiB of 150 MiB
  report.users[1].mysql = MysqlCells{0.0, 0, 150, 2048};               // the helper's 2 KiB
  const tl::expected<std::string, std::string> full = render_table(report, std::nullopt);
  ASSERT_TRUE(full) << full.error();
  EXPECT_NE(std::string::npos, full->find("55.6%        400.0% 37888 KiB   153600 KiB\n")) << *full;
  EXPECT_NE(std::string::npos, full->find(" 0.0%        150.0%     0 KiB        2 KiB\n")) << *full;
  const tl::expected<std::string, std::string> compact = render_table(report, 80);
  ASSERT_TRUE(compact) << compact.error();
  EXPECT_NE(std::string::npos, compact->find("   56/400% 37888/153600K\n")) << *compact;
  EXPECT_NE(std::string::npos, compact->find("    0/150%          0/2K\n")) << *compact;
  // Without the helper's figure the rows' MiB are the unit.
  report.users.pop_back();
  const tl::expected<std::string, std::string> rows_only = render_table(report, std::nullopt);
  ASSERT_TRUE(rows_only) << rows_only.error();
  EXPECT_NE(std::string::npos, rows_only->find("55.6%        400.0%   37 MiB      150 MiB\n"))
      << *rows_only;
}

// A summary ordered by a value no column shows (a peak, the fault total, a resource not
// requested) has a column for it after the names; an ordering a column shows adds none.
TEST_F(Render, ATableShowsTheOrderingValueThatNoColumnShows) {
  using kapstats_db::OrderMeasure;
  struct Case {
    OrderKey order;
    const char* heading;  // nullptr: no column added
    const char* account;  // alice's cell
    const char* reseller;
  };
  const Case cases[] = {
      {{false, {Resource::Cpu, OrderMeasure::Average, false}}, nullptr, "", ""},
      {{false, {Resource::PMem, OrderMeasure::Faults, false}}, nullptr, "", ""},
      {{false, {Resource::Cpu, OrderMeasure::Faults, true}}, "ANY-FLT", "12.5", "25"},
      {{false, {Resource::Io, OrderMeasure::Average, false}}, "IO", "12.5", "25"},
      {{true, {}}, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading ? c.heading : "none");
    HeldReport report = summary();
    report.users.pop_back();  // the awkward domain has a line break
    report.order = c.order;
    tl::expected<std::string, std::string> table = render_table(report, std::nullopt);
    ASSERT_TRUE(table) << table.error();
    std::vector<std::vector<std::string>> lines;
    std::istringstream text(*table);
    for (std::string line; std::getline(text, line);) {
      std::istringstream words(line);
      lines.emplace_back(std::istream_iterator<std::string>(words),
                         std::istream_iterator<std::string>());
    }
    ASSERT_EQ(7u, lines.size()) << *table;
    if (c.heading == nullptr) {
      EXPECT_EQ("CPU", lines[1][4]);
      EXPECT_EQ("CPU", lines[5][2]);
      continue;
    }
    EXPECT_EQ(c.heading, lines[1][4]) << *table;
    EXPECT_EQ(c.account, lines[2][4]) << *table;
    EXPECT_EQ(c.heading, lines[5][2]) << *table;
    EXPECT_EQ(c.reseller, lines[6][2]) << *table;
  }
}

// Names come from the control panel and the password database: no control character of theirs
// may reach a terminal.
TEST_F(Render, ATableShowsControlCharactersEscaped) {
  HeldReport report = summary();
  report.users[1].name = "bob\x1b]0;owned\x07";
  tl::expected<std::string, std::string> table = render_table(report, std::nullopt);
  ASSERT_TRUE(table) << table.error();
  for (char c : *table) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << static_cast<int>(c);
  }
  EXPECT_NE(std::string::npos, table->find("bob\\u{1b}]0;owned\\u{7}")) << *table;
}

// The document writes a value that is not finite as 0; every format must read it the same.
TEST_F(Render, AValueThatIsNotFiniteReadsAsTheDocumentWritesIt) {
  HeldReport report = detail();
  report.rows.resize(1);
  report.rows[0].cells[0] = {std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), 0};
  const std::string csv = render_delimited(report, ',');
  EXPECT_NE(std::string::npos,
            csv.find(",2024-05-01T12:10:00+00:00,1714565100,1714565400,1,raw,0,0,0,"))
      << csv;
  const std::string table = render_table(report, std::nullopt).value_or("");
  EXPECT_NE(std::string::npos, table.find(" 0.0%    0.0% ")) << table;
  EXPECT_EQ(std::string::npos, table.find("inf")) << table;
  EXPECT_EQ(std::string::npos, render_svg(report).find("nan"));
}

TEST_F(Render, BytesReadInThreeSignificantDigits) {
  struct Case {
    double bytes;
    const char* shown;
  };
  const Case cases[] = {{0, "0 B"},
                        {1023, "1023 B"},
                        {1023.5, "1.00 KiB"},
                        {1536, "1.50 KiB"},
                        {10188.8, "9.95 KiB"},
                        {10234.9, "10.0 KiB"},
                        {1048064, "1.00 MiB"},
                        {157286400, "150 MiB"},
                        {-2048, "-2.00 KiB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    HeldReport report = detail();
    report.columns = {{"pmem", Resource::PMem}};
    report.rows = {bucket_row(0, 300, {{c.bytes, 0.0, 0}})};
    const std::string table = render_table(report, std::nullopt).value_or("");
    const std::string last_line = table.substr(table.rfind('\n', table.size() - 2) + 1);
    EXPECT_NE(std::string::npos, last_line.find(std::string(" ") + c.shown + " ")) << table;
  }
}

TEST_F(Render, ATableFitsTheTerminalByCuttingText) {
  HeldReport report = summary();
  report.users.pop_back();
  report.users[0].domain = std::string(60, 'd') + ".example";
  // The numbers alone take 113 columns.
  tl::expected<std::string, std::string> table = render_table(report, 125);
  ASSERT_TRUE(table) << table.error();
  std::istringstream lines(*table);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Accounts, ")) continue;  // the title is not cut
    EXPECT_LE(line.size(), 125u) << line;
  }
  // Numbers stay whole; the domain gives way.
  EXPECT_NE(std::string::npos, table->find("1.50 GiB"));
  EXPECT_NE(std::string::npos, table->find("12.5%"));
  EXPECT_EQ(std::string::npos, table->find(".example"));
}

// Characters, not bytes.
std::size_t text_width(const std::string& text) {
  std::size_t width = 0;
  for (unsigned char c : text) width += (c & 0xc0) != 0x80;
  return width;
}

// At 80 columns the default summary (CPU, EP, PMEM, IO) takes the compact layout: usage and
// limit in one cell, ids and user names whole, the domain cut before the reseller's name.
TEST_F(Render, AnEightyColumnSummaryIsCompactAndKeepsIdsAndUsers) {
  HeldReport report;
  report.columns = {
      {"cpu", Resource::Cpu}, {"ep", Resource::Ep}, {"pmem", Resource::PMem}, {"io", Resource::Io}};
  report.from = 1714564800;
  report.to = 1714575600;
  const auto cells = [](double cpu) {
    return std::vector<ResourceCell>{
        {cpu, 200, 71}, {10.6, 20, 51}, {535735877.632, 1073741824, 3}, {4619.215, 10240, 0}};
  };
  report.users = {
      AccountRecord{1071, false, "user1071", "a-long-domain-name.example", "reseller-of-many",
                    cells(113.944), std::nullopt, 113.944},
      AccountRecord{1141, false, "bob", "b.example", "N/A", cells(12.5), std::nullopt, 12.5}};
  report.users[1].cells[1].usage = 10;  // EP 10 and 10.6: one decimal for the whole column
  // The ellipsis of a cut name prints as itself in a UTF-8 locale.
  ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
  tl::expected<std::string, std::string> table = render_table(report, 80);
  std::setlocale(LC_CTYPE, "C");
  ASSERT_TRUE(table) << table.error();
  std::vector<std::string> lines;
  std::istringstream text(*table);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(4u, lines.size()) << *table;
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(text_width(lines[i]), 80u) << lines[i];
  std::istringstream heading(lines[1]);
  const std::vector<std::string> headings{std::istream_iterator<std::string>(heading),
                                          std::istream_iterator<std::string>()};
  EXPECT_EQ((std::vector<std::string>{"ID", "USER", "DOM\u2026", "RESELL\u2026", "CPU", "FLT", "EP",
                                      "FLT", "PMEM", "FLT", "IO", "FLT"}),
            headings)
      << *table;
  EXPECT_EQ(0u, lines[2].find("1071 user1071 ")) << lines[2];
  EXPECT_NE(std::string::npos,
            lines[2].find(" 114/200%  71 10.6/20  51 511M/1.0G   3 4619/10240   0"))
      << lines[2];
  EXPECT_NE(std::string::npos, lines[3].find(" 10.0/20 ")) << lines[3];
  EXPECT_NE(std::string::npos, lines[3].find("  12/200% ")) << lines[3];
  // The domain gave way, to its narrowest, before the reseller's name.
  EXPECT_NE(std::string::npos, lines[2].find(" a-l\u2026 resell\u2026 ")) << lines[2];
  // Wide enough, the full layout; no width (not a terminal), nothing is cut.
  tl::expected<std::string, std::string> wide = render_table(report, 200);
  ASSERT_TRUE(wide);
  EXPECT_NE(std::string::npos, wide->find("CPU-LIM")) << *wide;
  EXPECT_NE(std::string::npos, wide->find("a-long-domain-name.example")) << *wide;
}

// xmllint, a real XML parser, reads the file without complaint.
void expect_well_formed(const std::string& svg) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kapstats-render-" + std::to_string(::getpid()) + ".svg");
  std::ofstream(path, std::ios::binary) << svg;
  kapstats_core::ChildSpec spec;
  spec.program = "/usr/bin/xmllint";
  spec.args = {"--noout", "--nonet", path.string()};
  const auto run = kapstats_core::run_child(spec);
  std::filesystem::remove(path);
  ASSERT_TRUE(run);
  EXPECT_EQ(0, run->wait_status) << run->err;
  EXPECT_EQ("", run->err);
}

// A detail table too long to hold is printed in blocks that read as one table: one heading,
// every line as wide as the heading's, and a column's decimals set by a value in the last block.
TEST_F(Render, ALongDetailTableReadsAsOneTable) {
  HeldReport report;
  report.detail = true;
  report.id = 1001;
  report.columns = {{"ep", Resource::Ep}};
  report.time_unit = 60;
  report.from = 1714564800;
  report.to = report.from + 10000 * 60;
  for (std::int64_t i = 0; i < 10000; ++i) {
    const std::int64_t from = report.from + i * 60;
    report.rows.push_back(bucket_row(from, from + 60, {{i == 9999 ? 12345.5 : 1.0, 20.0, 0}}));
  }
  tl::expected<std::string, std::string> table = render_table(report, std::nullopt);
  ASSERT_TRUE(table) << table.error();
  std::istringstream lines(*table);
  std::string title;
  std::string heading;
  std::getline(lines, title);
  std::getline(lines, heading);
  EXPECT_EQ("KAP 1001, 2024-05-01 12:00 +00:00 to 2024-05-08 10:40 +00:00, 10000 rows of 1m",
            title);
  EXPECT_NE(std::string::npos, heading.find("EP-FLT")) << heading;
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(heading.size(), line.size()) << "line " << rows.size() << ": " << line;
    ASSERT_EQ(std::string::npos, line.find("FROM")) << "line " << rows.size();
    rows.push_back(line);
  }
  ASSERT_EQ(10000u, rows.size());
  // The first row's EP average carries the decimal the last block's value needs.
  EXPECT_NE(std::string::npos, rows.front().find(" 1.0 ")) << rows.front();
  EXPECT_NE(std::string::npos, rows.back().find(" 12345.5 ")) << rows.back();
}

// A series of more buckets than the plot has half-pixels is drawn from merged points: the line
// through their means stays short, a band shows each point's lowest and highest usage (a one-
// bucket peak stays visible), and no fault is lost.
TEST_F(Render, ALongDetailChartMergesItsBucketsButKeepsPeaksAndFaults) {
  HeldReport report;
  report.detail = true;
  report.id = 1001;
  report.columns = {{"cpu", Resource::Cpu}};
  report.time_unit = 1;
  report.from = 1714564800;
  report.to = report.from + 60000;
  for (std::int64_t from = report.from; from < report.to; ++from) {
    const bool peak = from == report.from + 12345;
    report.rows.push_back(
        bucket_row(from, from + 1, {{peak ? 950.0 : 10.0, 100.0, from % 1000 == 0 ? 1 : 0}}));
  }
  const std::string svg = render_svg(report);
  expect_well_formed(svg);
  EXPECT_LT(svg.size(), 2000000u);
  // (std::regex recurses per character: a long attribute would overflow the stack.)
  const std::string head = "class=\"usage\" points=\"";
  const std::size_t at = svg.find(head);
  ASSERT_NE(std::string::npos, at) << svg.substr(0, 2000);
  const std::size_t start = at + head.size();
  const std::string points = svg.substr(start, svg.find('"', start) - start);
  EXPECT_LE(std::count(points.begin(), points.end(), ' '), 2000);
  EXPECT_NE(std::string::npos, svg.find("class=\"usage-range\"")) << svg.substr(0, 2000);
  EXPECT_NE(std::string::npos,
            svg.find(">lowest to highest level of the samples each point stands for<"));
  // The value axis reaches the peak that the means flatten (1000%, as a round top).
  EXPECT_NE(std::string::npos, svg.find(">1000.0%<")) << svg.substr(0, 4000);
  long faults = 0;
  const std::string marker = "data-faults=\"";
  for (std::size_t found = svg.find(marker); found != std::string::npos;
       found = svg.find(marker, found + 1)) {
    faults += std::stol(svg.substr(found + marker.size(), 12));
  }
  EXPECT_EQ(60, faults);
}

TEST_F(Render, SvgIsWellFormedWhateverTheNames) {
  HeldReport report = summary();
  report.users[1].name = "b\xff\xfe<o>&\"b\x02\xef\xbf\xbf";
  const std::string svg = render_svg(report);
  expect_well_formed(svg);
  EXPECT_EQ(2, [&svg] {
    int bars = 0;
    for (std::size_t at = svg.find("class=\"bar\""); at != std::string::npos;
         at = svg.find("class=\"bar\"", at + 1)) {
      ++bars;
    }
    return bars;
  }());
  EXPECT_NE(std::string::npos, svg.find("b\xef\xbf\xbd\xef\xbf\xbd&lt;o&gt;&amp;&quot;b (1002)"))
      << svg;
  const std::string chart = render_svg(detail());
  expect_well_formed(chart);
  EXPECT_NE(std::string::npos, chart.find("<title>KAP 1001, 2024-05-01 12:00 +00:00 to "
                                          "2024-05-01 12:15 +00:00, rows of 5m</title>"));
}

// The texts of the elements of `chart` with class `name`, in document order.
std::vector<std::string> texts_of_class(const std::string& chart, const std::string& name) {
  const std::regex element("<text class=\"" + name + "\"[^>]*>([^<]*)</text>");
  std::vector<std::string> texts;
  for (auto it = std::sregex_iterator(chart.begin(), chart.end(), element);
       it != std::sregex_iterator(); ++it) {
    texts.push_back((*it)[1]);
  }
  return texts;
}

// Value ticks at round steps (1-2-5, of IEC units for bytes), time ticks at round local times,
// fault markers with their count and the limit line named with its value.
TEST_F(Render, DetailChartTicksAreRoundAndMarksSayWhatTheyAre) {
  const std::string chart = render_svg(detail());
  const std::vector<std::string> ticks = texts_of_class(chart, "tick");
  const std::vector<std::string> cpu = {"0.0%", "50.0%", "100.0%", "150.0%", "200.0%", "250.0%"};
  const std::vector<std::string> vmem = {"0 B", "512 GiB", "1.00 TiB", "1.50 TiB"};
  std::vector<std::string> expected = cpu;
  expected.insert(expected.end(), vmem.begin(), vmem.end());
  EXPECT_EQ(expected, ticks);
  const std::vector<std::string> times = {"05-01 12:00", "05-01 12:05", "05-01 12:10",
                                          "05-01 12:15"};
  std::vector<std::string> both = times;
  both.insert(both.end(), times.begin(), times.end());
  EXPECT_EQ(both, texts_of_class(chart, "time-tick"));
  EXPECT_EQ((std::vector<std::string>{"4"}), texts_of_class(chart, "fault-count"));
  EXPECT_NE(std::string::npos, chart.find("data-faults=\"4\"")) << chart;
  EXPECT_EQ((std::vector<std::string>{"limit 200.0%", "limit 1.00 TiB"}),
            texts_of_class(chart, "limit-label"));

  // Half-hour zones tick on their own round hours.
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  HeldReport day = detail();
  day.from = 1714564800 - 86400;  // 2024-04-30 17:30 +05:30
  const std::vector<std::string> day_ticks = texts_of_class(render_svg(day), "time-tick");
  ASSERT_FALSE(day_ticks.empty());
  EXPECT_EQ("04-30 18:00", day_ticks.front());
  for (const std::string& tick : day_ticks) EXPECT_EQ(":00", tick.substr(8)) << tick;
}

// Every panel and the summary's bars say their unit; counts say what they count.
TEST_F(Render, ChartTitlesCarryTheirUnits) {
  HeldReport report = detail();
  report.columns = {{"ep", Resource::Ep}, {"io", Resource::Io}, {"iops", Resource::Iops}};
  const std::string chart = render_svg(report);
  for (const char* title :
       {">EP (processes)<", ">IO (as the collector stores it)<", ">IOPS (operations)<"}) {
    EXPECT_NE(std::string::npos, chart.find(title)) << title;
  }
  report.with_mysql = true;
  const std::string with_mysql = render_svg(report);
  for (const char* title : {">MySQL CPU (% of one core)<", ">MySQL I/O (bytes)<"}) {
    EXPECT_NE(std::string::npos, with_mysql.find(title)) << title;
  }
  HeldReport ordered = summary();
  ordered.order = OrderKey{false, {Resource::Ep, kapstats_db::OrderMeasure::Average, false}};
  ordered.columns.push_back({"ep", Resource::Ep});
  for (AccountRecord& record : ordered.users) record.cells.push_back({});
  EXPECT_NE(std::string::npos,
            render_svg(ordered).find("Accounts by EP usage (processes), 2024-05-01 12:00"));
}

// A summary of a busy server's every account is a chart of its first fifty (the largest), its
// height bounded, and a line counting the rest and saying where they are.
TEST_F(Render, ASummaryChartOfManyAccountsDrawsTheFirstFifty) {
  for (const std::size_t accounts : {std::size_t{50}, std::size_t{51}, std::size_t{400}}) {
    SCOPED_TRACE(accounts);
    HeldReport report = summary();
    const AccountRecord first = report.users[0];
    report.users.clear();
    for (std::size_t i = 0; i < accounts; ++i) {
      AccountRecord record = first;
      record.id = 2000 + static_cast<std::int64_t>(i);
      record.order_value = static_cast<double>(accounts - i);
      report.users.push_back(record);
    }
    const std::string chart = render_svg(report);
    expect_well_formed(chart);
    std::size_t bars = 0;
    for (std::size_t at = chart.find("class=\"bar\""); at != std::string::npos;
         at = chart.find("class=\"bar\"", at + 1)) {
      ++bars;
    }
    EXPECT_EQ(std::min<std::size_t>(accounts, 50), bars);
    EXPECT_NE(std::string::npos, chart.find("(2049)"));
    EXPECT_EQ(std::string::npos, chart.find("(2050)"));
    const std::string left_out = accounts == 51
                                     ? "1 more account not drawn"
                                     : std::to_string(accounts - 50) + " more accounts not drawn";
    EXPECT_EQ(accounts > 50, chart.find(left_out + ": --format table or csv lists them all, "
                                                   "--limit draws fewer") != std::string::npos)
        << chart.substr(chart.size() - 400);
    EXPECT_NE(std::string::npos, chart.find(accounts > 50 ? "height=\"1208\"" : "height=\"1188\""));
  }
}

TEST_F(Render, ChartsOfNothingSayNothingToShow) {
  HeldReport empty_summary = summary();
  empty_summary.users.clear();
  EXPECT_NE(std::string::npos, render_svg(empty_summary).find(">No accounts</text>"));
  expect_well_formed(render_svg(empty_summary));
  HeldReport empty_detail = detail();
  empty_detail.rows.clear();
  const std::string chart = render_svg(empty_detail);
  expect_well_formed(chart);
  EXPECT_EQ(std::string::npos, chart.find("class=\"usage\""));
}

}  // namespace
}  // namespace kapstats_people

namespace kapstats_people {
namespace {

// The x of every element of class `name` in `chart` (its "x" or "cx").
std::vector<double> xs_of_class(const std::string& chart, const std::string& tag,
                                const std::string& name, const std::string& attribute) {
  const std::regex element("<" + tag + " class=\"" + name + "\"[^>]* " + attribute +
                           "=\"([-0-9.]+)\"");
  std::vector<double> xs;
  for (auto it = std::sregex_iterator(chart.begin(), chart.end(), element);
       it != std::sregex_iterator(); ++it) {
    xs.push_back(std::stod((*it)[1]));
  }
  return xs;
}

// A month of hourly rows at two hours, faults in most of them: no two fault labels overprint (each
// as wide as its digits in the widest common sans-serif face), none is lost, the band reaches
// the hourly rows' own lowest and highest, and a constant limit is one flat line.
TEST_F(Render, AMonthsChartStaysReadable) {
  HeldReport report;
  report.detail = true;
  report.id = 1001;
  report.columns = {{"cpu", Resource::Cpu}};
  report.time_unit = 7200;
  report.from = 1714564800;
  report.to = report.from + 30 * 86400;
  std::int64_t faults = 0;
  for (std::int64_t from = report.from; from < report.to; from += 7200) {
    DetailRow row = bucket_row(from, from + 7200, {{110, 200, (from / 7200) % 3}});
    row.cells[0].low = 80;  // the two hourly rows of the bucket
    row.cells[0].high = 140;
    row.source = RowSource::Hourly;
    row.samples = 120;
    faults += row.cells[0].faults;
    report.rows.push_back(row);
  }
  const std::string chart = render_svg(report);
  expect_well_formed(chart);
  // Labels in order along the plot, each the width of its digits at 9 pixels (0.637 em a digit).
  const std::vector<double> xs = xs_of_class(chart, "text", "fault-count", "x");
  const std::vector<std::string> counts = texts_of_class(chart, "fault-count");
  ASSERT_EQ(xs.size(), counts.size());
  ASSERT_GT(xs.size(), 5u);
  std::int64_t shown = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    shown += std::stoll(counts[i]);
    if (i == 0) continue;
    const double room = (counts[i - 1].size() + counts[i].size()) * 0.637 * 9 / 2;
    EXPECT_GE(xs[i] - xs[i - 1], room) << counts[i - 1] << " and " << counts[i] << " overprint";
  }
  EXPECT_EQ(faults, shown);
  // The band: from the rows' lowest (80%) to their highest (140%), across the whole month.
  EXPECT_NE(std::string::npos, chart.find("class=\"usage-range\"")) << chart.substr(0, 3000);
  // The limit: every point at one height. (std::regex recurses per character: a long attribute
  // would overflow the stack.)
  const std::string head = "class=\"limit\" points=\"";
  const std::size_t at = chart.find(head);
  ASSERT_NE(std::string::npos, at);
  const std::size_t start = at + head.size();
  std::istringstream points(chart.substr(start, chart.find('"', start) - start));
  std::set<std::string> heights;
  for (std::string point; points >> point;) heights.insert(point.substr(point.find(',')));
  EXPECT_EQ(1u, heights.size());
}

}  // namespace
}  // namespace kapstats_people
