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

// The order is relied on below: reports[0], reports[1] and reports[2] are read as SQLite, MariaDB
// and PostgreSQL, and DIALECTS[d] labels the run in sandboxes[d]. A new kind goes at the end and
// needs its own comparison in expect_same_reports.
constexpr Dialect DIALECTS[] = {Dialect::Sqlite, Dialect::MySql, Dialect::Postgres};

class ParityEndToEnd : public EndToEnd {
 protected:
  // A comparison needs all three databases, so a single unavailable one skips the whole test. With
  // CI set it fails instead, so that a build server cannot pass without having compared anything.
  void SetUp() override {
    EndToEnd::SetUp();
    // GTEST_SKIP and FAIL return just from the function they stand in, so a skip or failure in the
    // base SetUp has to be looked for here before going on.
    if (IsSkipped() || HasFailure()) return;
    for (Dialect dialect : DIALECTS) {
      if (std::optional<std::string> reason = StatisticsDatabase::unavailable_reason(dialect)) {
        if (std::getenv("CI") != nullptr) FAIL() << *reason;
        GTEST_SKIP() << *reason;
      }
    }
  }

  // Loads `data` into a database of every kind (then runs `alter` of the kind on it), each in a
  // sandbox of its own, with reguard configured when `reguard`.
  void load_everywhere(const kapstats_sample_data::SampleData& data, bool reguard,
                       const std::function<std::vector<std::string>(Dialect)>& alter = nullptr) {
    // The vectors are appended to and not cleared, so a test may load once; a second load would
    // shift the indices that the comparisons use.
    for (Dialect dialect : DIALECTS) {
      sandboxes.push_back(std::make_unique<Sandbox>());
      databases.push_back(std::make_unique<StatisticsDatabase>(*sandboxes.back(), dialect));
      std::optional<std::string> failure = databases.back()->load(data);
      // A failed assertion leaves this helper but not the test that called it. That is why callers
      // check HasFatalFailure() before they index into the vectors.
      ASSERT_FALSE(failure) << *failure;
      if (alter) {
        // The engine lives in this block alone, so this connection is gone before the database is
        // installed and the binary runs against it.
        kapstats_core::Result<kapstats_db::DbEngine> engine =
            kapstats_db::DbEngine::open(databases.back()->config());
        ASSERT_TRUE(engine) << engine.error().message();
        for (const std::string& statement : alter(dialect)) {
          const auto done = engine->fetch_all({statement, {}});
          ASSERT_TRUE(done) << statement << ": " << done.error().message();
        }
      }
      // Installed after loading and altering, so the binary is not run against a half-prepared
      // history.
      databases.back()->install();
      if (reguard) sandboxes.back()->place_file("/etc/container/mysql-reguard.xml", "<reguard/>\n");
    }
  }

  // Loads `data` as load_everywhere does and runs each option set against each database; every
  // report must be the same as SQLite's.
  void expect_same_reports(
      const kapstats_sample_data::SampleData& data,
      const std::vector<std::vector<std::string>>& option_sets, bool reguard,
      const std::function<std::vector<std::string>(Dialect)>& alter = nullptr) {
    // With reguard false no sandbox gets the reguard file, and the MySQL columns then stay out of
    // the reports; option sets that name mysql need true.
    load_everywhere(data, reguard, alter);
    if (HasFatalFailure()) return;
    for (const std::vector<std::string>& options : option_sets) {
      SCOPED_TRACE(::testing::PrintToString(options));
      std::vector<std::string> args = {"-j"};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<std::string> reports;
      for (const std::unique_ptr<Sandbox>& sandbox : sandboxes) {
        // The windows in the options are written without a zone. TZ=UTC makes "2024-05-01 12:00"
        // mean 1714564800 on any machine, which is where the fixture's history starts.
        const ProcessOutput output = sandbox->run(args, Caller::Root, 0, {"TZ=UTC"});
        EXPECT_EQ(0, output.exit_status);
        // The three runs happen at different moments, so their timestamps would differ even when
        // the reports agree.
        reports.push_back(without_timestamp(output.out));
      }
      // Three identical errors or three identical empty reports would also compare equal. This
      // check and the next one demand a success with records in it; SQLite's report is enough, as
      // the others must match it.
      EXPECT_EQ(0u, reports[0].find(R"({"result":"success")")) << reports[0];
      EXPECT_NE(std::string::npos, reports[0].find(R"("kap":)")) << "no records: " << reports[0];
      EXPECT_EQ(reports[0], reports[1]) << "MariaDB differs from SQLite";
      EXPECT_EQ(reports[0], reports[2]) << "PostgreSQL differs from SQLite";
    }
  }

  // A sample of `id` at FIXTURE_START + `offset` with CPU `cpu` of a limit of 100%: raw, or with a
  // `weight` an hourly row of that many samples.
  static void add_sample(kapstats_sample_data::SampleData& data, std::int64_t offset,
                         std::int64_t id, std::int64_t cpu, std::int64_t weight) {
    kapstats_sample_data::HistoryRecord r;
    r.created = FIXTURE_START + offset;
    r.id = id;
    r.cpu = cpu;
    r.cpu_limit = 10000;
    if (weight == 0) {
      data.raw.push_back(r);
    } else {
      r.time = weight;
      data.hourly.push_back(r);
    }
  }

  // Declared before the databases because members are destroyed in reverse order: each database
  // was built on a reference to its sandbox and must go first. The unique_ptr keeps a sandbox at
  // the same address while the vector grows.
  std::vector<std::unique_ptr<Sandbox>> sandboxes;
  std::vector<std::unique_ptr<StatisticsDatabase>> databases;
};

// The one-hour window covers the first hour of the fixture and the three-hour one reaches beyond
// it. The option sets cross these windows with ordering, limits, usage and fault filters,
// single-account series and the MySQL columns, since each of them can change the SQL that the
// three databases have to agree on.
TEST_F(ParityEndToEnd, HandMadeHistory) {
  const std::vector<std::string> hour = {"--from", "2024-05-01 12:00", "--to", "2024-05-01 13:00"};
  const std::vector<std::string> three = {"--from", "2024-05-01 12:00", "--to", "2024-05-01 15:00"};
  // Takes the base by value, so hour and three stay unchanged for the next option set.
  const auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  // Reguard is on for the mysql sets. Those that show mysql alone still pass the check for "kap":
  // because such records carry KAP fields with the value 0.0.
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
  // The added row belongs to 71009 at 12:01 (FIXTURE_START + 60), inside the queried hour. Its cpu
  // and cpu_limit are NULL while its io is 5, so the account has no value under one ordering and
  // an ordinary one under the other.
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
        // CREATE TABLE AS SELECT copies names and values but not the NOT NULL constraints, so the
        // renamed copy accepts the NULLs. The insert has to come last, once the copy bears the
        // name it uses.
        return std::vector<std::string>{"CREATE TABLE raw_copy AS SELECT * FROM kap_stats2_history",
                                        "DROP TABLE kap_stats2_history",
                                        "ALTER TABLE raw_copy RENAME TO kap_stats2_history",
                                        insert};
      case Dialect::MySql:
        // MODIFY replaces the whole column definition, so the type is restated together with NULL.
        return std::vector<std::string>{
            "ALTER TABLE kap_stats2_history MODIFY cpu BIGINT NULL, MODIFY cpu_limit BIGINT NULL",
            insert};
      // Leaves the switch for the return below it, which gives the lambda a result on every path.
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
  // Ordering by cpu meets the NULL; ordering by io is the control, where the same account sorts by
  // its 5.
  for (const char* order : {"cpu", "io"}) {
    std::vector<std::string> options = hour;
    for (const char* more : {"--show", "cpu,io", "--order-by", order}) options.push_back(more);
    option_sets.push_back(options);
  }
  expect_same_reports(report_fixture(), option_sets, false, nullable_cpu);
}

// The display series rule by rule, through the real binary on every database, held against values
// computed by hand. An account's minutes 12:00 to 13:00 (none 12:30 to 12:44; 13:00 is the seam,
// the last raw sample before the hourly part), the hourly row of 13:00-14:00, minutes 14:01 to
// 14:09, every minute's server-wide row; reguard samples at 12:02:30, 12:07 and 12:37, off any
// bucket's start, the last in minutes without a KAP sample.
TEST_F(ParityEndToEnd, TheSeriesOfEachRuleOnEveryDatabase) {
  constexpr std::int64_t UID = 7101;
  kapstats_sample_data::SampleData data;
  const auto sample = [&data](std::int64_t offset, std::int64_t id, std::int64_t cpu,
                              std::int64_t weight = 0) {
    add_sample(data, offset, id, cpu, weight);
  };
  for (std::int64_t minute = 0; minute <= 60; ++minute) {
    sample(minute * 60, 0, 0);
    if (minute < 30 || minute >= 45) sample(minute * 60, UID, minute == 60 ? 4000 : 1000);
  }
  sample(7200, 0, 0, 60);
  sample(7200, UID, 6000, 60);
  for (std::int64_t minute = 121; minute <= 129; ++minute) {
    sample(minute * 60, 0, 0);
    sample(minute * 60, UID, 2000);
  }
  for (const auto& [offset, cpu] :
       std::vector<std::pair<std::int64_t, double>>{{150, 3}, {420, 12}, {2220, 6}}) {
    kapstats_sample_data::RgdRecord r;
    r.ts = FIXTURE_START + offset;
    r.uid = UID;
    r.sum_cpu = cpu;
    r.sum_read = 0.5;
    r.limit_cpu_on_period_end = 150;
    r.limit_read_on_period_end = 1;
    r.limit_write_on_period_end = 1;
    data.rgd.push_back(r);
  }
  load_everywhere(data, true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string head =
      "from,to,from_local,to_local,span_from,span_to,samples,source,cpu,cpu_peak,cpu_limit,"
      "cpu_faults,mysql_cpu,mysql_cpu_limit,mysql_io,mysql_io_limit\r\n";
  // 12:00-13:00: 45 of the account's samples at 10% over 60; the three reguard samples' mean.
  // 13:00-14:00: the seam (40%) and the hourly row (60% over 60 samples), by their samples:
  // (4000 + 6000 x 60) / 61 = 5967.21, 59.672%. 14:00: nine samples at 20%, to the window's end.
  // The peaks: 10% of the minutes, 60% of the hourly row (its hour's mean, above the seam's 40%),
  // 20%.
  const std::string hours =
      head +
      "1714564800,1714568400,2024-05-01T12:00:00+00:00,2024-05-01T13:00:00+00:00,1714564800,"
      "1714568400,60,raw,7.5,10.0,100.0,0,7.0,150,524288,2097152\r\n"
      "1714568400,1714572000,2024-05-01T13:00:00+00:00,2024-05-01T14:00:00+00:00,1714568400,"
      "1714572000,61,mixed,59.672,60.0,100.0,0,,,,\r\n"
      "1714572000,1714575600,2024-05-01T14:00:00+00:00,2024-05-01T15:00:00+00:00,1714572000,"
      "1714572600,9,raw,20.0,20.0,100.0,0,,,,\r\n";
  // Below an hour the hourly row and the seam are one row over that hour.
  const std::string half_hours =
      head +
      "1714564800,1714566600,2024-05-01T12:00:00+00:00,2024-05-01T12:30:00+00:00,1714564800,"
      "1714566600,30,raw,10.0,10.0,100.0,0,7.5,150,524288,2097152\r\n"
      "1714566600,1714568400,2024-05-01T12:30:00+00:00,2024-05-01T13:00:00+00:00,1714566600,"
      "1714568400,30,raw,5.0,10.0,100.0,0,6.0,150,524288,2097152\r\n"
      "1714568400,1714572000,2024-05-01T13:00:00+00:00,2024-05-01T14:00:00+00:00,1714568400,"
      "1714572000,61,mixed,59.672,60.0,100.0,0,,,,\r\n"
      "1714572000,1714573800,2024-05-01T14:00:00+00:00,2024-05-01T14:30:00+00:00,1714572000,"
      "1714572600,9,raw,20.0,20.0,100.0,0,,,,\r\n";
  // 12:35-12:40 holds a reguard sample and no KAP sample: no KAP value, never 0.
  const std::string reguard_alone =
      "\r\n1714566900,1714567200,2024-05-01T12:35:00+00:00,2024-05-01T12:40:00+00:00,1714566900,"
      "1714567200,,,,,,,6.0,150,524288,2097152\r\n";
  const std::vector<std::string> window = {"--from",   "2024-05-01 12:00",
                                           "--to",     "2024-05-01 14:10",
                                           "--id",     std::to_string(UID),
                                           "--show",   "cpu,mysql",
                                           "--format", "csv"};
  for (std::size_t d = 0; d < sandboxes.size(); ++d) {
    SCOPED_TRACE(static_cast<int>(DIALECTS[d]));
    const auto csv = [&](const char* unit) {
      std::vector<std::string> args = window;
      args.push_back("--time-unit");
      args.push_back(unit);
      const ProcessOutput output = sandboxes[d]->run(args, Caller::Root, 0, {"TZ=UTC"});
      EXPECT_EQ(0, output.exit_status) << output.err;
      return output.out;
    };
    EXPECT_EQ(hours, csv("1h"));
    EXPECT_EQ(half_hours, csv("30m"));
    const std::string minutes = csv("5m");
    EXPECT_NE(std::string::npos, minutes.find(reguard_alone)) << minutes;
  }
}

// Below an hour, a detail for people reads the raw minutes wherever the raw table holds them and
// the hourly rows only for the hours it no longer holds whole; the JSON document keeps its rule.
// An account at 10% in every minute from 13:01 (the raw minutes of 12:00-13:00 pruned), its
// hourly rows of 13:00 (30%), 14:00 and 15:00 (50%, what reading them would show).
TEST_F(ParityEndToEnd, MinutesWhereTheRawTableKeepsThem) {
  constexpr std::int64_t UID = 7102;
  kapstats_sample_data::SampleData data;
  const auto sample = [&data](std::int64_t offset, std::int64_t id, std::int64_t cpu,
                              std::int64_t weight = 0) {
    add_sample(data, offset, id, cpu, weight);
  };
  for (std::int64_t minute = 61; minute <= 180; ++minute) {
    sample(minute * 60, 0, 0);
    sample(minute * 60, UID, 1000);
  }
  for (const auto& [hour, cpu] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3000}, {2, 5000}, {3, 5000}}) {
    sample(hour * 3600, 0, 0, 60);
    sample(hour * 3600, UID, cpu, 60);
  }
  // The last sandbox of each kind gets an index that finds an account's rows.
  load_everywhere(data, false);
  ASSERT_FALSE(HasFatalFailure());
  const std::string head =
      "from,to,from_local,to_local,span_from,span_to,samples,source,cpu,cpu_peak,cpu_limit,"
      "cpu_faults\r\n";
  // 12:00-13:00 from its hourly row (one row over its hour, below an hour); then the minutes.
  const std::string minutes =
      head +
      "1714564800,1714568400,2024-05-01T12:00:00+00:00,2024-05-01T13:00:00+00:00,1714564800,"
      "1714568400,60,hourly,30.0,30.0,100.0,0\r\n"
      "1714568400,1714570200,2024-05-01T13:00:00+00:00,2024-05-01T13:30:00+00:00,1714568400,"
      "1714570200,29,raw,10.0,10.0,100.0,0\r\n"
      "1714570200,1714572000,2024-05-01T13:30:00+00:00,2024-05-01T14:00:00+00:00,1714570200,"
      "1714572000,30,raw,10.0,10.0,100.0,0\r\n"
      "1714572000,1714573800,2024-05-01T14:00:00+00:00,2024-05-01T14:30:00+00:00,1714572000,"
      "1714573800,30,raw,10.0,10.0,100.0,0\r\n"
      "1714573800,1714575600,2024-05-01T14:30:00+00:00,2024-05-01T15:00:00+00:00,1714573800,"
      "1714575600,30,raw,10.0,10.0,100.0,0\r\n";
  const std::vector<std::string> detail = {"--id", std::to_string(UID), "--show",
                                           "cpu",  "--time-unit",       "30m"};
  const std::vector<std::string> two_hours = {"--from", "2024-05-01 13:00", "--to",
                                              "2024-05-01 15:00"};
  // Three hours: past the window whose minutes are read without an index on the account.
  const std::vector<std::string> three_hours = {"--from", "2024-05-01 12:00", "--to",
                                                "2024-05-01 15:00"};
  for (std::size_t d = 0; d < sandboxes.size(); ++d) {
    SCOPED_TRACE(static_cast<int>(DIALECTS[d]));
    const auto run = [&](std::vector<std::string> args) {
      const ProcessOutput output = sandboxes[d]->run(args, Caller::Root, 0, {"TZ=UTC"});
      EXPECT_EQ(0, output.exit_status) << output.err;
      return output.out;
    };
    // Two hours: the minutes, the hourly rows of 14:00 and 15:00 left unread.
    const std::string two = run(std::vector<std::string>{"--format", "csv"} + two_hours + detail);
    EXPECT_EQ(head + minutes.substr(minutes.find("\r\n1714568400,1714570200") + 2), two);
    // The document's buckets still read the hourly rows of its covered range: 50% at 14:00.
    const std::string document = run(std::vector<std::string>{"-j"} + two_hours + detail);
    EXPECT_NE(std::string::npos, document.find(R"("cpu":{"kap":50.0})")) << document;
    // Three hours without the index: the hourly rows, and the title says how to get minutes.
    const std::string table =
        run(std::vector<std::string>{"--format", "table"} + three_hours + detail);
    EXPECT_NE(std::string::npos,
              table.find("(minutes not read past 2 hours without an index on (server_id, id, "
                         "created): a shorter window, or that index, reads them)"))
        << table;
    EXPECT_NE(std::string::npos, table.find("50.0%")) << table;
    // With the index, the three hours read the minutes too.
    kapstats_core::Result<kapstats_db::DbEngine> engine =
        kapstats_db::DbEngine::open(databases[d]->config());
    ASSERT_TRUE(engine) << engine.error().message();
    ASSERT_TRUE(engine->fetch_all(
        {"CREATE INDEX raw_by_account ON kap_stats2_history (server_id, id, created)", {}}));
    EXPECT_EQ(minutes, run(std::vector<std::string>{"--format", "csv"} + three_hours + detail));
  }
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
  // The formats for people's figures the document does not have (peaks, each account's hours)
  // are the same numbers on every database.
  for (const char* order : {"cpu", "io_faults", "cpu_peak", "any_faults"}) {
    SCOPED_TRACE(order);
    std::vector<std::string> csvs;
    for (const std::unique_ptr<Sandbox>& sandbox : sandboxes) {
      const ProcessOutput output =
          sandbox->run({"--format", "csv", "--from", "2024-05-01 18:00", "--to", "2024-05-02",
                        "--show", "cpu,io", "--order-by", order, "--limit", "8"},
                       Caller::Root, 0, {"TZ=UTC"});
      EXPECT_EQ(0, output.exit_status) << output.err;
      csvs.push_back(output.out);
    }
    EXPECT_NE(std::string::npos, csvs[0].find("\r\nperiod,1")) << csvs[0];
    EXPECT_EQ(csvs[0], csvs[1]) << "MariaDB differs from SQLite";
    EXPECT_EQ(csvs[0], csvs[2]) << "PostgreSQL differs from SQLite";
  }
}

}  // namespace
}  // namespace kapstats_cli::testing_support
