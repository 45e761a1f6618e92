// Reguard history and limits in the reports, through the real binary.
#include <gtest/gtest.h>

#include "fixture_end_to_end.h"
#include "kapstats_db/engine.h"

namespace kapstats_cli::testing_support {
namespace {

class ReguardEndToEnd : public FixtureEndToEnd {
 protected:
  ReguardEndToEnd()
      : FixtureEndToEnd(
            {{{"alice", BUSY_UID}, {"bob", UNLIMITED_UID}, {"carol", TINY_UID}}, true}) {}

  void SetUp() override {
    FixtureEndToEnd::SetUp();
    // A skip or fatal failure in the base SetUp returns here as well, so the sandbox must not be
    // used after one.
    if (IsSkipped() || HasFailure()) return;
    calls_ = sandbox().scratch() + "/rgd-calls";
    // Each run appends its arguments as one line, then prints the same JSON whatever was asked.
    // The 999 values for alice are markers: they would appear in a report only if the helper's
    // limits replaced those of her reguard rows.
    sandbox().place_script(RGD_HELPER,
                           "echo \"$*\" >> " + calls_ +
                               "\n"
                               R"(echo '{"bob":{"cpu":150,"io":2},"alice":{"cpu":999,"io":999},)"
                               R"("carol":{"cpu":null,"io":5}}')"
                               "\n");
  }

  // One line per helper run. A test that expects no run compares with an empty string, as the log
  // is created only by the first run.
  std::string calls() const { return file_text(calls_); }
  // Reduces a report to its ids in document order, users before the bar and resellers after it, as
  // in "71001,71005|1000071001".
  std::string ids(const std::vector<std::string>& args) { return record_ids(report(args)); }

  // Path of the helper's log. It is set before the script is placed because the script text
  // contains it.
  std::string calls_;
};

TEST_F(ReguardEndToEnd, CpuAndMysqlColumns) {
  // Accounts with usage rows come first, in the order of their CPU usage; 71005, which has only
  // reguard rows, follows with zero kap figures.
  EXPECT_EQ(R"({"result":"success","timestamp":0,"users":[)"
            // The later reguard row of 71001: 12.34 shows as 12.3, (1.5 + 0.25) MiB as 1835008.
            R"({"domain":"N/A","faults":{"cpu":{"kap":3}},"id":71001,"limits":{"cpu":{"kap":100.0,)"
            R"("mysql":150},"io":{"mysql":5242880}},"reseller":"N/A","usage":{"cpu":{"kap":15.25,)"
            R"("mysql":12.3},"io":{"mysql":1835008}},"username":"alice"},)"
            // No reguard rows: the helper's limits, 150 and 2 x 1024.
            R"({"domain":"N/A","faults":{"cpu":{"kap":1}},"id":71002,"limits":{"cpu":{"kap":0.0,)"
            R"("mysql":150},"io":{"mysql":2048}},"reseller":"N/A","usage":{"cpu":{"kap":1.0,)"
            R"("mysql":0.0},"io":{"mysql":0}},"username":"bob"},)"
            R"({"domain":"N/A","faults":{"cpu":{"kap":5}},"id":71004,"limits":{"cpu":{"kap":100.0,)"
            R"("mysql":0},"io":{"mysql":0}},"reseller":"N/A","usage":{"cpu":{"kap":0.02,)"
            R"("mysql":0.0},"io":{"mysql":0}},"username":"N/A"},)"
            // 12.35 shows as 12.4.
            R"({"domain":"N/A","faults":{"cpu":{"kap":2}},"id":71003,"limits":{"cpu":{"kap":100.0,)"
            R"("mysql":200},"io":{"mysql":2097152}},"reseller":"N/A","usage":{"cpu":{"kap":0.003,)"
            R"("mysql":12.4},"io":{"mysql":1048576}},"username":"carol"},)"
            // Reguard rows only: the first of them, 0.05 showing as 0.1.
            R"({"domain":"N/A","faults":{"cpu":{"kap":0}},"id":71005,"limits":{"cpu":{"kap":0.0,)"
            R"("mysql":50},"io":{"mysql":4194304}},"reseller":"N/A","usage":{"cpu":{"kap":0.0,)"
            R"("mysql":0.1},"io":{"mysql":1048576}},"username":"N/A"}],"resellers":[)"
            R"({"faults":{"cpu":{"kap":6}},"id":1000071001,"limits":{"cpu":{"kap":400.0}},)"
            R"("name":"N/A","usage":{"cpu":{"kap":1.25}}}],"mySqlRgd":"disabled"})"
            "\n",
            report(FIRST_HOUR + std::vector<std::string>{"--show", "cpu,mysql"}));
  // A single run covers all the accounts that have a name. 71004 and 71005 have none, so they are
  // not asked about, and 71004 reports limits of 0.
  EXPECT_EQ("limits alice bob carol\n", calls());
}

TEST_F(ReguardEndToEnd, MysqlAloneRunsOnlyTheReguardQuery) {
  {
    // The inner scope closes this connection before the binary opens the same database.
    kapstats_core::StatsConfig config;
    config.sqlite_db_path = database_path();
    kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
    ASSERT_TRUE(engine);
    // With the usage table gone, a report that still read it would fail, so success below proves
    // that it was not queried.
    ASSERT_TRUE(engine->fetch_all({"DROP TABLE kap_stats2_history", {}}));
  }
  // Here 71001 shows its first reguard row, 3.0 with a limit of 100, where the report with the cpu
  // column shows the later one. 71002 has no reguard rows and is absent.
  EXPECT_EQ(
      R"({"result":"success","timestamp":0,"users":[)"
      R"({"domain":"N/A","id":71001,"limits":{"cpu":{"kap":0.0,"mysql":100},"io":{"kap":0.0,)"
      R"("mysql":2097152}},"reseller":"N/A","usage":{"cpu":{"kap":0.0,"mysql":3.0},"io":{)"
      R"("kap":0.0,"mysql":0}},"username":"alice"},)"
      R"({"domain":"N/A","id":71005,"limits":{"cpu":{"kap":0.0,"mysql":50},"io":{"kap":0.0,)"
      R"("mysql":4194304}},"reseller":"N/A","usage":{"cpu":{"kap":0.0,"mysql":0.1},"io":{)"
      R"("kap":0.0,"mysql":1048576}},"username":"N/A"},)"
      R"({"domain":"N/A","id":71003,"limits":{"cpu":{"kap":0.0,"mysql":200},"io":{"kap":0.0,)"
      R"("mysql":2097152}},"reseller":"N/A","usage":{"cpu":{"kap":0.0,"mysql":12.4},"io":{)"
      R"("kap":0.0,"mysql":1048576}},"username":"carol"}],"resellers":[],"mySqlRgd":"disabled"})"
      "\n",
      report(FIRST_HOUR + std::vector<std::string>{"--show", "mysql"}));
  // The counterpart: adding cpu brings the usage query back, which confirms that the dropped table
  // matters.
  EXPECT_EQ(R"({"result":"Failed to query KAP history","timestamp":0,"mySqlRgd":"disabled"})"
            "\n",
            report(FIRST_HOUR + std::vector<std::string>{"--show", "cpu,mysql"}));
}

TEST_F(ReguardEndToEnd, MysqlOrderingAndUsageFilter) {
  const std::vector<std::string> columns =
      FIRST_HOUR + std::vector<std::string>{"--show", "cpu,mysql"};
  // The reguard query's order (by time) leads, and the limit moves to it.
  EXPECT_EQ("71001,71005|1000071001",
            ids(columns + std::vector<std::string>{"--order-by", "mysql_io", "--limit", "2"}));
  // Accounts with reguard rows lead in time order, then 71002 and 71004, which have usage rows
  // only. The column name is accepted in upper case too.
  EXPECT_EQ("71001,71005,71003,71002,71004|1000071001",
            ids(columns + std::vector<std::string>{"--order-by", "MYSQL_CPU"}));
  // Only accounts with reguard rows keep their usage rows.
  EXPECT_EQ("71001,71003,71005|",
            ids(columns + std::vector<std::string>{"--by-usage", "mysql_cpu"}));
  // A plain filter keeps the reguard rows of the accounts it keeps.
  EXPECT_EQ("71004,71001|1000071001",
            ids(columns + std::vector<std::string>{"--by-fault", "cpu", "--threshold", "3"}));
}

// With a unit of one minute, the row at 12:03 falls in the bucket from 1714564980 to 1714565040,
// 180 seconds after the first one.
TEST_F(ReguardEndToEnd, DetailRowsJoinByBucketStart) {
  const std::string document =
      report(FIRST_HOUR +
             std::vector<std::string>{"--id", "71001", "--time-unit", "1m", "--show", "mysql"});
  // The rows at 12:00 and 12:03 are reguard rows at bucket starts; there are no usage rows.
  EXPECT_EQ(R"({"result":"success","timestamp":0,"user":[)"
            R"({"from":1714564800,"limits":{"cpu":{"kap":0.0,"mysql":100},"io":{"kap":0.0,)"
            R"("mysql":2097152}},"to":1714564860,"usage":{"cpu":{"kap":0.0,"mysql":3.0},"io":{)"
            R"("kap":0.0,"mysql":0}}},)"
            R"({"from":1714564980,"limits":{"cpu":{"kap":0.0,"mysql":150},"io":{"kap":0.0,)"
            R"("mysql":5242880}},"to":1714565040,"usage":{"cpu":{"kap":0.0,"mysql":12.3},"io":{)"
            R"("kap":0.0,"mysql":1835008}}}],"mySqlRgd":"disabled"})"
            "\n",
            document);
  // The account is asked about once, whatever the number of rows.
  EXPECT_EQ("limits alice\n", calls());
}

// A week of a real server's reguard samples passes the reguard history's cap of 100,000 rows:
// -v says so, the document keeps its rows, and the formats for people read the whole window's
// figures by an aggregate statement (here 71002's 100,000 samples of 2.0 % CPU and 3 MiB).
TEST_F(ReguardEndToEnd, AHistoryPastTheCapIsSaidAndTheFormatsReadTheWindow) {
  {
    kapstats_core::StatsConfig config;
    config.sqlite_db_path = database_path();
    kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
    ASSERT_TRUE(engine) << engine.error().message();
    // The recursion yields i from 0 to 99999, which is 100,000 rows. With the fixture's own
    // reguard rows, the window then holds more than the cap. The integer division i / 10 puts ten
    // rows on each second, so they span 10,000 seconds, less than the three-hour window.
    ASSERT_TRUE(engine->fetch_all(
        {"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
         "INSERT INTO kap_stats2_history_rgd (ts, uid, server_id, sum_cpu, sum_write, sum_read, "
         "limit_cpu_on_period_end, limit_read_on_period_end, limit_write_on_period_end, "
         "cause_of_restrict) SELECT " +
             std::to_string(FIXTURE_START + 200) +
             " + i / 10, 71002, 'localhost', 2.0, 1.0, 2.0, 70, 4, 5, 0 FROM n",
         {}}));
  }
  const std::vector<std::string> args = THREE_HOURS + std::vector<std::string>{"--show", "mysql"};
  // Run directly instead of through report(), because the warning is looked for on standard error.
  const ProcessOutput verbose =
      sandbox().run(std::vector<std::string>{"-j", "-v"} + args, Caller::Root, 0, {"TZ=UTC"});
  EXPECT_NE(std::string::npos,
            verbose.err.find("orvane-statistics: WARN kapstats_cli::run: The reguard history of "
                             "the window was cut at its cap of 100000 rows, at "))
      << verbose.err;
  // The warning must leave the JSON untouched: apart from the timestamp, the document is the same
  // with and without -v.
  EXPECT_EQ(without_timestamp(report(args)), without_timestamp(verbose.out));
  const ProcessOutput csv = sandbox().run(std::vector<std::string>{"--format", "csv"} + args,
                                          Caller::Root, 0, {"TZ=UTC"});
  // Write 1.0 plus read 2.0 gives 3 MiB, or 3145728; the limits 5 and 4 give 9 MiB, or 9437184.
  EXPECT_NE(std::string::npos, csv.out.find("account,71002,bob,N/A,N/A,,2.0,70,3145728,9437184"))
      << csv.out;
}

// Asking for the mysql column without the configuration file is no error: the report succeeds with
// empty lists, and the helper is not run.
TEST_F(ReguardEndToEnd, WithoutReguardConfiguredTheMysqlColumnIsLeftOut) {
  sandbox().remove_file("/etc/container/mysql-reguard.xml");
  EXPECT_EQ(R"({"result":"success","timestamp":0,"users":[],"resellers":[],"mySqlRgd":"disabled"})"
            "\n",
            report(FIRST_HOUR + std::vector<std::string>{"--show", "mysql"}));
  EXPECT_EQ("", calls());
}

}  // namespace
}  // namespace kapstats_cli::testing_support
