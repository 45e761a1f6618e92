// The same history on SQLite, MariaDB and PostgreSQL gives the same reports, byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "end_to_end.h"
#include "kapstats_db/engine.h"
#include "report_fixture.h"
#include "statistics_database.h"

namespace kapstats_cli::testing_support {
namespace {

using kapstats_core::Dialect;

constexpr Dialect DIALECTS[] = {Dialect::Sqlite, Dialect::MySql, Dialect::Postgres};

class ParityEndToEnd : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFailure()) return;
    for (Dialect dialect : DIALECTS) {
      if (std::optional<std::string> reason = StatisticsDatabase::unavailable_reason(dialect)) {
        if (std::getenv("CI") != nullptr) FAIL() << *reason;
        GTEST_SKIP() << *reason;
      }
    }
  }

  // Loads `data` into a database of every kind (then runs `alter` of the kind on it) and runs each
  // option set against each; every report must be the same as SQLite's. With `reguard`, reguard
  // is configured.
  void expect_same_reports(
      const kapstats_sample_data::SampleData& data,
      const std::vector<std::vector<std::string>>& option_sets, bool reguard,
      const std::function<std::vector<std::string>(Dialect)>& alter = nullptr) {
    std::vector<std::unique_ptr<Sandbox>> sandboxes;
    std::vector<std::unique_ptr<StatisticsDatabase>> databases;
    for (Dialect dialect : DIALECTS) {
      sandboxes.push_back(std::make_unique<Sandbox>());
      databases.push_back(std::make_unique<StatisticsDatabase>(*sandboxes.back(), dialect));
      std::optional<std::string> failure = databases.back()->load(data);
      ASSERT_FALSE(failure) << *failure;
      if (alter) {
        kapstats_core::Result<kapstats_db::DbEngine> engine =
            kapstats_db::DbEngine::open(databases.back()->config());
        ASSERT_TRUE(engine) << engine.error().message();
        for (const std::string& statement : alter(dialect)) {
          const auto done = engine->fetch_all({statement, {}});
          ASSERT_TRUE(done) << statement << ": " << done.error().message();
        }
      }
      databases.back()->install();
      if (reguard) sandboxes.back()->place_file("/etc/container/mysql-reguard.xml", "<reguard/>\n");
    }
    for (const std::vector<std::string>& options : option_sets) {
      SCOPED_TRACE(::testing::PrintToString(options));
      std::vector<std::string> args = {"-j"};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<std::string> reports;
      for (const std::unique_ptr<Sandbox>& sandbox : sandboxes) {
        const ProcessOutput output = sandbox->run(args, Caller::Root, 0, {"TZ=UTC"});
        EXPECT_EQ(0, output.exit_status);
        reports.push_back(without_timestamp(output.out));
      }
      EXPECT_EQ(0u, reports[0].find(R"({"result":"success")")) << reports[0];
      EXPECT_NE(std::string::npos, reports[0].find(R"("kap":)")) << "no records: " << reports[0];
      EXPECT_EQ(reports[0], reports[1]) << "MariaDB differs from SQLite";
      EXPECT_EQ(reports[0], reports[2]) << "PostgreSQL differs from SQLite";
    }
  }
};

TEST_F(ParityEndToEnd, HandMadeHistory) {
  const std::vector<std::string> hour = {"--from", "2024-05-01 12:00", "--to", "2024-05-01 13:00"};
  const std::vector<std::string> three = {"--from", "2024-05-01 12:00", "--to", "2024-05-01 15:00"};
  const auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  expect_same_reports(
      report_fixture(),
      {
          with(hour, {"--show", "all"}),
          with(three, {"--show", "all"}),
          with(hour, {"--show", "cpu,io", "--order-by", "cpu_faults", "--limit", "3"}),
          with(three, {"--show", "cpu", "--order-by", "io"}),
          with(hour, {"--show", "cpu", "--by-usage", "cpu", "--percentage", "10"}),
          with(three, {"--show", "cpu,ep", "--by-usage", "io", "--percentage", "1", "--by-fault",
                       "any", "--threshold", "2"}),
          with(hour, {"--show", "all", "--id", "71001", "--time-unit", "5m"}),
          with(three, {"--show", "all", "--id", "71001", "--time-unit", "1h"}),
          with(three, {"--show", "cpu,pmem", "--id", "71001", "--time-unit", "dyn"}),
          with(hour, {"--show", "mysql"}),
          with(hour, {"--show", "cpu,mysql", "--order-by", "mysql_cpu", "--limit", "2"}),
          with(hour, {"--show", "io,mysql", "--by-usage", "mysql_io"}),
          with(hour, {"--show", "mysql", "--id", "71001", "--time-unit", "1m"}),
      },
      true);
}

// Values the collector leaves NULL: an account whose ordering value is NULL comes last on every
// database, as SQLite and MariaDB place NULL in a descending order.
TEST_F(ParityEndToEnd, NullOrderingValuesComeLast) {
  const auto nullable_cpu = [](Dialect dialect) {
    const std::string insert =
        "INSERT INTO kap_stats2_history (created, id, server_id, cpu, cpu_limit, cpu_fault, mep, "
        "mep_limit, mep_fault, mem, mem_limit, mem_fault, memphy, lmemphy, memphy_fault, nproc, "
        "lnproc, nproc_fault, io, io_limit, io_fault, iops, liops, iops_fault) VALUES (" +
        std::to_string(FIXTURE_START + 60) +
        ", 71009, 'localhost', NULL, NULL, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 5, 9, 0, 1, 1, "
        "0)";
    switch (dialect) {
      case Dialect::Sqlite:
        return std::vector<std::string>{"CREATE TABLE raw_copy AS SELECT * FROM kap_stats2_history",
                                        "DROP TABLE kap_stats2_history",
                                        "ALTER TABLE raw_copy RENAME TO kap_stats2_history",
                                        insert};
      case Dialect::MySql:
        return std::vector<std::string>{
            "ALTER TABLE kap_stats2_history MODIFY cpu BIGINT NULL, MODIFY cpu_limit BIGINT NULL",
            insert};
      case Dialect::Postgres:
        break;
    }
    return std::vector<std::string>{
        "ALTER TABLE kap_stats2_history ALTER COLUMN cpu DROP NOT NULL, ALTER COLUMN cpu_limit "
        "DROP NOT NULL",
        insert};
  };
  const std::vector<std::string> hour = {"--from", "2024-05-01 12:00", "--to", "2024-05-01 13:00"};
  std::vector<std::vector<std::string>> option_sets;
  for (const char* order : {"cpu", "io"}) {
    std::vector<std::string> options = hour;
    for (const char* more : {"--show", "cpu,io", "--order-by", order}) options.push_back(more);
    option_sets.push_back(options);
  }
  expect_same_reports(report_fixture(), option_sets, false, nullable_cpu);
}

TEST_F(ParityEndToEnd, GeneratedHistory) {
  kapstats_sample_data::SampleOptions options;
  options.accounts = 40;
  options.resellers = 2;
  options.end = 1714608000;  // 2024-05-02 00:00 UTC
  options.start = options.end - 6 * 3600;
  options.seed = 7;
  expect_same_reports(kapstats_sample_data::generate_sample_data(options),
                      {
                          {"--from", "2024-05-01 18:00", "--to", "2024-05-02", "--show", "all"},
                          {"--from", "2024-05-01 22:30", "--to", "2024-05-01 23:30", "--show",
                           "cpu,io,iops", "--order-by", "io", "--limit", "10"},
                          {"--from", "2024-05-01 18:00", "--to", "2024-05-02", "--show", "all",
                           "--id", "1001", "--time-unit", "30m"},
                          {"--from", "2024-05-01 23:00", "--to", "2024-05-02", "--show", "all",
                           "--id", "1001", "--time-unit", "7m"},
                      },
                      false);
}

}  // namespace
}  // namespace kapstats_cli::testing_support
