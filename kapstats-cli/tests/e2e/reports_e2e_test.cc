// Summary and detail reports through the real binary, against hand-computed expectations on a
// small SQLite history.
#include <gtest/gtest.h>

#include "fixture_end_to_end.h"

namespace kapstats_cli::testing_support {
namespace {

class ReportsEndToEnd : public FixtureEndToEnd {
 protected:
  ReportsEndToEnd() : FixtureEndToEnd({{{"alice", BUSY_UID}, {"carol", TINY_UID}}}) {}

  // Reduces a report to its ids in order, for tests that care about selection and sorting but not
  // about the figures.
  std::string ids(const std::vector<std::string>& args) { return record_ids(report(args)); }
};

TEST_F(ReportsEndToEnd, SummaryOfOneHour) {
  // The expected text takes 0 as its timestamp because report returns documents with that value in
  // place of the real time.
  EXPECT_EQ(first_hour_summary(0),
            report(FIRST_HOUR + std::vector<std::string>{"--show", "cpu,vmem", "--show", "FOO"}));
}

TEST_F(ReportsEndToEnd, HourlyRowsReplaceTheRawRowsOfTheirHour) {
  // 71001: (400 + 400 + 400 + 900 x 60) / 64 samples; its raw 13:30 row lies in the hourly row's
  // hour and is left out. The raw table keeps one server-wide sample of the 60 that hour stands
  // for (its minutes were pruned): the four raw samples of 12:00 and the hour's weight count.
  EXPECT_EQ(
      R"({"result":"success","timestamp":0,"users":[)"
      R"({"domain":"N/A","faults":{"io":{"kap":0}},"id":71001,"limits":{"io":{"kap":1000.0}},)"
      R"("reseller":"N/A","usage":{"io":{"kap":862.5}},"username":"alice"},)"
      R"({"domain":"N/A","faults":{"io":{"kap":0}},"id":71002,"limits":{"io":{"kap":1000.0}},)"
      R"("reseller":"N/A","usage":{"io":{"kap":2.5}},"username":"N/A"},)"
      R"({"domain":"N/A","faults":{"io":{"kap":0}},"id":71004,"limits":{"io":{"kap":1000.0}},)"
      R"("reseller":"N/A","usage":{"io":{"kap":0.188}},"username":"N/A"},)"
      R"({"domain":"N/A","faults":{"io":{"kap":0}},"id":71003,"limits":{"io":{"kap":1000.0}},)"
      R"("reseller":"N/A","usage":{"io":{"kap":0.125}},"username":"carol"}],"resellers":[)"
      R"({"faults":{"io":{"kap":0}},"id":1000071001,"limits":{"io":{"kap":1000.0}},"name":"N/A",)"
      R"("usage":{"io":{"kap":0.313}}}],"mySqlRgd":"disabled"})"
      "\n",
      report(THREE_HOURS + std::vector<std::string>{"--show", "io"}));
  const std::string cpu = report(THREE_HOURS + std::vector<std::string>{"--show", "cpu"});
  EXPECT_NE(std::string::npos, cpu.find(R"("usage":{"cpu":{"kap":29.078}})")) << cpu;
  EXPECT_NE(std::string::npos, cpu.find(R"("faults":{"cpu":{"kap":7}},"id":71001)")) << cpu;
}

// Each case adds options to the same first-hour CPU report. By usage the rows stand as 71001
// (15.25), the reseller (1.25), 71002 (1.0), 71004 (0.02) and 71003 (0.003); by faults as the
// reseller (6), 71004 (5), 71001 (3), 71003 (2) and 71002 (1).
TEST_F(ReportsEndToEnd, OrderingLimitAndFilters) {
  const std::vector<std::string> cpu = FIRST_HOUR + std::vector<std::string>{"--show", "cpu"};
  struct Case {
    std::vector<std::string> options;
    const char* ids;
  };
  // With a limit of 2 the reseller takes the second place, so only one account is left. Ordering
  // by io works although only cpu is shown. The fault threshold is inclusive, since 71001 has
  // exactly 3, and the fault filters also sort by faults. A percentage of 0 still leaves out
  // 71002, whose limit is 0.
  const Case cases[] = {
      {{}, "71001,71002,71004,71003|1000071001"},
      {{"--order-by", "CPU_Faults"}, "71004,71001,71003,71002|1000071001"},
      {{"--order-by", "io"}, "71001,71002,71004,71003|1000071001"},
      // The limit cuts the query's rows, reseller rows among them.
      {{"--limit", "2"}, "71001|1000071001"},
      {{"--limit", "3", "--order-by", "cpu_faults"}, "71004,71001|1000071001"},
      // 15.25 of 100 passes 10 percent; a limit of 0 never passes.
      {{"--by-usage", "cpu", "--percentage", "10"}, "71001|"},
      {{"--by-usage", "CPU", "--percentage", "1"}, "71001|"},
      {{"--by-usage", "cpu", "--percentage", "0"}, "71001,71004,71003|1000071001"},
      {{"--by-fault", "cpu", "--threshold", "3"}, "71004,71001|1000071001"},
      {{"--by-fault", "any"}, "71004,71001,71003,71002|1000071001"},
  };
  for (const Case& c : cases) {
    // Names the options in a failure message, since all cases share one assertion.
    SCOPED_TRACE(::testing::PrintToString(c.options));
    EXPECT_EQ(c.ids, ids(cpu + c.options));
  }
}

TEST_F(ReportsEndToEnd, WithoutColumnsNoQueryRuns) {
  // The database has no tables a query could fail on: nothing is asked of it.
  sandbox().place_file("/var/kap/empty.db", "");
  // Points the program at the empty file instead of the fixture's history.
  sandbox().place_file(kapstats_core::CONFIG_PATH, "db_path = /var/kap/empty.db\n");
  EXPECT_EQ(R"({"result":"success","timestamp":0,"users":[],"resellers":[],"mySqlRgd":"disabled"})"
            "\n",
            report(FIRST_HOUR));
  // Asking for one column makes the program query, and the query fails on the missing tables. The
  // document then has neither users nor resellers.
  EXPECT_EQ(R"({"result":"Failed to query KAP history","timestamp":0,"mySqlRgd":"disabled"})"
            "\n",
            report(FIRST_HOUR + std::vector<std::string>{"--show", "cpu"}));
}

// Samples at 120 and 180 seconds fall in the window, and the account's only row there is the one
// at 240, so the usage is 1000 / 2 = 500, shown as 5.0.
TEST_F(ReportsEndToEnd, DetailBucketsAlignToTheUnit) {
  // The window starts at 12:02; the bucket still starts at 12:00, with the two server-wide
  // samples of the window in it.
  EXPECT_EQ(R"({"result":"success","timestamp":0,"user":[{"faults":{"cpu":{"kap":0}},)"
            R"("from":1714564800,"limits":{"cpu":{"kap":100.0}},"to":1714565100,)"
            R"("usage":{"cpu":{"kap":5.0}}}],"mySqlRgd":"disabled"})"
            "\n",
            report({"--id", "71001", "--from", "2024-05-01 12:02", "--to", "2024-05-01 13:00",
                    "--time-unit", "5m", "--show", "cpu"}));
}

TEST_F(ReportsEndToEnd, DetailWithTheHourlyRange) {
  // The hourly row is stamped 14:00 and so fills the bucket that starts then, with 3000 shown as
  // 30.0. There is no bucket for 13:00, because the raw 13:30 row gives way to the hourly one.
  EXPECT_EQ(R"({"result":"success","timestamp":0,"user":[)"
            R"({"faults":{"cpu":{"kap":3},"io":{"kap":0}},"from":1714564800,)"
            R"("limits":{"cpu":{"kap":100.0},"io":{"kap":1000.0}},"to":1714568400,)"
            R"("usage":{"cpu":{"kap":15.25},"io":{"kap":300.0}}},)"
            R"({"faults":{"cpu":{"kap":4},"io":{"kap":0}},"from":1714572000,)"
            R"("limits":{"cpu":{"kap":100.0},"io":{"kap":1000.0}},"to":1714575600,)"
            R"("usage":{"cpu":{"kap":30.0},"io":{"kap":900.0}}}],"mySqlRgd":"disabled"})"
            "\n",
            report(THREE_HOURS + std::vector<std::string>{"--id", "71001", "--time-unit", "1h",
                                                          "--show", "cpu,io"}));
}

// The caller is carol, who asks for the id of alice but receives her own figures: 2 faults and
// 0.003, not the 3 faults and 15.25 of 71001.
TEST_F(ReportsEndToEnd, AnOrdinaryUserGetsItsOwnSeries) {
  EXPECT_EQ(R"({"result":"success","timestamp":0,"user":[{"faults":{"cpu":{"kap":2}},)"
            R"("from":1714564800,"limits":{"cpu":{"kap":100.0}},"to":1714565100,)"
            R"("usage":{"cpu":{"kap":0.003}}}],"mySqlRgd":"disabled"})"
            "\n",
            report(FIRST_HOUR + std::vector<std::string>{"--id", "71001", "--time-unit", "5m",
                                                         "--show", "cpu"},
                   Caller::User, TINY_UID));
}

}  // namespace
}  // namespace kapstats_cli::testing_support
