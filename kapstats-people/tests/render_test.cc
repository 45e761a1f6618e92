// What every format for people holds alike, from reports made by hand: a value a row does not
// have is empty, never 0; a value that is not finite reads as the document writes it; an hourly
// row reads as its hour.
#include "kapstats_people/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "render_fixture.h"

namespace kapstats_people {
namespace {

using kapstats_db::Resource;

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
  EXPECT_NE(std::string::npos, csv.find(",1714564800,1714565100,1,raw,50.25,50.25,200.0,0,,,,\r\n"))
      << csv;
  EXPECT_NE(std::string::npos, csv.find(",1714565100,1714565400,,,,,,,1.5,150,1048576,2097152\r\n"))
      << csv;
  const std::string table = render_table(report, std::nullopt).value_or("");
  EXPECT_NE(std::string::npos, table.find(" 50.2%  200.0%       0         -             -"))
      << table;
  EXPECT_NE(std::string::npos,
            table.find("     -       -       -      1.5%        150.0%    1 MiB        2 MiB"))
      << table;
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
      "from 2024-05-01 12:03 +00:00 to 2024-05-01 13:00 +00:00, PEAK: the highest sample, or "
      "hourly mean in hourly rows\n"
      "                   FROM                      TO   CPU CPU-PEAK CPU-LIM CPU-FLT\n"
      "2024-05-01 12:03 +00:00 2024-05-01 12:05 +00:00 10.0%    10.0%  100.0%       0\n"
      "2024-05-01 12:05 +00:00 2024-05-01 13:00 +00:00 20.0%    20.0%  100.0%       0\n"
      "2024-05-01 15:00 +00:00 2024-05-01 15:02 +00:00 30.0%    30.0%  100.0%       0\n",
      *table);
  const std::string csv = render_delimited(report, ',');
  EXPECT_NE(std::string::npos, csv.find("\r\n1714564800,1714568400,2024-05-01T12:00:00+00:00,"
                                        "2024-05-01T13:00:00+00:00,1714565100,1714568400,60,"
                                        "hourly,20.0,20.0,"))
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

// The document writes a value that is not finite as 0; every format must read it the same.
TEST_F(Render, AValueThatIsNotFiniteReadsAsTheDocumentWritesIt) {
  HeldReport report = detail();
  report.rows.resize(1);
  const double infinity = std::numeric_limits<double>::infinity();
  report.rows[0].cells[0] = {infinity, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, infinity};
  const std::string csv = render_delimited(report, ',');
  EXPECT_NE(std::string::npos,
            csv.find(",2024-05-01T12:10:00+00:00,1714565100,1714565400,1,raw,0,0,0,0,"))
      << csv;
  const std::string table = render_table(report, std::nullopt).value_or("");
  EXPECT_NE(std::string::npos, table.find(" 0.0%    0.0% ")) << table;
  EXPECT_EQ(std::string::npos, table.find("inf")) << table;
  EXPECT_EQ(std::string::npos, render_svg(report).find("nan"));
}

}  // namespace
}  // namespace kapstats_people
