/*
 * Tests the history query in three stages: the statement's text for two dialects, its result on a
 * temporary SQLite database, and the conversion of a single text row. The first and last need no
 * database, so a failure in the middle test alone points at execution or at the stored values.
 */
#include "kapstats_db/rgd_history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace kapstats_db {
namespace {

using kapstats_core::Dialect;

// Stops just before the server id's placeholder, so that each dialect's own form, "?" or "$1", can
// be appended.
const std::string SELECT =
    "SELECT ts, uid, sum_cpu, sum_write, sum_read, limit_cpu_on_period_end, "
    "limit_read_on_period_end, limit_write_on_period_end, cause_of_restrict FROM "
    "kap_stats2_history_rgd WHERE server_id = ";

TEST(RgdHistoryStatement, FiltersOrderAndCap) {
  struct Case {
    std::optional<std::int64_t> uid;
    std::optional<std::vector<std::int64_t>> uids;
    std::uint32_t limit;
    std::string tail;
  };
  // A limit of 0 means the cap of 100000, 50 stays as it is and 250000 is cut to the cap. An empty
  // id list adds no condition, and a single uid takes precedence over the list: -5 with {1001}
  // filters on -5 alone.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, " ORDER BY ts ASC LIMIT 100000"},
      {std::nullopt, std::vector<std::int64_t>{}, 50, " ORDER BY ts ASC LIMIT 50"},
      {std::nullopt, std::vector<std::int64_t>{1001, 1000001001}, 250000,
       " AND uid IN (1001,1000001001) ORDER BY ts ASC LIMIT 100000"},
      {-5, std::vector<std::int64_t>{1001}, 0, " AND uid = -5 ORDER BY ts ASC LIMIT 100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    RgdHistoryQuery query;
    query.uid = c.uid;
    query.uids = c.uids;
    query.limit = c.limit;
    query.server_id = "web1";
    query.from = 100;
    query.to = 200;
    const SqlStatement statement = build_rgd_history_statement(Dialect::Sqlite, query);
    EXPECT_EQ(SELECT + "? AND ts >= 100 AND ts < 200" + c.tail, statement.text);
    // The server id travels as a bound argument and does not appear in the text.
    EXPECT_EQ(std::vector<std::string>{"web1"}, statement.args);
    EXPECT_EQ(SELECT + "$1 AND ts >= 100 AND ts < 200" + c.tail,
              build_rgd_history_statement(Dialect::Postgres, query).text);
  }
}

TEST(RgdHistory, ReadsRowsInTimeOrderWithNullsAsZero) {
  // The process id in the name keeps test processes running at the same time from sharing a
  // database file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kapstats-rgd-" + std::to_string(::getpid()) + ".db"))
                               .string();
  kapstats_core::StatsConfig config;
  config.sqlite_db_path = path;
  kapstats_core::Result<DbEngine> engine = DbEngine::open(config);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->fetch_all(
      {"CREATE TABLE kap_stats2_history_rgd (ts BIGINT, uid BIGINT, server_id TEXT, sum_cpu REAL, "
       "sum_write REAL, sum_read REAL, limit_cpu_on_period_end BIGINT, limit_read_on_period_end "
       "BIGINT, limit_write_on_period_end BIGINT, cause_of_restrict BIGINT)",
       {}}));
  // Inserted out of time order on purpose. For web1 in 100 to 200, the row at 130 drops out by
  // server and the one at 200 by the exclusive end, which leaves 120, then 160.
  ASSERT_TRUE(engine->fetch_all(
      {"INSERT INTO kap_stats2_history_rgd VALUES (160, 1002, 'web1', 1.5, NULL, 0.25, 150, 2, 3, "
       "NULL), (120, 1001, 'web1', 12.34, 1, 2, 100, 10, 20, 1), (130, 1001, 'web2', 9, 9, 9, 9, "
       "9, 9, 9), (200, 1001, 'web1', 1, 1, 1, 1, 1, 1, 1)",
       {}}));
  RgdHistoryQuery query;
  query.server_id = "web1";
  query.from = 100;
  query.to = 200;
  kapstats_core::Result<std::deque<RgdRow>> rows = query_rgd_history(*engine, query);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(2u, rows->size());
  EXPECT_EQ(120, (*rows)[0].ts);
  EXPECT_EQ(1001, (*rows)[0].uid);
  EXPECT_EQ(12.34, (*rows)[0].sum_cpu);
  EXPECT_EQ(1, (*rows)[0].cause_of_restrict);
  EXPECT_EQ(1002, (*rows)[1].uid);
  EXPECT_EQ(0, (*rows)[1].sum_write);
  EXPECT_EQ(0.25, (*rows)[1].sum_read);
  EXPECT_EQ(150, (*rows)[1].limit_cpu_on_period_end);
  EXPECT_EQ(2, (*rows)[1].limit_read_on_period_end);
  EXPECT_EQ(3, (*rows)[1].limit_write_on_period_end);
  EXPECT_EQ(0, (*rows)[1].cause_of_restrict);
  // A window after the last row is a success with no rows, not an error.
  query.from = 300;
  query.to = 400;
  EXPECT_TRUE(query_rgd_history(*engine, query)->empty());
  std::filesystem::remove(path);
}

TEST(RgdHistory, TheFirstColumnOfANameWins) {
  // Column names match in any letter case, so "TS" and "ts" compete and the first gives 5; "x" is
  // not a number and reads as 0.
  const RgdRow row = read_rgd_row(TextRow{{{"TS", "5"}, {"ts", "6"}, {"Sum_Cpu", "x"}}});
  EXPECT_EQ(5, row.ts);
  EXPECT_EQ(0, row.sum_cpu);
}

}  // namespace
}  // namespace kapstats_db
