/*
 * Builds the two hand-made reports whose numbers the formats' tests repeat in their expected
 * texts, so changing a value here changes those too. It also fixes the time zone before each test
 * and runs a chart through an external XML parser.
 */
#include "render_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "kapstats_core/child_process.h"

namespace kapstats_people {

using kapstats_db::Resource;

HeldReport summary() {
  HeldReport report;
  report.columns = {{"cpu", Resource::Cpu}, {"pmem", Resource::PMem}};
  report.with_mysql = true;
  report.from = 1714564800;  // 2024-05-01 12:00 to 15:00 UTC
  report.to = 1714575600;
  // Each cell reads usage, limit, faults; the MySQL values read CPU, I/O, CPU limit, I/O limit.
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
  // The peaks: the highest sample of each.
  plain.cells[0].peak = 37.5;
  plain.cells[1].peak = 1879048192.0;
  awkward.cells[1].peak = 512.0;
  report.users = {plain, awkward};
  report.resellers = {
      ResellerRecord{1000001001, "alice", {{25.0, 400.0, 1}, {10240.0, 1073741824.0, 2}}, 25.0}};
  report.resellers[0].cells[0].peak = 50.0;
  report.resellers[0].cells[1].peak = 20480.0;
  return report;
}

HeldReport detail() {
  HeldReport report;
  report.detail = true;
  report.id = 1001;
  report.columns = {{"cpu", Resource::Cpu}, {"vmem", Resource::VMem}};
  report.from = 1714564800;
  // The window spans 900 seconds, three buckets of 300, but only the first two get rows.
  report.to = 1714565700;
  report.time_unit = 300;
  for (std::int64_t from : {std::int64_t{1714565100}, std::int64_t{1714564800}}) {
    // True for the earliest bucket, which is pushed second: 50.25 without faults, against 200.0 at
    // its limit with 4 faults.
    const bool first = from == 1714564800;
    report.rows.push_back(bucket_row(
        from, from + 300,
        {{first ? 50.25 : 200.0, 200.0, first ? 0 : 4}, {1048575.0, 1099511627776.0, 0}}));
  }
  return report;
}

// The zone belongs to the whole process, so setting it before each test undoes a change made by an
// earlier one.
void Render::SetUp() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

void expect_well_formed(const std::string& svg) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kapstats-render-" + std::to_string(::getpid()) + ".svg");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // xmllint opens it.
  std::ofstream(path, std::ios::binary) << svg;
  kapstats_core::ChildSpec spec;
  spec.program = "/usr/bin/xmllint";
  spec.args = {"--noout", "--nonet", path.string()};
  const auto run = kapstats_core::run_child(spec);
  // Removed before the checks, because a failing ASSERT_TRUE returns at once and would leave the
  // file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(run);
  EXPECT_EQ(0, run->wait_status) << run->err;
  EXPECT_EQ("", run->err);
}

}  // namespace kapstats_people
