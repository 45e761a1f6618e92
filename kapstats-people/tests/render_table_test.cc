// The table, from reports made by hand: local times, units, the ordering column, widths on a
// terminal, the compact layout and long tables in blocks.
#include "kapstats_people/render.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace kapstats_people {
namespace {

using kapstats_db::Resource;

TEST_F(Render, DetailTableInLocalTimeWithUnits) {
  ::setenv("TZ", "America/St_Johns", 1);  // -02:30 in May
  ::tzset();
  tl::expected<std::string, std::string> table = render_table(detail(), std::nullopt);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(
      "KAP 1001, 2024-05-01 09:30 -02:30 to 2024-05-01 09:45 -02:30, 2 rows of 5m, PEAK: the "
      "highest sample\n"
      "                   FROM                      TO    CPU CPU-PEAK CPU-LIM CPU-FLT     VMEM "
      "VMEM-PEAK VMEM-LIM VMEM-FLT\n"
      "2024-05-01 09:35 -02:30 2024-05-01 09:40 -02:30 200.0%   200.0%  200.0%       4 1.00 MiB "
      " 1.00 MiB 1.00 TiB        0\n"
      "2024-05-01 09:30 -02:30 2024-05-01 09:35 -02:30  50.2%    50.2%  200.0%       0 1.00 MiB "
      " 1.00 MiB 1.00 TiB        0\n",
      *table);
}

TEST_F(Render, SummaryTableInIecUnitsAndAResellerBlock) {
  HeldReport report = summary();
  report.users.pop_back();  // the awkward domain has a line break
  tl::expected<std::string, std::string> table = render_table(report, std::nullopt);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(
      "Accounts, 2024-05-01 12:00 +00:00 to 2024-05-01 15:00 +00:00, 1 account, PEAK: the "
      "highest sample\n"
      "  ID USER  DOMAIN        RESELLER   CPU CPU-PEAK CPU-LIM CPU-FLT     PMEM PMEM-PEAK "
      "PMEM-LIM PMEM-FLT MYSQL-CPU MYSQL-CPU-LIM MYSQL-IO MYSQL-IO-LIM\n"
      "1001 alice alice.example N/A      12.5%    37.5%  100.0%       3 1.50 GiB  1.75 GiB "
      "2.00 GiB        0      1.5%        150.0% 1.75 MiB        2 MiB\n"
      "\n"
      "Resellers, 1 reseller\n"
      "        ID RESELLER   CPU CPU-PEAK CPU-LIM CPU-FLT     PMEM PMEM-PEAK PMEM-LIM PMEM-FLT\n"
      "1000001001 alice    25.0%    50.0%  400.0%       1 10.0 KiB  20.0 KiB 1.00 GiB        2\n",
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

// The default summary's four columns (CPU, EP, PMEM, IO) of two accounts named `first` and
// `second`, the first with long domain and reseller names.
HeldReport eighty_column_report(const std::string& first, const std::string& second) {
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
      AccountRecord{1071, false, first, "a-long-domain-name.example", "reseller-of-many",
                    cells(113.944), std::nullopt, 113.944},
      AccountRecord{1141, false, second, "b.example", "N/A", cells(12.5), std::nullopt, 12.5}};
  return report;
}

// At 80 columns the default summary (CPU, EP, PMEM, IO) takes the compact layout: usage and
// limit in one cell, ids and user names whole, the domain cut before the reseller's name.
TEST_F(Render, AnEightyColumnSummaryIsCompactAndKeepsIdsAndUsers) {
  HeldReport report = eighty_column_report("user1071", "bob");
  report.users[1].cells[1].usage = 10;  // EP 10 and 10.6: one decimal for the whole column
  // The ellipsis of a cut name prints as itself in a UTF-8 locale.
  ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
  tl::expected<std::string, std::string> table = render_table(report, 80);
  std::setlocale(LC_CTYPE, "C");
  ASSERT_TRUE(table) << table.error();
  std::vector<std::string> lines;
  std::istringstream text(*table);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // The title's second line says what gave way for the width.
  ASSERT_EQ(5u, lines.size()) << *table;
  EXPECT_EQ("peaks left out (a wider terminal, or CSV, shows them)", lines[1]);
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(text_width(lines[i]), 80u) << lines[i];
  std::istringstream heading(lines[2]);
  const std::vector<std::string> headings{std::istream_iterator<std::string>(heading),
                                          std::istream_iterator<std::string>()};
  EXPECT_EQ((std::vector<std::string>{"ID", "USER", "DOM\u2026", "RESELL\u2026", "CPU", "FLT", "EP",
                                      "FLT", "PMEM", "FLT", "IO", "FLT"}),
            headings)
      << *table;
  EXPECT_EQ(0u, lines[3].find("1071 user1071 ")) << lines[3];
  EXPECT_NE(std::string::npos,
            lines[3].find(" 114/200%  71 10.6/20  51 511M/1.0G   3 4619/10240   0"))
      << lines[3];
  EXPECT_NE(std::string::npos, lines[4].find(" 10.0/20 ")) << lines[4];
  EXPECT_NE(std::string::npos, lines[4].find("  12/200% ")) << lines[4];
  // The domain gave way, to its narrowest, before the reseller's name.
  EXPECT_NE(std::string::npos, lines[3].find(" a-l\u2026 resell\u2026 ")) << lines[3];
  // Wide enough, the full layout; no width (not a terminal), nothing is cut.
  tl::expected<std::string, std::string> wide = render_table(report, 200);
  ASSERT_TRUE(wide);
  EXPECT_NE(std::string::npos, wide->find("CPU-LIM")) << *wide;
  EXPECT_NE(std::string::npos, wide->find("a-long-domain-name.example")) << *wide;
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
  EXPECT_EQ(
      "KAP 1001, 2024-05-01 12:00 +00:00 to 2024-05-08 10:40 +00:00, 10000 rows of 1m, PEAK: the "
      "highest sample",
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

  // A comparison's as long: the same, its earlier values beside, "-" where a row has none.
  report.compare = ReportFrame::Earlier{report.from - 10000 * 60, report.from, 10000 * 60, {}};
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    if (i % 2 == 1) continue;
    EarlierValues before;
    before.cells = {{7.0, 20.0, 0}};
    report.rows[i].before = before;
  }
  table = render_table(report, std::nullopt);
  ASSERT_TRUE(table) << table.error();
  std::istringstream compared(*table);
  std::getline(compared, title);
  std::getline(compared, heading);
  EXPECT_NE(std::string::npos, title.find("10000 rows of 1m")) << title;
  EXPECT_NE(std::string::npos, heading.find("EP-WAS")) << heading;
  std::size_t count = 0;
  for (std::string line; std::getline(compared, line); ++count) {
    ASSERT_EQ(heading.size(), line.size()) << "line " << count << ": " << line;
    ASSERT_EQ(std::string::npos, line.find("EP-WAS")) << "line " << count;
    const bool earlier = count % 2 == 0;
    ASSERT_EQ(earlier, line.ends_with(" 7.0")) << "line " << count << ": " << line;
    ASSERT_EQ(!earlier, line.ends_with(" -")) << "line " << count << ": " << line;
  }
  EXPECT_EQ(10000u, count);
}

}  // namespace
}  // namespace kapstats_people

namespace kapstats_people {
namespace {

// At 80 columns with user names of 11 and 16 characters the compact rows would pass 80 with the
// domain and the reseller cut to their narrowest: the domain is left out, then the reseller, and
// the title says so; ids and user names stay whole.
TEST_F(Render, AnEightyColumnSummaryLeavesOutTheDomainThenTheReseller) {
  HeldReport report = eighty_column_report("sixteen-chars-ab", "eleven-char");
  tl::expected<std::string, std::string> table = render_table(report, 80);
  ASSERT_TRUE(table) << table.error();
  std::vector<std::string> lines;
  std::istringstream text(*table);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  for (const std::string& line : lines) EXPECT_LE(text_width(line), 80u) << line;
  EXPECT_NE(std::string::npos,
            table->find("DOMAIN left out for the terminal's width (a wider one shows it)"))
      << *table;
  EXPECT_NE(std::string::npos, table->find("  ID USER             RES")) << *table;
  EXPECT_EQ(std::string::npos, table->find("a-l")) << *table;
  EXPECT_NE(std::string::npos, table->find("1071 sixteen-chars-ab ")) << *table;
  EXPECT_NE(std::string::npos, table->find("1141 eleven-char ")) << *table;
  // Wider, nothing is left out.
  tl::expected<std::string, std::string> wide = render_table(report, 200);
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(std::string::npos, wide->find("left out")) << *wide;
  // Ordered by the fault total (as with --by-fault any), whose column ANY-FLT no other shows:
  // the reseller gives way too, and the rows still fit.
  report.order.column.any_faults = true;
  for (AccountRecord& user : report.users) user.order_value = 125;
  tl::expected<std::string, std::string> faults = render_table(report, 80);
  ASSERT_TRUE(faults) << faults.error();
  std::istringstream fault_lines(*faults);
  for (std::string line; std::getline(fault_lines, line);) {
    EXPECT_LE(text_width(line), 80u) << line;
  }
  EXPECT_NE(std::string::npos, faults->find("ANY-FLT")) << *faults;
  EXPECT_NE(std::string::npos, faults->find("1071 sixteen-chars-ab ")) << *faults;
}

}  // namespace
}  // namespace kapstats_people

namespace kapstats_people {
namespace {

// A summary's days as a sparkline scaled to each account's own range, a blank for a day without
// a row, its highest day's date after it; ASCII levels where the locale is not UTF-8; on a narrow
// terminal the last days that fit, which the title says.
TEST_F(Render, ASparklineOfEachAccountsDays) {
  HeldReport report = summary();
  report.users.pop_back();
  report.resellers.clear();
  report.from = 1714521600;  // 2024-05-01 00:00 UTC, five days
  report.to = report.from + 5 * 86400;
  for (std::int64_t d = 0; d < 5; ++d) {
    report.periods.emplace_back(report.from + d * 86400, report.from + (d + 1) * 86400);
  }
  report.users[0].periods = {2.0, 4.0, std::nullopt, 9.0, 2.0};
  ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
  const std::string utf8 = render_table(report, std::nullopt).value_or("");
  std::setlocale(LC_CTYPE, "C");
  // 2 is the lowest, 9 the highest: levels 0, 2, none, 7, 0.
  EXPECT_NE(std::string::npos, utf8.find("DAYS")) << utf8;
  EXPECT_NE(std::string::npos, utf8.find("\u2581\u2583 \u2588\u2581 05-04")) << utf8;
  const std::string ascii = render_table(report, std::nullopt).value_or("");
  EXPECT_NE(std::string::npos, ascii.find("_: #_ 05-04")) << ascii;
  // Thirty days at 80 columns: compact, the sparkline shortened to the last days that fit.
  report.to = report.from + 30 * 86400;
  report.periods.clear();
  report.users[0].periods.clear();
  for (std::int64_t d = 0; d < 30; ++d) {
    report.periods.emplace_back(report.from + d * 86400, report.from + (d + 1) * 86400);
    report.users[0].periods.push_back(static_cast<double>(d % 7));
  }
  const std::string narrow = render_table(report, 80).value_or("");
  std::istringstream lines(narrow);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(text_width(line), 80u) << line;
  EXPECT_NE(std::string::npos, narrow.find("DAYS: the last 8 of 30 for the terminal's width"))
      << narrow;
}

}  // namespace
}  // namespace kapstats_people
