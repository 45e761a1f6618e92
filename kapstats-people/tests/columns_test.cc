// The column table: every column's unit comes from the resource table, and the ordering value
// is named and counted in its own unit whatever the ordering.
#include "kapstats_people/columns.h"

#include <gtest/gtest.h>

#include "kapstats_people/render.h"

namespace kapstats_people {
namespace {

using kapstats_db::Measure;
using kapstats_db::OrderColumn;
using kapstats_db::Resource;

Report ordered_by(OrderKey order) {
  Report report;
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
  const Case cases[] = {
      {{false, {Resource::Cpu, Measure::Average}},
       "CPU usage",
       ValueKind::PercentOfCore,
       "Accounts by CPU usage (% of one core), "},
      {{false, {Resource::Cpu, Measure::Faults}},
       "CPU faults",
       ValueKind::Count,
       "Accounts by CPU faults, "},
      {{false, {Resource::PMem, Measure::Peak}},
       "PMEM peak",
       ValueKind::Bytes,
       "Accounts by PMEM peak (bytes), "},
      {{false, {Resource::Ep, Measure::Limit}},
       "EP limit",
       ValueKind::Count,
       "Accounts by EP limit (processes), "},
      {{false, {Resource::Cpu, Measure::Average, true}},
       "Faults",
       ValueKind::Count,
       "Accounts by Faults, "},
      {{true, {}}, "MySQL CPU usage", ValueKind::Count, "Accounts by MySQL CPU usage, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    const Report report = ordered_by(c.order);
    const ColumnSpec column = order_column(report);
    EXPECT_EQ(c.heading, column.heading);
    EXPECT_EQ(c.kind, column.kind);
    // The bars are the record's ordering value, not a usage of another unit.
    EXPECT_EQ(7.0, as_number(value_of(column, report.users[0])));
    const std::string svg = render_svg(report);
    EXPECT_NE(std::string::npos, svg.find("<title>" + std::string(c.chart_title))) << svg;
  }
}

TEST(ValueColumns, UnitsComeFromTheResourceTable) {
  Report report;
  report.columns = {{"cpu", Resource::Cpu},
                    {"vmem", Resource::VMem},
                    {"io", Resource::Io},
                    {"bogus", std::nullopt}};
  report.with_mysql = true;
  struct Expected {
    const char* key;
    const char* heading;
    ValueKind kind;
    const char* path;
  };
  const Expected expected[] = {
      {"cpu", "CPU", ValueKind::PercentOfCore, "usage.cpu.kap"},
      {"cpu_limit", "CPU-LIM", ValueKind::PercentOfCore, "limits.cpu.kap"},
      {"cpu_faults", "CPU-FLT", ValueKind::Count, "faults.cpu.kap"},
      {"vmem", "VMEM", ValueKind::Bytes, "usage.vmem.kap"},
      {"vmem_limit", "VMEM-LIM", ValueKind::Bytes, "limits.vmem.kap"},
      {"vmem_faults", "VMEM-FLT", ValueKind::Count, "faults.vmem.kap"},
      {"io", "IO", ValueKind::Count, "usage.io.kap"},
      {"io_limit", "IO-LIM", ValueKind::Count, "limits.io.kap"},
      {"io_faults", "IO-FLT", ValueKind::Count, "faults.io.kap"},
      {"bogus", "BOGUS", ValueKind::Count, "usage.bogus.kap"},
      {"bogus_limit", "BOGUS-LIM", ValueKind::Count, "limits.bogus.kap"},
      {"bogus_faults", "BOGUS-FLT", ValueKind::Count, "faults.bogus.kap"},
      {"mysql_cpu", "MYSQL-CPU", ValueKind::Count, "usage.cpu.mysql"},
      {"mysql_cpu_limit", "MYSQL-CPU-LIM", ValueKind::Count, "limits.cpu.mysql"},
      {"mysql_io", "MYSQL-IO", ValueKind::Bytes, "usage.io.mysql"},
      {"mysql_io_limit", "MYSQL-IO-LIM", ValueKind::Bytes, "limits.io.mysql"},
  };
  const std::vector<ColumnSpec> columns = value_columns(report, true);
  ASSERT_EQ(std::size(expected), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(expected[i].key, columns[i].key);
    EXPECT_EQ(expected[i].heading, columns[i].heading);
    EXPECT_EQ(expected[i].kind, columns[i].kind);
    EXPECT_EQ(expected[i].path, columns[i].member_path);
  }
}

}  // namespace
}  // namespace kapstats_people
