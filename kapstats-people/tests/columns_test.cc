// The column table: every column's unit comes from the resource table, and the ordering value
// is named and counted in its own unit whatever the ordering.
#include "kapstats_people/columns.h"

#include <gtest/gtest.h>

#include "held_report.h"

namespace kapstats_people {
namespace {

using kapstats_db::OrderColumn;
using kapstats_db::OrderMeasure;
using kapstats_db::Resource;

// A report with one account whose usage is 50, limit 100 and faults 7, and whose ordering value is
// also 7. Only the cpu column is requested, whatever `order` says, so a PMEM or EP heading can
// come only from the ordering itself.
HeldReport ordered_by(OrderKey order) {
  HeldReport report;
  report.columns = {{"cpu", Resource::Cpu}};
  report.order = order;
  report.users = {AccountRecord{1001, false, "alice", "", "", {{50, 100, 7}}, std::nullopt, 7}};
  return report;
}

TEST(OrderColumn, NamesTheOrderingInItsOwnUnit) {
  struct Case {
    OrderKey order;
    const char* heading;
    ValueKind kind;
    const char* chart_title;  // the start of the summary chart's title
  };
  // The titles stop after the comma, which pins down whether a unit is given: percent and bytes
  // appear in brackets, and counts go without. In the fifth case the third member of the ordering
  // is set, and the heading becomes plain "Faults" although the resource is still Cpu. The last
  // case leaves the resource part at its defaults, since the MySQL flag alone decides the column.
  const Case cases[] = {
      {{false, {Resource::Cpu, OrderMeasure::Average}},
       "CPU usage",
       ValueKind::PercentOfCore,
       "Accounts by CPU usage (% of one core), "},
      {{false, {Resource::Cpu, OrderMeasure::Faults}},
       "CPU faults",
       ValueKind::Count,
       "Accounts by CPU faults, "},
      {{false, {Resource::PMem, OrderMeasure::Average}},
       "PMEM usage",
       ValueKind::Bytes,
       "Accounts by PMEM usage (bytes), "},
      {{false, {Resource::Ep, OrderMeasure::Faults}},
       "EP faults",
       ValueKind::Count,
       "Accounts by EP faults, "},
      {{false, {Resource::Cpu, OrderMeasure::Average, true}},
       "Faults",
       ValueKind::Count,
       "Accounts by Faults, "},
      {{true, {}},
       "MySQL CPU usage",
       ValueKind::PercentOfCore,
       "Accounts by MySQL CPU usage (% of one core), "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    const HeldReport report = ordered_by(c.order);
    const ColumnSpec column = order_column(report);
    EXPECT_EQ(c.heading, column.heading);
    EXPECT_EQ(c.kind, column.kind);
    // The bars are the record's ordering value, not a usage of another unit.
    EXPECT_EQ(7.0, as_number(value_of(column, report.users[0])));
    // Searching for the opening tag together with the text ties the match to the start of a title
    // element. The rest of the title is left unchecked, and a failure prints the whole SVG.
    const std::string svg = render_svg(report);
    EXPECT_NE(std::string::npos, svg.find("<title>" + std::string(c.chart_title))) << svg;
  }
}

// Each value's key, heading, unit, place in the document and OpenMetrics family, from the one
// value table and the resource table.
TEST(ValueColumns, EveryWriterFindsEachValueInTheTable) {
  // "bogus" has no resource, so its columns show what a name outside the resource table falls back
  // to.
  const std::vector<ReportColumn> requested = {{"cpu", Resource::Cpu},
                                               {"vmem", Resource::VMem},
                                               {"io", Resource::Io},
                                               {"bogus", std::nullopt}};
  struct Expected {
    const char* key;
    const char* heading;
    ValueKind kind;
    const char* place;   // group.column.member in the document; "" for a value it does not have
    const char* family;  // after orvane_statistics_
    // The power of ten between the report's value and the exported one: -2 turns 50 percent of a
    // core into the ratio 0.5.
    int shift;
  };
  // The order matters, as the loop compares by position: usage, peak, limit and faults for each
  // requested column, then the four MySQL values, so 4 x 4 + 4 = 20 rows. Peaks have no place in
  // the document. All fault columns share the family "faults", even the one for "bogus", whose
  // other values have no family and count as plain numbers under an upper-cased heading.
  const Expected expected[] = {
      {"cpu", "CPU", ValueKind::PercentOfCore, "usage.cpu.kap", "cpu_ratio", -2},
      {"cpu_peak", "CPU-PEAK", ValueKind::PercentOfCore, "", "cpu_peak_ratio", -2},
      {"cpu_limit", "CPU-LIM", ValueKind::PercentOfCore, "limits.cpu.kap", "cpu_limit_ratio", -2},
      {"cpu_faults", "CPU-FLT", ValueKind::Count, "faults.cpu.kap", "faults", 0},
      {"vmem", "VMEM", ValueKind::Bytes, "usage.vmem.kap", "virtual_memory_bytes", 0},
      {"vmem_peak", "VMEM-PEAK", ValueKind::Bytes, "", "virtual_memory_peak_bytes", 0},
      {"vmem_limit", "VMEM-LIM", ValueKind::Bytes, "limits.vmem.kap", "virtual_memory_limit_bytes",
       0},
      {"vmem_faults", "VMEM-FLT", ValueKind::Count, "faults.vmem.kap", "faults", 0},
      {"io", "IO", ValueKind::Count, "usage.io.kap", "io", 0},
      {"io_peak", "IO-PEAK", ValueKind::Count, "", "io_peak", 0},
      {"io_limit", "IO-LIM", ValueKind::Count, "limits.io.kap", "io_limit", 0},
      {"io_faults", "IO-FLT", ValueKind::Count, "faults.io.kap", "faults", 0},
      {"bogus", "BOGUS", ValueKind::Count, "usage.bogus.kap", "", 0},
      {"bogus_peak", "BOGUS-PEAK", ValueKind::Count, "", "", 0},
      {"bogus_limit", "BOGUS-LIM", ValueKind::Count, "limits.bogus.kap", "", 0},
      {"bogus_faults", "BOGUS-FLT", ValueKind::Count, "faults.bogus.kap", "faults", 0},
      {"mysql_cpu", "MYSQL-CPU", ValueKind::PercentOfCore, "usage.cpu.mysql", "mysql_cpu_ratio",
       -2},
      {"mysql_cpu_limit", "MYSQL-CPU-LIM", ValueKind::PercentOfCore, "limits.cpu.mysql",
       "mysql_cpu_limit_ratio", -2},
      {"mysql_io", "MYSQL-IO", ValueKind::Bytes, "usage.io.mysql", "mysql_io_bytes", 0},
      {"mysql_io_limit", "MYSQL-IO-LIM", ValueKind::Bytes, "limits.io.mysql",
       "mysql_io_limit_bytes", 0},
  };
  // The second argument asks for the MySQL columns, which come after the requested ones.
  const std::vector<ColumnSpec> columns = value_columns(requested, true);
  // Must stop the test on a mismatch: the loop runs to the size of `columns` and would read past
  // the end of `expected` if there were more of them.
  ASSERT_EQ(std::size(expected), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(expected[i].key, columns[i].key);
    EXPECT_EQ(expected[i].heading, columns[i].heading);
    EXPECT_EQ(expected[i].kind, columns[i].kind);
    // Rebuilds the dotted path from its three parts, so "usage.cpu.kap" checks group, column and
    // member at once. A column in no group compares as an empty string, without asking for the key
    // of `DocumentGroup::None`.
    EXPECT_EQ(expected[i].place, columns[i].group == DocumentGroup::None
                                     ? std::string()
                                     : std::string(document_key(columns[i].group)) + "." +
                                           columns[i].column + "." +
                                           std::string(document_key(columns[i].member)));
    EXPECT_EQ(expected[i].family, columns[i].family);
    EXPECT_EQ(expected[i].shift, columns[i].decimal_shift);
  }
}

}  // namespace
}  // namespace kapstats_people
