// The SVG chart, from reports made by hand: well-formed XML whatever the names, ticks, marks,
// titles with units, merged points that keep peaks and faults, and charts of nothing.
#include "kapstats_people/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace kapstats_people {
namespace {

using kapstats_db::Resource;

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

namespace kapstats_people {
namespace {

// A summary's bars mark each account's limit where the records carry one, on the bars' scale:
// a bar of 12.5% against a limit of 100% stands an eighth of the way to its mark; an account
// without a limit has none, and an ordering by faults marks none.
TEST_F(Render, SummaryBarsMarkTheirAccountsLimits) {
  HeldReport report = summary();  // ordered by CPU: alice 12.5% of 100%, bob 0% without a limit
  const std::string chart = render_svg(report);
  expect_well_formed(chart);
  const std::regex bar("<rect class=\"bar\" x=\"([-0-9.]+)\" y=\"[-0-9.]+\" width=\"([-0-9.]+)\"");
  const std::regex mark("<line class=\"limit\" x1=\"([-0-9.]+)\"");
  std::vector<std::pair<double, double>> bars;
  for (auto it = std::sregex_iterator(chart.begin(), chart.end(), bar);
       it != std::sregex_iterator(); ++it) {
    bars.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  }
  std::vector<double> marks;
  for (auto it = std::sregex_iterator(chart.begin(), chart.end(), mark);
       it != std::sregex_iterator(); ++it) {
    marks.push_back(std::stod((*it)[1]));
  }
  ASSERT_EQ(2u, bars.size()) << chart;
  ASSERT_EQ(1u, marks.size()) << chart;
  EXPECT_NEAR(0.125, bars[0].second / (marks[0] - bars[0].first), 0.001);
  EXPECT_NE(std::string::npos, chart.find(">12.5% of 100.0%</text>")) << chart;
  EXPECT_NE(std::string::npos, chart.find("<title>alice (1001): limit 100.0%</title>")) << chart;
  report.order = OrderKey{false, {Resource::Cpu, kapstats_db::OrderMeasure::Faults, false}};
  EXPECT_EQ(std::string::npos, render_svg(report).find("class=\"limit\""));
}

}  // namespace
}  // namespace kapstats_people

namespace kapstats_people {
namespace {

// Below the bars, a heatmap of the accounts by day in the bars' order: a cell per day with its
// value on hover, on one colour scale whose legend gives the lowest and highest, and a day
// without a row an outline, never a colour of 0.
TEST_F(Render, ASummaryChartHasAHeatmapOfTheAccountsDays) {
  HeldReport report = summary();
  report.from = 1714521600;  // 2024-05-01 00:00 UTC, three days
  report.to = report.from + 3 * 86400;
  for (std::int64_t d = 0; d < 3; ++d) {
    report.periods.emplace_back(report.from + d * 86400, report.from + (d + 1) * 86400);
  }
  report.users[0].periods = {10.0, 20.0, 30.0};
  report.users[1].periods = {std::nullopt, 0.0, 5.0};
  const std::string chart = render_svg(report);
  expect_well_formed(chart);
  const auto count = [&chart](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = chart.find(text); at != std::string::npos;
         at = chart.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(5u, count("<rect class=\"period\""));
  EXPECT_EQ(1u, count("<rect class=\"no-row\""));
  EXPECT_NE(std::string::npos, chart.find("<title>alice (1001), 05-03: 30.0%</title>")) << chart;
  EXPECT_NE(std::string::npos, chart.find("05-01: no row</title>")) << chart;
  EXPECT_NE(std::string::npos, chart.find("CPU usage (% of one core) per day")) << chart;
  // The scale: ten steps from the lowest (0.0%) to the highest (30.0%).
  const std::size_t scale = chart.find("<g class=\"scale\">");
  ASSERT_NE(std::string::npos, scale);
  EXPECT_NE(std::string::npos, chart.find(">0.0%</text>", scale));
  EXPECT_NE(std::string::npos, chart.find(">30.0%</text>", scale));
  // The highest value is the deepest colour, the lowest the palest.
  const auto fill_before = [&chart](const std::string& title) {
    const std::size_t at = chart.find("<title>" + title);
    const std::size_t fill = chart.rfind("fill=\"", at);
    return at == std::string::npos ? std::string() : chart.substr(fill + 6, 7);
  };
  EXPECT_EQ("#08306b", fill_before("alice (1001), 05-03")) << chart;
  EXPECT_EQ("#deebf7", fill_before("bob (1002), 05-02")) << chart;
  // Without periods, no heatmap.
  report.periods.clear();
  EXPECT_EQ(std::string::npos, render_svg(report).find("class=\"heatmap\""));
}

}  // namespace
}  // namespace kapstats_people

namespace kapstats_people {
namespace {

// Where a detail's minutes were not read, the chart says why on a line of its own under the part
// read from hourly rows, and its legend moves down below it.
TEST_F(Render, ADetailChartSaysWhyItsMinutesWereNotRead) {
  HeldReport report = detail();
  report.hourly = std::make_pair(report.from + 1, report.to);
  report.resolution_note =
      "minutes not read past 2 hours without an index on (server_id, id, "
      "created): a shorter window, or that index, reads them";
  const std::string chart = render_svg(report);
  expect_well_formed(chart);
  EXPECT_NE(std::string::npos,
            chart.find("class=\"resolution-note\" x=\"84\" y=\"52\">Minutes not read past 2 "
                       "hours"))
      << chart;
  const std::size_t hourly = chart.find("class=\"hourly-note\"");
  ASSERT_NE(std::string::npos, hourly);
  EXPECT_EQ(std::string::npos,
            chart.substr(hourly, chart.find("</text>", hourly) - hourly).find("("));
  EXPECT_NE(std::string::npos, chart.find("translate(84,66)")) << chart;
}

}  // namespace
}  // namespace kapstats_people
