/*
 * Checks the SQL that the usage history reports run, the decisions made before running it, and the
 * reading of result rows. The statement tests mostly start from one fixed query over the window
 * 1000 to 9000, pass it to a builder and compare text and arguments exactly, so even a moved space
 * or column fails them. Where a covered range is given, it is 3601 to 7200 with both ends
 * included: hourly rows stand in for the raw rows there. Longer SQLite texts are written out here,
 * while their MySQL and PostgreSQL forms are read from files. The tests that need a real database
 * open a temporary SQLite file named after the process id.
 */
#include "kapstats_db/history_query.h"
#include "kapstats_db/history_samples.h"
#include "kapstats_db/history_statements.h"
#include "sqlite_plan.h"

#include "reference_statements.h"
#include "select_list.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>

#include <unistd.h>

namespace kapstats_db {
namespace {

using kapstats_core::Dialect;

// The 29 select items of the summary for SQLite, each average over the server-wide sample count.
const std::string SUMMARY_DEN =
    "(SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM kap_stats2_history WHERE id = 0 AND "
    "server_id = ? AND created >= 1000 AND created < 9000)";
// Four items for each of seven resources plus anyF give the 29. SUMMARY_DEN has to occur in here
// character for character, because the summary test finds it by text and replaces it with the
// literal count. An average weights each value by time, so an hourly row with time 60 counts like
// 60 raw rows. The limit is 0 as soon as one row has a limit of 0, since MIN is then not above 0:
// limits 50 and 0 give 0, limits 50 and 80 give 80.
const std::string SUMMARY_LIST =
    "CAST(SUM(cpu * time) AS REAL) / (SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM "
    "kap_stats2_history WHERE id = 0 AND server_id = ? AND created >= 1000 AND created < 9000) as "
    "aCPU, "
    "CASE WHEN SUM(time) > 0 THEN MAX(cpu) ELSE 0 END as mCPU, "
    "CASE WHEN MIN(cpu_limit) > 0 THEN MAX(cpu_limit) ELSE 0 END as lCPU, SUM(cpu_fault) as CPUf, "
    "CAST(SUM(mep * time) AS REAL) / (SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM "
    "kap_stats2_history WHERE id = 0 AND server_id = ? AND created >= 1000 AND created < 9000) as "
    "aEP, "
    "CASE WHEN SUM(time) > 0 THEN MAX(mep) ELSE 0 END as mEP, "
    "CASE WHEN MIN(mep_limit) > 0 THEN MAX(mep_limit) ELSE 0 END as lEP, SUM(mep_fault) as EPf, "
    "CAST(SUM(mem * time) AS REAL) / (SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM "
    "kap_stats2_history WHERE id = 0 AND server_id = ? AND created >= 1000 AND created < 9000) as "
    "aVMem, "
    "CASE WHEN SUM(time) > 0 THEN MAX(mem) ELSE 0 END as mVMem, "
    "CASE WHEN MIN(mem_limit) > 0 THEN MAX(mem_limit) ELSE 0 END as lVMem, SUM(mem_fault) as "
    "VMemF, "
    "CAST(SUM(memphy * time) AS REAL) / (SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM "
    "kap_stats2_history WHERE id = 0 AND server_id = ? AND created >= 1000 AND created < 9000) as "
    "aPMem, "
    "CASE WHEN SUM(time) > 0 THEN MAX(memphy) ELSE 0 END as mPMem, "
    "CASE WHEN MIN(lmemphy) > 0 THEN MAX(lmemphy) ELSE 0 END as lPMem, SUM(memphy_fault) as PMemF, "
    "CAST(SUM(nproc * time) AS REAL) / (SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM "
    "kap_stats2_history WHERE id = 0 AND server_id = ? AND created >= 1000 AND created < 9000) as "
    "aNproc, "
    "CASE WHEN SUM(time) > 0 THEN MAX(nproc) ELSE 0 END as mNproc, "
    "CASE WHEN MIN(lnproc) > 0 THEN MAX(lnproc) ELSE 0 END as lNproc, SUM(nproc_fault) as NprocF, "
    "CAST(SUM(io * time) AS REAL) / (SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM "
    "kap_stats2_history WHERE id = 0 AND server_id = ? AND created >= 1000 AND created < 9000) as "
    "aIO, "
    "CASE WHEN SUM(time) > 0 THEN MAX(io) ELSE 0 END as mIO, "
    "CASE WHEN MIN(io_limit) > 0 THEN MAX(io_limit) ELSE 0 END as lIO, SUM(io_fault) as IOf, "
    "CAST(SUM(iops * time) AS REAL) / (SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM "
    "kap_stats2_history WHERE id = 0 AND server_id = ? AND created >= 1000 AND created < 9000) as "
    "aIOPS, "
    "CASE WHEN SUM(time) > 0 THEN MAX(iops) ELSE 0 END as mIOPS, "
    "CASE WHEN MIN(liops) > 0 THEN MAX(liops) ELSE 0 END as lIOPS, SUM(iops_fault) as IOPSf, "
    "SUM(cpu_fault) + SUM(mep_fault) + SUM(mem_fault) + SUM(memphy_fault) + SUM(nproc_fault) + "
    "SUM(io_fault) + SUM(iops_fault) as anyF";

// The same for the detail report, over each bucket's sample count.
const std::string DETAIL_LIST =
    "CAST(SUM(cpu) AS REAL) / COALESCE(time_counts.tc, 1) as aCPU, "
    "CASE WHEN SUM(time) > 0 THEN MAX(cpu) ELSE 0 END as mCPU, "
    "CASE WHEN MIN(cpu_limit) > 0 THEN MAX(cpu_limit) ELSE 0 END as lCPU, SUM(cpu_fault) as CPUf, "
    "CAST(SUM(mep) AS REAL) / COALESCE(time_counts.tc, 1) as aEP, "
    "CASE WHEN SUM(time) > 0 THEN MAX(mep) ELSE 0 END as mEP, "
    "CASE WHEN MIN(mep_limit) > 0 THEN MAX(mep_limit) ELSE 0 END as lEP, SUM(mep_fault) as EPf, "
    "CAST(SUM(mem) AS REAL) / COALESCE(time_counts.tc, 1) as aVMem, "
    "CASE WHEN SUM(time) > 0 THEN MAX(mem) ELSE 0 END as mVMem, "
    "CASE WHEN MIN(mem_limit) > 0 THEN MAX(mem_limit) ELSE 0 END as lVMem, SUM(mem_fault) as "
    "VMemF, "
    "CAST(SUM(memphy) AS REAL) / COALESCE(time_counts.tc, 1) as aPMem, "
    "CASE WHEN SUM(time) > 0 THEN MAX(memphy) ELSE 0 END as mPMem, "
    "CASE WHEN MIN(lmemphy) > 0 THEN MAX(lmemphy) ELSE 0 END as lPMem, SUM(memphy_fault) as PMemF, "
    "CAST(SUM(nproc) AS REAL) / COALESCE(time_counts.tc, 1) as aNproc, "
    "CASE WHEN SUM(time) > 0 THEN MAX(nproc) ELSE 0 END as mNproc, "
    "CASE WHEN MIN(lnproc) > 0 THEN MAX(lnproc) ELSE 0 END as lNproc, SUM(nproc_fault) as NprocF, "
    "CAST(SUM(io) AS REAL) / COALESCE(time_counts.tc, 1) as aIO, "
    "CASE WHEN SUM(time) > 0 THEN MAX(io) ELSE 0 END as mIO, "
    "CASE WHEN MIN(io_limit) > 0 THEN MAX(io_limit) ELSE 0 END as lIO, SUM(io_fault) as IOf, "
    "CAST(SUM(iops) AS REAL) / COALESCE(time_counts.tc, 1) as aIOPS, "
    "CASE WHEN SUM(time) > 0 THEN MAX(iops) ELSE 0 END as mIOPS, "
    "CASE WHEN MIN(liops) > 0 THEN MAX(liops) ELSE 0 END as lIOPS, SUM(iops_fault) as IOPSf, "
    "SUM(cpu_fault) + SUM(mep_fault) + SUM(mem_fault) + SUM(memphy_fault) + SUM(nproc_fault) + "
    "SUM(io_fault) + SUM(iops_fault) as anyF";

// The branches of a UNION ALL are matched by position, not by name, so the raw and the hourly
// branch both take their columns from this one list.
const std::string COLUMNS =
    "id, cpu, cpu_limit, cpu_fault, mep, mep_limit, mep_fault, mem, mem_limit, mem_fault, memphy, "
    "lmemphy, memphy_fault, nproc, lnproc, nproc_fault, io, io_limit, io_fault, iops, liops, "
    "iops_fault";
// The expected text of a statement in MySQL's or PostgreSQL's SQL, as kept beside the tests
// (statements/<name>.<dialect>.sql, one line): PostgreSQL casts to DOUBLE PRECISION, numbers its
// placeholders and puts NULL last in a descending order; MySQL divides without a cast.
std::string expected_text(const std::string& name, Dialect dialect) {
  // A dialect other than MySQL selects the postgres file, so callers handle SQLite themselves
  // before coming here.
  const std::string path = std::string(KAPSTATS_DB_TESTS_DIR) + "/statements/" + name + "." +
                           (dialect == Dialect::MySql ? "mysql" : "postgres") + ".sql";
  // A file that cannot be opened leaves the text empty. The check below then reports the path, and
  // the test goes on to fail its own comparison too.
  std::ifstream file(path);
  std::string text;
  // Only the first line is read, without its line break; a statement wrapped over several lines
  // would be cut short.
  std::getline(file, text);
  EXPECT_FALSE(text.empty()) << path;
  return text;
}

// The values set here are spelled out in the expected texts of many tests, so changing one means
// changing those texts and the files beside the tests. The window takes in its start and leaves
// out its end: 1000 is inside, 9000 is not. A limit of 0 stands for no LIMIT clause, and the order
// given here comes out as CPUf DESC.
HistoryQuery summary_query() {
  HistoryQuery query;
  query.server_id = "web1";
  query.from = 1000;
  query.to = 9000;
  query.order_by = OrderColumn{Resource::Cpu, OrderMeasure::Faults, false};
  query.limit = 0;
  return query;
}

// The summary's filters, shared by the program and the reference statements, in each dialect's
// own SQL: PostgreSQL casts to DOUBLE PRECISION, SQLite to REAL, MySQL divides without a cast.
TEST(HavingClause, BothFiltersInEachDialect) {
  HistoryQuery query = summary_query();
  // Io is named before Cpu on purpose: the conditions come out in the order of the filter's keys,
  // not in a fixed order of resources.
  query.usage_filter = UsageFilter{{Resource::Io, Resource::Cpu}, 0.9};
  // A FaultKey without a resource stands for the sum over all seven fault columns, while one with
  // a resource tests that column alone.
  query.fault_filter = FaultFilter{{FaultKey{}, FaultKey{Resource::Cpu}}, 1};
  // NULLIF turns a limit of 0 into NULL, which makes the whole ratio NULL, so a resource without a
  // limit cannot satisfy the filter and nothing is divided by zero. With SUM(io * time) = 43200, a
  // count of 480 and a limit of 100, the ratio is 90 / 100 = 0.9 and the row passes.
  const std::string io_limit =
      "NULLIF(CASE WHEN MIN(io_limit) > 0 THEN MAX(io_limit) ELSE 0 END, 0)";
  const std::string cpu_limit =
      "NULLIF(CASE WHEN MIN(cpu_limit) > 0 THEN MAX(cpu_limit) ELSE 0 END, 0)";
  // Keys within one filter are joined by OR and the two filters by AND. The leading " AND " is
  // part of this string because it follows the usage filter in the full clause.
  const std::string faults =
      " AND (SUM(cpu_fault) + SUM(mep_fault) + SUM(mem_fault) + SUM(memphy_fault) + "
      "SUM(nproc_fault) + SUM(io_fault) + SUM(iops_fault) >= 1 OR SUM(cpu_fault) >= 1)";
  struct Case {
    Dialect dialect;
    std::string expected;
  };
  const Case cases[] = {
      {Dialect::Sqlite, " HAVING ((CAST(SUM(io * time) AS REAL) / 480) / " + io_limit +
                            " >= 0.9 OR (CAST(SUM(cpu * time) AS REAL) / 480) / " + cpu_limit +
                            " >= 0.9)" + faults},
      {Dialect::Postgres, " HAVING ((CAST(SUM(io * time) AS DOUBLE PRECISION) / 480) / " +
                              io_limit +
                              " >= 0.9 OR (CAST(SUM(cpu * time) AS DOUBLE PRECISION) / 480) / " +
                              cpu_limit + " >= 0.9)" + faults},
      {Dialect::MySql, " HAVING ((SUM(io * time) / 480) / " + io_limit +
                           " >= 0.9 OR (SUM(cpu * time) / 480) / " + cpu_limit + " >= 0.9)" +
                           faults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dialect));
    EXPECT_EQ(c.expected, having_clause(c.dialect, query, "480"));
  }
  // With the usage filter gone, the fault filter comes first and must not carry the AND; substr(5)
  // drops the five characters of " AND ". With both filters gone the result is an empty string,
  // not a bare HAVING.
  query.usage_filter.reset();
  EXPECT_EQ(" HAVING " + faults.substr(5), having_clause(Dialect::Sqlite, query, "480"));
  query.fault_filter.reset();
  EXPECT_EQ("", having_clause(Dialect::Sqlite, query, "480"));
}

// The program's summary: the sample count written once as a literal, the raw rows around the
// covered range in one condition or in a branch each, ties ordered by id.
TEST(SummaryStatement, CountOnceTwoBranchesAndTiesById) {
  HistoryQuery query = summary_query();
  query.fault_filter = FaultFilter{{FaultKey{Resource::Io}}, 2};
  query.ids = std::vector<std::int64_t>{1001, 1000001001};
  // The ids are written into the text as numbers in the order given, so they add nothing to the
  // argument list. The filter has to stand in every branch of the union, as each branch reads its
  // table on its own.
  const std::string idf = " AND id IN (1001,1000001001)";
  std::string list = SUMMARY_LIST;
  // Each search starts from the beginning again, which ends because "480" does not contain the
  // text looked for. The seven subqueries vanish together with their seven placeholders, so the
  // program's statement binds the server id only for the row sources.
  for (size_t at = list.find(SUMMARY_DEN); at != std::string::npos; at = list.find(SUMMARY_DEN)) {
    list.replace(at, SUMMARY_DEN.size(), "480");
  }
  // This is the form with a branch for each side of the covered range. The bounds meet without
  // overlap: raw rows from 1000 to 3600, hourly rows from 3601 to 7200, raw rows from 7201 to
  // 8999. A row matching two branches would be counted twice. Raw rows get the weight 1, hourly
  // rows bring their own time.
  const std::string expected =
      "SELECT id, " + list + " FROM (SELECT " + COLUMNS +
      ", 1 as time FROM kap_stats2_history WHERE server_id = ? AND created >= 1000 AND created "
      "< 3601" +
      idf + " UNION ALL SELECT " + COLUMNS +
      ", 1 as time FROM kap_stats2_history WHERE server_id = ? AND created > 7200 AND created < "
      "9000" +
      idf + " UNION ALL SELECT " + COLUMNS +
      ", time FROM kap_stats2_history_x60 WHERE server_id = ? AND created >= 3601 AND "
      "created <= 7200" +
      idf +
      ") AS data WHERE id != 0 GROUP BY id HAVING (SUM(io_fault) >= 2) ORDER BY CPUf DESC, id "
      "ASC";
  const std::string branches_raw =
      "WHERE server_id = ? AND created >= 1000 AND created < 3601" + idf + " UNION ALL SELECT " +
      COLUMNS +
      ", 1 as time FROM kap_stats2_history WHERE server_id = ? AND created > 7200 AND created < "
      "9000";
  // The one-condition form is derived from the branch form by swapping the two raw branches for
  // one with an OR. The replaced part ends just before the second id filter, which therefore stays
  // behind and closes the merged branch. The parentheses around the OR are needed, since AND binds
  // tighter and the server and id filters would otherwise cover only one side.
  std::string one_condition = expected;
  one_condition.replace(one_condition.find(branches_raw), branches_raw.size(),
                        "WHERE server_id = ? AND ((created >= 1000 AND created < 3601) OR "
                        "(created > 7200 AND created < 9000))");
  for (Dialect dialect : {Dialect::Sqlite, Dialect::MySql, Dialect::Postgres}) {
    SCOPED_TRACE(static_cast<int>(dialect));
    const bool sqlite = dialect == Dialect::Sqlite;
    // Without the third value of the range the raw rows are read by one branch, so the server id
    // is bound twice: once for the raw table and once for the hourly one.
    SqlStatement statement = build_summary_statement(dialect, query, HourlyRange{3601, 7200}, 480);
    EXPECT_EQ(sqlite ? one_condition : expected_text("summary-range", dialect), statement.text);
    EXPECT_EQ(std::vector<std::string>(2, "web1"), statement.args);
    // The third value set to true asks for a branch on each side of the range. That adds one more
    // server id, three in all.
    statement = build_summary_statement(dialect, query, HourlyRange{3601, 7200, true}, 480);
    EXPECT_EQ(sqlite ? expected : expected_text("summary-branches", dialect), statement.text);
    EXPECT_EQ(std::vector<std::string>(3, "web1"), statement.args);
  }
  // The query still carries its ids, yet the count must not filter by them: it is taken from the
  // server-wide rows with id 0. An empty window counts as 1 through NULLIF and COALESCE, so the
  // averages divided by it have no zero divisor.
  const SqlStatement count = build_sample_count_statement(Dialect::Postgres, query, std::nullopt);
  EXPECT_EQ(
      "SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM kap_stats2_history WHERE id = 0 AND "
      "server_id = $1 AND created >= 1000 AND created < 9000",
      count.text);
  EXPECT_EQ(std::vector<std::string>{"web1"}, count.args);
  // Over a covered range: the raw rows, those inside the range, and the hourly rows' weight there.
  const SqlStatement covered =
      build_sample_count_statement(Dialect::Postgres, query, HourlyRange{3601, 7200});
  // Placeholders are numbered by their place in the text. The subquery on the hourly table stands
  // in the select list, ahead of the outer WHERE, so it takes $1 and the raw table takes $2.
  EXPECT_EQ(
      "SELECT COUNT(*), COUNT(CASE WHEN created >= 3601 AND created <= 7200 THEN 1 END), (SELECT "
      "SUM(time) FROM kap_stats2_history_x60 WHERE id = 0 AND server_id = $1 AND created >= 3601 "
      "AND created <= 7200) FROM kap_stats2_history WHERE id = 0 AND server_id = $2 AND created "
      ">= 1000 AND created < 9000",
      covered.text);
  EXPECT_EQ(std::vector<std::string>(2, "web1"), covered.args);
}

TEST(ReferenceSummaryStatement, PostgresNumbersEveryPlaceholder) {
  HistoryQuery query = summary_query();
  query.usage_filter = UsageFilter{{Resource::Cpu}, 0.5};
  const SqlStatement statement =
      reference_summary_statement(Dialect::Postgres, query, HourlyRange{3601, 7200});
  ASSERT_EQ(10u, statement.args.size());
  // Each search continues from the previous hit, so the numbers have to appear in rising order
  // through the text and not merely be present.
  size_t at = 0;
  for (int n = 1; n <= 10; ++n) {
    // The space after the number matters: without it, looking for $1 would also be satisfied by
    // $10.
    at = statement.text.find("$" + std::to_string(n) + " ", at);
    // This has to stop the test at once, because npos would otherwise become the starting point of
    // the next search.
    ASSERT_NE(std::string::npos, at) << n;
  }
  // Ten arguments must meet exactly ten numbers, so no $11 may remain, and the marker __SID_PH__
  // must not survive into the finished text.
  EXPECT_EQ(std::string::npos, statement.text.find("$11"));
  EXPECT_EQ(std::string::npos, statement.text.find("__SID_PH__"));
}

TEST(SummaryStatement, OrderKeysAndLimits) {
  struct Case {
    OrderColumn order_by;
    std::uint32_t limit;
    const char* clause;
  };
  // A default OrderColumn sorts by the CPU average. When the third value is true, the sort uses
  // the sum of all faults and the named resource no longer matters: Cpu with Faults and true gives
  // anyF, not CPUf. The tie-break by id is there in every case, with or without a limit.
  const Case cases[] = {
      {OrderColumn{}, 0, " ORDER BY aCPU DESC, id ASC"},
      {{Resource::Io, OrderMeasure::Average, false}, 7, " ORDER BY aIO DESC, id ASC LIMIT 7"},
      {{Resource::Cpu, OrderMeasure::Faults, true}, 0, " ORDER BY anyF DESC, id ASC"},
      {{Resource::VMem, OrderMeasure::Faults, false}, 1, " ORDER BY VMemF DESC, id ASC LIMIT 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    HistoryQuery query = summary_query();
    query.order_by = c.order_by;
    query.limit = c.limit;
    const std::string text = build_summary_statement(Dialect::Sqlite, query, std::nullopt, 8).text;
    // Only the end of the text is compared, cut to the length of the clause. This also shows that
    // nothing follows it: a LIMIT wrongly added for a limit of 0 would shift the tail and fail.
    EXPECT_EQ(c.clause, text.substr(text.size() - std::string(c.clause).size()));
  }
  // A filter that is present but has no keys has no condition to write, and an empty pair of
  // parentheses after HAVING would be invalid SQL, so the clause must be left out entirely.
  HistoryQuery no_keys = summary_query();
  no_keys.usage_filter = UsageFilter{{}, 0.9};
  no_keys.fault_filter = FaultFilter{{}, 1};
  EXPECT_EQ(std::string::npos,
            build_summary_statement(Dialect::Sqlite, no_keys, std::nullopt, 8).text.find("HAVING"));
  // An empty id list means no restriction by id. It must not become IN (), which MySQL and
  // PostgreSQL reject as a syntax error.
  HistoryQuery empty_ids = summary_query();
  empty_ids.ids = std::vector<std::int64_t>{};
  EXPECT_EQ(
      std::string::npos,
      build_summary_statement(Dialect::Sqlite, empty_ids, std::nullopt, 8).text.find(" IN ("));
}

// The count is read by a scan when the window holds more than half of the time between the
// server's first and last raw sample, and only on SQLite with an index to seek them by.
TEST(SampleCount, ByScanWhenTheWindowHoldsMostOfTheServersRows) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kapstats-count-" + std::to_string(::getpid()) + ".db");
  // The tables are created without IF NOT EXISTS, so a file left over under the same name would
  // make the setup fail.
  std::filesystem::remove(path);
  kapstats_core::StatsConfig config;
  config.sqlite_db_path = path.string();
  kapstats_core::Result<DbEngine> engine = DbEngine::open(config);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->fetch_all(
      {"CREATE TABLE kap_stats2_history (created BIGINT, id BIGINT, server_id TEXT)", {}}));
  ASSERT_TRUE(engine->fetch_all(
      {"CREATE INDEX time_index ON kap_stats2_history (server_id, created)", {}}));
  // The samples of localhost span 1000 to 1999. The row of the other server at 5000 would stretch
  // that span to 4000 if the server id were ignored, and the window 1000 to 1600 would then fall
  // below half.
  ASSERT_TRUE(
      engine->fetch_all({"INSERT INTO kap_stats2_history VALUES (1000, 0, 'localhost'), "
                         "(1999, 0, 'localhost'), (5000, 0, 'other')",
                         {}}));
  HistoryQuery query = summary_query();
  query.server_id = "localhost";
  struct Case {
    std::int64_t from;
    std::int64_t to;
    bool indexed;
    bool scan;
  };
  // Against a span of 999, the window 1000 to 1600 holds 600, more than half, and is scanned; 1000
  // to 1400 holds only 400 and is not. The window 0 to 9000 covers the whole span, 3000 to 9000
  // none of it. The last case repeats the widest window without an index, where the answer is
  // false whatever the window.
  for (const Case& c :
       {Case{0, 9000, true, true}, Case{1000, 1600, true, true}, Case{1000, 1400, true, false},
        Case{3000, 9000, true, false}, Case{0, 9000, false, false}}) {
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
    query.from = c.from;
    query.to = c.to;
    EXPECT_EQ(c.scan, count_by_scan(*engine, query, c.indexed));
  }
  query.server_id = "nowhere";  // no rows: nothing to scan for
  EXPECT_FALSE(count_by_scan(*engine, query, true));
  // NOT INDEXED is SQLite's own syntax for forbidding the use of an index on a table, which is
  // what forces the scan.
  EXPECT_NE(std::string::npos,
            build_sample_count_statement(Dialect::Sqlite, query, std::nullopt, true)
                .text.find(" NOT INDEXED "));
  // PostgreSQL does not know these words, so the request for a scan must leave its text unchanged.
  EXPECT_EQ(std::string::npos,
            build_sample_count_statement(Dialect::Postgres, query, std::nullopt, true)
                .text.find("INDEXED"));
  std::filesystem::remove(path);
}

TEST(DetailStatement, WithAndWithoutRange) {
  HistoryQuery query = summary_query();
  query.detail_id = 1001;
  query.time_unit = 300;
  // The reference statement lists io before mem and each of lmemphy, lnproc and liops before its
  // usage column. This differs from COLUMNS, so the two lists cannot be merged without changing
  // the expected text.
  const std::string columns =
      "created, cpu, cpu_limit, cpu_fault, mep, mep_limit, mep_fault, io, io_limit, io_fault, "
      "mem, mem_limit, mem_fault, lmemphy, memphy, memphy_fault, lnproc, nproc, nproc_fault, "
      "liops, iops, iops_fault";
  // Integer division drops the remainder, so a time moves back to the start of its bucket: 1000 /
  // 300 is 3, times 300 is 900. The first bucket can therefore begin before the window does.
  const std::string bucket = "CAST(created / 300 AS INTEGER) * 300";
  const std::string window = " AND server_id = ? AND created >= 1000 AND created < 9000";
  const std::string list = DETAIL_LIST;
  // The reference form counts the server-wide samples in a second subquery and joins them by
  // bucket. The LEFT JOIN keeps a bucket of the id that has no server-wide row, and the outer
  // COALESCE then divides by 1. The two subqueries bind one server id each.
  const std::string without_range =
      "SELECT " + bucket + " as time_bucket, " + list + " FROM (SELECT " + columns +
      ", 1 as time FROM kap_stats2_history WHERE id = 1001" + window +
      ") AS data LEFT JOIN "
      "(SELECT " +
      bucket +
      " as bucket, COALESCE(COUNT(*), 1) as tc FROM kap_stats2_history "
      "WHERE id = 0" +
      window + " GROUP BY bucket) AS time_counts ON " + bucket +
      " = time_counts.bucket GROUP BY time_bucket, time_counts.tc ORDER BY time_bucket ASC";
  const std::string outside = " AND NOT (created >= 3601 AND created <= 7200)";
  const std::string inside = " AND server_id = ? AND created >= 3601 AND created <= 7200";
  // In the count subquery an hourly row weighs 1, not its time, which fits the detail averages:
  // they sum the values without multiplying by time, so each row counts once above and below the
  // division. Two tables in each of the two subqueries make four server ids.
  const std::string with_range =
      "SELECT " + bucket + " as time_bucket, " + list + " FROM (SELECT " + columns +
      ", 1 as time FROM kap_stats2_history WHERE id = 1001" + window + outside +
      " UNION ALL SELECT " + columns + ", time FROM kap_stats2_history_x60 WHERE id = 1001" +
      inside + ") AS data LEFT JOIN (SELECT " + bucket +
      " as bucket, COALESCE(SUM(time), 1) as "
      "tc FROM (SELECT created, 1 as time FROM kap_stats2_history WHERE id = 0" +
      window + outside +
      " UNION ALL SELECT created, 1 as time FROM kap_stats2_history_x60 WHERE id = 0" + inside +
      ") AS tcdata GROUP BY bucket) AS time_counts ON " + bucket +
      " = time_counts.bucket GROUP BY time_bucket, time_counts.tc ORDER BY time_bucket ASC";
  for (Dialect dialect : {Dialect::Sqlite, Dialect::MySql, Dialect::Postgres}) {
    SCOPED_TRACE(static_cast<int>(dialect));
    // SQLite's text as written here; the others' as kept beside the tests (FLOOR for the bucket).
    const auto expected = [dialect](const std::string& sqlite_text, const char* name) {
      return dialect == Dialect::Sqlite ? sqlite_text : expected_text(name, dialect);
    };
    SqlStatement statement = reference_detail_statement(dialect, query, std::nullopt);
    EXPECT_EQ(expected(without_range, "reference-detail"), statement.text);
    EXPECT_EQ(2u, statement.args.size());
    statement = reference_detail_statement(dialect, query, HourlyRange{3601, 7200});
    EXPECT_EQ(expected(with_range, "reference-detail-range"), statement.text);
    EXPECT_EQ(4u, statement.args.size());
    // The program reads the id's rows and the server-wide rows and groups them in one pass: a
    // server-wide row's values are NULL and it only counts as a sample; the raw rows around the
    // covered range in one condition or in a branch each.
    std::string masked = "created";
    // A CASE without ELSE gives NULL for the server-wide rows, and SUM, MAX and MIN skip NULL.
    // Those rows can thus share a group with the id's rows without touching their sums, peaks or
    // limits.
    for (const char* column :
         {"cpu",   "cpu_limit", "cpu_fault",   "mep",    "mep_limit", "mep_fault",
          "mem",   "mem_limit", "mem_fault",   "memphy", "lmemphy",   "memphy_fault",
          "nproc", "lnproc",    "nproc_fault", "io",     "io_limit",  "io_fault",
          "iops",  "liops",     "iops_fault"}) {
      masked += std::string(", CASE WHEN id = 1001 THEN ") + column + " END AS " + column;
    }
    // The zero column marks the rows that make up the divisor and the own column those of the id.
    // They are kept apart because both kinds of row fall into the same bucket.
    masked += ", CASE WHEN id = 0 THEN 1 END AS zero, CASE WHEN id = 1001 THEN 1 END AS own";
    // The time is masked as well, so that SUM(time) > 0 looks only at the id's own rows. Reading
    // both ids in one go needs a single server id for each branch.
    const std::string rows_head = "SELECT " + masked +
                                  ", CASE WHEN id = 1001 THEN 1 END as time FROM "
                                  "kap_stats2_history WHERE id IN (0, 1001) AND server_id = ?";
    const std::string hourly_rows = " UNION ALL SELECT " + masked +
                                    ", CASE WHEN id = 1001 THEN time END as time FROM "
                                    "kap_stats2_history_x60 WHERE id IN (0, 1001)" +
                                    inside;
    // The one-pass list differs from the reference list only in its divisor. SUM(zero) is NULL
    // when a bucket has no server-wide row, and COALESCE makes it 1, the same default as in the
    // joined form.
    const std::string one_pass_list = std::regex_replace(
        list, std::regex("COALESCE\\(time_counts\\.tc, 1\\)"), "COALESCE(SUM(zero), 1)");
    // Grouping by bucket alone would also return buckets with nothing but server-wide rows; HAVING
    // COUNT(own) > 0 drops them. For a bucket where the id has cpu values 10 and 30 and the server
    // has four samples, the average is 40 / 4 = 10, so samples in which the id is absent count as
    // zero use.
    const auto program = [&](const std::string& rows) {
      return "SELECT " + bucket + " as time_bucket, " + one_pass_list + " FROM (" + rows +
             ") AS data GROUP BY time_bucket HAVING COUNT(own) > 0 ORDER BY time_bucket ASC";
    };
    EXPECT_EQ(expected(program(rows_head + " AND created >= 1000 AND created < 9000"), "detail"),
              build_detail_statement(dialect, query, std::nullopt).text);
    EXPECT_EQ(expected(program(rows_head +
                               " AND ((created >= 1000 AND created < 3601) OR (created > "
                               "7200 AND created < 9000))" +
                               hourly_rows),
                       "detail-range"),
              build_detail_statement(dialect, query, HourlyRange{3601, 7200}).text);
    EXPECT_EQ(expected(program(rows_head + " AND created >= 1000 AND created < 3601 UNION ALL " +
                               rows_head + " AND created > 7200 AND created < 9000" + hourly_rows),
                       "detail-branches"),
              build_detail_statement(dialect, query, HourlyRange{3601, 7200, true}).text);
  }
}

// The rows of a detail report's series: the id's and the server-wide rows, raw outside the
// covered range and hourly inside it, in the order the series requires (by the time each begins
// to stand for, an hourly row before a raw sample of the same time), the same text in every
// dialect but for PostgreSQL's numbered placeholders.
TEST(SampleStatement, RowsInTheOrderTheSeriesRequires) {
  HistoryQuery query = summary_query();
  query.detail_id = 1001;
  query.time_unit = 300;
  const std::string columns =
      "cpu, cpu_limit, cpu_fault, mep, mep_limit, mep_fault, mem, mem_limit, mem_fault, memphy, "
      "lmemphy, memphy_fault, nproc, lnproc, nproc_fault, io, io_limit, io_fault, iops, liops, "
      "iops_fault";
  // The outer select puts hourly, created, id and time ahead of the usage columns, while the inner
  // branches have their own order. Both inner branches must agree with each other, as the union
  // goes by position.
  const std::string head = "SELECT hourly, created, id, time, " + columns + " FROM (";
  // The text stops right before the placeholder, so that each case can add its own mark and then
  // the time condition.
  const std::string raw = "SELECT created, id, " + columns +
                          ", 0 as hourly, 1 as time FROM kap_stats2_history WHERE id IN (0, 1001) "
                          "AND server_id = ";
  const std::string hourly = " UNION ALL SELECT created, id, " + columns +
                             ", 1 as hourly, time FROM kap_stats2_history_x60 WHERE id IN (0, "
                             "1001) AND server_id = ";
  // An hourly row created at 7200 sorts as 3600, the start of the hour it stands for. A raw sample
  // at 3600 has the same key, and hourly DESC puts the hourly row first. At equal times the
  // server-wide row with id 0 comes before the row of id 1001.
  const std::string order =
      ") AS data ORDER BY CASE WHEN hourly = 1 THEN created - 3600 ELSE created END, hourly "
      "DESC, id";
  struct Case {
    Dialect dialect;
    std::array<const char*, 3> places;  // the placeholders, in order
  };
  const Case cases[] = {{Dialect::Sqlite, {"?", "?", "?"}},
                        {Dialect::MySql, {"?", "?", "?"}},
                        {Dialect::Postgres, {"$1", "$2", "$3"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dialect));
    // The numbers follow the text from left to right across the branches: without a range only the
    // first is used, with one raw branch the hourly table takes the second, and with two raw
    // branches it takes the third.
    const std::string p1 = c.places[0], p2 = c.places[1], p3 = c.places[2];
    SqlStatement statement = build_sample_statement(c.dialect, query, std::nullopt);
    EXPECT_EQ(head + raw + p1 + " AND created >= 1000 AND created < 9000" + order, statement.text);
    EXPECT_EQ(std::vector<std::string>{"web1"}, statement.args);
    statement = build_sample_statement(c.dialect, query, HourlyRange{3601, 7200});
    EXPECT_EQ(head + raw + p1 +
                  " AND ((created >= 1000 AND created < 3601) OR (created > 7200 AND created < "
                  "9000))" +
                  hourly + p2 + " AND created >= 3601 AND created <= 7200" + order,
              statement.text);
    EXPECT_EQ(std::vector<std::string>(2, "web1"), statement.args);
    statement = build_sample_statement(c.dialect, query, HourlyRange{3601, 7200, true});
    EXPECT_EQ(head + raw + p1 + " AND created >= 1000 AND created < 3601 UNION ALL " + raw + p2 +
                  " AND created > 7200 AND created < 9000" + hourly + p3 +
                  " AND created >= 3601 AND created <= 7200" + order,
              statement.text);
    EXPECT_EQ(std::vector<std::string>(3, "web1"), statement.args);
  }
}

// Keeps the columns as a list of pairs in the given order, so a test can pass the same name twice.
TextRow row_of(std::vector<std::pair<std::string, std::string>> columns) {
  return TextRow{std::move(columns)};
}

TEST(ReadUsageRow, ScalesRoundsAndDefaults) {
  const HistoryQuery query = summary_query();
  // Column names are matched without regard to case, as the mixed spellings here show. CPU values
  // are divided by 100, so 2550 becomes 25.5, while EP values are taken as they are. Results are
  // rounded to three decimals with halves going away from zero: 0.0005 gives 0.001 and -0.0005
  // gives -0.001.
  const UsageRow row = read_usage_row(row_of({{"ID", "1001"},
                                              {"acpu", "2550"},
                                              {"MCPU", "0.05"},
                                              {"lCPU", "NULL"},
                                              {"aep", "0.0005"},
                                              {"mep", "-0.0005"},
                                              {"lep", "12.3400"},
                                              {"EPf", "3"},
                                              {"aio", "1e-7"},
                                              {"aio", "7.25"},
                                              {"anyf", "x"}}),
                                      query);
  EXPECT_EQ(1001, row.id);
  // A summary row has no time bucket, so its period is the window of the query.
  EXPECT_EQ(1000, row.from);
  EXPECT_EQ(9000, row.to);
  EXPECT_EQ(25.5, row[Resource::Cpu].average);
  EXPECT_EQ(0.001, row[Resource::Cpu].peak);  // 0.0005 after the division by 100
  // The text NULL, a value that is not a number and a column that is absent all read as 0 instead
  // of failing the row.
  EXPECT_EQ(0, row[Resource::Cpu].limit);
  EXPECT_EQ(0.001, row[Resource::Ep].average);
  EXPECT_EQ(-0.001, row[Resource::Ep].peak);
  EXPECT_EQ(12.34, row[Resource::Ep].limit);
  EXPECT_EQ(3, row[Resource::Ep].faults);
  EXPECT_EQ(7.25, row[Resource::Io].average);  // a later column of a name replaces an earlier one
  EXPECT_EQ(0, row.any_faults);
  EXPECT_EQ(0, row[Resource::Iops].average);
}

TEST(ReadUsageRow, DetailRowsCarryTheirBucket) {
  HistoryQuery query = summary_query();
  query.detail_id = 1001;
  query.time_unit = 300;
  // The row has only its bucket: the end is 900 plus the time unit of 300, and the id comes from
  // the query's detail_id.
  EXPECT_EQ(900, read_usage_row(row_of({{"time_bucket", "900"}}), query).from);
  EXPECT_EQ(1200, read_usage_row(row_of({{"time_bucket", "900"}}), query).to);
  EXPECT_EQ(1001, read_usage_row(row_of({{"time_bucket", "900"}}), query).id);
  // A bucket that is not a whole number is rejected as a whole, not cut down to 900. It then reads
  // as 0, like a missing bucket, and does not fall back to the window's start at 1000.
  EXPECT_EQ(0, read_usage_row(row_of({{"time_bucket", "900.5"}}), query).from);
  EXPECT_EQ(0, read_usage_row(row_of({}), query).from);
  // This is the largest signed 64-bit value, so adding it to 900 would overflow; the end of the
  // period stops at INT64_MAX instead.
  query.time_unit = 9223372036854775807u;
  EXPECT_EQ(INT64_MAX, read_usage_row(row_of({{"time_bucket", "900"}}), query).to);
}

TEST(QueryHourlyRange, RunsOnlyForWindowsLongerThanAnHour) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kapstats-x60-" + std::to_string(::getpid()) + ".db"))
                               .string();
  kapstats_core::StatsConfig config;
  config.sqlite_db_path = path;
  kapstats_core::Result<DbEngine> engine = DbEngine::open(config);
  ASSERT_TRUE(engine);
  HistoryQuery query = summary_query();
  query.from = 0;
  query.to = 3600;  // no statement: the missing table would fail it
  kapstats_core::Result<std::optional<HourlyRange>> range = query_hourly_range(*engine, query);
  ASSERT_TRUE(range) << range.error().message();
  EXPECT_FALSE(range->has_value());
  // One more than an hour is enough to run the statement. The table does not exist yet, so the
  // result is an error, which shows that a failed read is reported and not taken for an absent
  // range.
  query.to = 3601;
  EXPECT_FALSE(query_hourly_range(*engine, query));
  ASSERT_TRUE(engine->fetch_all(
      {"CREATE TABLE kap_stats2_history_x60 (created BIGINT, server_id TEXT)", {}}));
  range = query_hourly_range(*engine, query);
  ASSERT_TRUE(range);
  EXPECT_FALSE(range->has_value());  // no hourly rows: NULL bounds
  // Only the rows at 7200 and 10800 may count. The row at 3599 would move the start down to 0 if
  // it were taken in, and the row at 14400 belongs to another server and also lies past the end of
  // the window set next.
  ASSERT_TRUE(
      engine->fetch_all({"INSERT INTO kap_stats2_history_x60 VALUES (7200, 'web1'), "
                         "(10800, 'web1'), (14400, 'web2'), (3599, 'web1')",
                         {}}));
  query.to = 12000;
  // The index stays once created, so the pass without it has to come first. Both ways of reading
  // must give the same bounds.
  for (const char* index : {"",
                            "CREATE INDEX hourly_time ON kap_stats2_history_x60 "
                            "(server_id, created)"}) {
    SCOPED_TRACE(*index != 0 ? "a seek each through the index" : "one pass");
    if (*index != 0) {
      ASSERT_TRUE(engine->fetch_all({index, {}}));
    }
    range = query_hourly_range(*engine, query);
    ASSERT_TRUE(range && range->has_value());
    // An hourly row stands for the 3600 seconds ending at its created time. The earliest one, at
    // 7200, therefore covers 3601 to 7200 with both ends included, which is why 3599 is subtracted
    // and not 3600.
    EXPECT_EQ(7200 - 3599, (*range)->start);
    EXPECT_EQ(10800, (*range)->end);
  }
  std::filesystem::remove(path);
}

// SQLite reads the raw rows around a covered range in a branch each when an index of the raw
// table leads with created, alone or after server_id.
TEST(RawRowsByTime, OnlyWithAnSqliteIndexLeadingWithTheTime) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kapstats-branches-" + std::to_string(::getpid()) + ".db"))
                               .string();
  struct Case {
    const char* index;  // the columns of the one index, or nothing
    bool pays;
  };
  // A raw branch fixes server_id to one value and bounds created on both sides. An index can seek
  // to such a piece when created comes first or directly after server_id; further columns behind
  // it do no harm. With id in front of created, the times of one server are not in order in the
  // index, so a branch for each side gains nothing.
  const Case cases[] = {
      {nullptr, false},
      {"server_id, created", true},
      {"created", true},
      {"server_id, created, id, cpu", true},
      {"id, created", false},
      {"server_id", false},
      {"server_id, id, created", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index != nullptr ? c.index : "no index");
    // Every case needs a database with just its own index, and the table of the previous case
    // would make CREATE TABLE fail, so the file is removed before it is opened again.
    std::filesystem::remove(path);
    kapstats_core::StatsConfig config;
    config.sqlite_db_path = path;
    kapstats_core::Result<DbEngine> engine = DbEngine::open(config);
    ASSERT_TRUE(engine);
    EXPECT_FALSE(raw_rows_by_time(*engine));  // no table yet: no index
    ASSERT_TRUE(engine->fetch_all(
        {"CREATE TABLE kap_stats2_history (created BIGINT, id BIGINT, server_id TEXT, cpu BIGINT)",
         {}}));
    if (c.index != nullptr) {
      ASSERT_TRUE(engine->fetch_all(
          {std::string("CREATE INDEX time_index ON kap_stats2_history (") + c.index + ")", {}}));
    }
    EXPECT_EQ(c.pays, raw_rows_by_time(*engine));
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kapstats_db
