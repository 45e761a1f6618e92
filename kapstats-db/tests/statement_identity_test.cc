// The program's summary and detail statements against their first wording (the reference): on the
// same histories in SQLite, MariaDB and PostgreSQL, for a matrix of option sets, the same rows
// with the same values, in the same order once ties on the ordering value are ordered by id.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "dialect_name.h"
#include "kapstats_core/child_process.h"
#include "kapstats_core/log.h"
#include "kapstats_db/history_query.h"
#include "kapstats_db/history_statements.h"
#include "kapstats_db/rgd_history.h"
#include "reference_statements.h"
#include "sample_data.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

using kapstats_core::Dialect;
using kapstats_core::Result;
using kapstats_core::StatsConfig;

constexpr std::int64_t START = 1714564800;  // 2024-05-01 12:00:00 UTC
constexpr std::int64_t HOURS = 6;

// The generated history of 40 accounts, a few accounts whose usage ties exactly, and samples on
// the edge of the covered ranges.
kapstats_sample_data::SampleData history() {
  kapstats_sample_data::SampleOptions options;
  options.accounts = 40;
  options.resellers = 2;
  options.start = START;
  options.end = START + HOURS * 3600;
  options.seed = 7;
  kapstats_sample_data::SampleData data = kapstats_sample_data::generate_sample_data(options);
  for (std::int64_t id : {7001, 7002, 7003}) {
    for (std::int64_t t = START; t < START + HOURS * 3600; t += 60) {
      kapstats_sample_data::HistoryRecord r;
      r.created = t;
      r.id = id;
      r.cpu = 500;
      r.cpu_limit = 1000;
      r.io = 7;
      r.io_limit = 10;
      r.cpu_fault = t % 3600 == 0 ? 1 : 0;
      data.raw.push_back(r);
    }
  }
  // Samples one second into each hour: right on the start of a covered range.
  for (std::int64_t id : {0, 7001, 7002}) {
    for (std::int64_t h = 0; h < HOURS; ++h) {
      kapstats_sample_data::HistoryRecord r;
      r.created = START + h * 3600 + 1;
      r.id = id;
      r.cpu = 900 + h;
      r.cpu_limit = 1000;
      data.raw.push_back(r);
    }
  }
  return data;
}

// The reference's rows in the tie rule's order: the ordering value descending, then id.
std::vector<TextRow> in_tie_order(std::vector<TextRow> rows, const std::string& alias) {
  std::stable_sort(rows.begin(), rows.end(), [&alias](const TextRow& a, const TextRow& b) {
    const double va = read_double(a.find(alias));
    const double vb = read_double(b.find(alias));
    if (va != vb) return va > vb;
    return read_integer(a.find("id")).value_or(0) < read_integer(b.find("id")).value_or(0);
  });
  return rows;
}

std::string text_of(const TextRow& row) {
  std::string text;
  for (const auto& [name, value] : row.columns) text += name + "=" + value + " ";
  return text;
}

// Every field of a usage row, each double in full.
std::string text_of(const UsageRow& row) {
  std::string text =
      std::to_string(row.id) + " " + std::to_string(row.from) + "-" + std::to_string(row.to) + ":";
  const auto number = [&text](double value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, " %.17g", value);
    text += digits;
  };
  for (const ResourceValues& r : row.resources) {
    number(r.average);
    number(r.peak);
    number(r.limit);
    number(r.faults);
  }
  number(row.any_faults);
  return text;
}

class StatementIdentity : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    config_.db_type = GetParam();
    if (GetParam() == Dialect::Sqlite) {
      path_ = std::filesystem::temp_directory_path() /
              ("kapstats-identity-" + std::to_string(::getpid()) + ".db");
      config_.sqlite_db_path = path_.string();
    } else {
      const char* port = std::getenv(GetParam() == Dialect::MySql ? "KAPSTATS_TEST_MYSQL_PORT"
                                                                  : "KAPSTATS_TEST_PG_PORT");
      if (port == nullptr) {
        if (std::getenv("CI") != nullptr) FAIL() << "test database server not started";
        GTEST_SKIP() << "no test database server; run scripts/test.sh";
      }
      database_ = "kapstats_identity_" + std::to_string(::getpid());
      StatsConfig admin = config_;
      admin.connect_string = std::string("stats:stats-pw@127.0.0.1:") + port + "/kapstats";
      Result<DbEngine> engine = DbEngine::open(admin);
      ASSERT_TRUE(engine) << engine.error().message();
      (void)engine->fetch_all({"DROP DATABASE IF EXISTS " + database_, {}});
      ASSERT_TRUE(engine->fetch_all({"CREATE DATABASE " + database_, {}}));
      admin_ = admin;
      config_.connect_string = std::string("stats:stats-pw@127.0.0.1:") + port + "/" + database_;
    }
    Result<DbEngine> engine = DbEngine::open(config_);
    ASSERT_TRUE(engine) << engine.error().message();
    ASSERT_TRUE(kapstats_sample_data::load_sample_data(*engine, history()));
    engine_.emplace(std::move(*engine));
  }

  void TearDown() override {
    engine_.reset();
    if (!path_.empty()) std::filesystem::remove(path_);
    if (!database_.empty()) {
      Result<DbEngine> engine = DbEngine::open(admin_);
      if (engine) (void)engine->fetch_all({"DROP DATABASE IF EXISTS " + database_, {}});
    }
  }

  std::vector<TextRow> rows(const SqlStatement& statement) {
    Result<std::vector<TextRow>> rows = engine_->fetch_all(statement);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<TextRow>{};
  }

  // Both statements of `query`; the program's must give the reference's rows in tie order,
  // with the raw rows around a covered range read in one condition and in a branch each.
  // The answer of a statement the test asked before, when the data cannot have changed since: a
  // matrix of orderings and limits over one window asks the same reference and count statements
  // again and again.
  std::vector<TextRow> rows_once(const SqlStatement& statement) {
    if (!answers_unchanged_) return rows(statement);
    std::string key = statement.text;
    for (const std::string& arg : statement.args) key += '\0' + arg;
    const auto known = answers_.find(key);
    if (known != answers_.end()) return known->second;
    std::vector<TextRow> answer = rows(statement);
    answers_.emplace(std::move(key), answer);
    return answer;
  }

  void expect_same(const HistoryQuery& query) {
    Result<std::optional<HourlyRange>> range = query_hourly_range(*engine_, query);
    ASSERT_TRUE(range);
    std::vector<TextRow> expected;
    if (query.detail_id) {
      expected = rows(reference_detail_statement(GetParam(), query, *range));
    } else {
      // Which of the tied rows a limit keeps is the tie rule's to say, and the rows are put in
      // the order's tie order here: the reference's rows of every order, unlimited, serve.
      HistoryQuery whole = query;
      whole.limit = 0;
      whole.order_by = HistoryQuery{}.order_by;
      expected = in_tie_order(rows_once(reference_summary_statement(GetParam(), whole, *range)),
                              order_alias(query.order_by));
      if (query.limit != 0 && expected.size() > query.limit) expected.resize(query.limit);
    }
    for (bool raw_branches : {false, true}) {
      if (raw_branches && !*range) continue;
      SCOPED_TRACE(raw_branches ? "a branch each" : "one condition");
      std::optional<HourlyRange> form = *range;
      if (form) form->raw_branches = raw_branches;
      std::vector<TextRow> actual;
      if (query.detail_id) {
        actual = rows(build_detail_statement(GetParam(), query, form));
      } else {
        const std::vector<TextRow> count =
            rows_once(build_sample_count_statement(GetParam(), query, *range));
        ASSERT_EQ(1u, count.size());
        // Read by a scan of the table, the count is the same.
        const std::vector<TextRow> scanned =
            rows_once(build_sample_count_statement(GetParam(), query, *range, true));
        ASSERT_EQ(1u, scanned.size());
        EXPECT_EQ(text_of(count.front()), text_of(scanned.front()));
        const std::int64_t sample_count =
            read_sample_count_row(count.front(), range->has_value()).divisor();
        actual = rows(build_summary_statement(GetParam(), query, form, sample_count));
      }
      ASSERT_EQ(expected.size(), actual.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(text_of(expected[i]), text_of(actual[i])) << "row " << i;
      }
    }
    // SQLite's run sums the summary from the source's rows: its reading against the same rows.
    if (GetParam() == Dialect::Sqlite) expect_same_rows(query, expected);
  }

  // The run's answer to a summary `query` is the reference statement's: its rows, or a failure
  // where the statement fails.
  void expect_the_references_answer(const HistoryQuery& query,
                                    const std::optional<HourlyRange>& range) {
    const Result<std::vector<TextRow>> reference =
        engine_->fetch_all(reference_summary_statement(GetParam(), query, range));
    if (reference) {
      expect_same_rows(query, in_tie_order(*reference, order_alias(query.order_by)));
    } else {
      EXPECT_FALSE(query_history(*engine_, query)) << reference.error().message();
      if (GetParam() == Dialect::Sqlite) {
        EXPECT_FALSE(in_parallel(query)) << reference.error().message();
      }
    }
  }

  // query_history gives the usage rows of `expected`, in its order; on SQLite read by one
  // connection and by four.
  void expect_same_rows(const HistoryQuery& query, const std::vector<TextRow>& expected) {
    SCOPED_TRACE("query_history");
    Result<HistoryRows> typed = query_history(*engine_, query);
    ASSERT_TRUE(typed) << typed.error().message();
    ASSERT_EQ(expected.size(), typed->rows.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(text_of(read_usage_row(expected[i], query)), text_of(typed->rows[i]))
          << "row " << i;
    }
    if (GetParam() != Dialect::Sqlite) return;
    SCOPED_TRACE("in parallel");
    const Result<HistoryRows> shared = in_parallel(query);
    ASSERT_TRUE(shared) << shared.error().message();
    ASSERT_EQ(typed->rows.size(), shared->rows.size());
    for (size_t i = 0; i < typed->rows.size(); ++i) {
      ASSERT_EQ(text_of(typed->rows[i]), text_of(shared->rows[i])) << "row " << i;
    }
  }

  // query_history as a run reads the summary, in one snapshot, with its rows shared among four
  // connections whatever their number. Counts the reads that were shared.
  Result<HistoryRows> in_parallel(const HistoryQuery& query) {
    engine_->set_parallel_reads(ParallelReads{4, 0});
    records_.clear();
    // A writer of a test may record from its own thread.
    kapstats_core::set_log_sink(
        [this](kapstats_core::LogLevel, std::string_view, std::string_view message) {
          const std::lock_guard<std::mutex> hold(records_mutex_);
          records_.emplace_back(message);
        },
        kapstats_core::LogLevel::Info);
    EXPECT_TRUE(engine_->begin_snapshot());
    Result<HistoryRows> rows = query_history(*engine_, query);
    EXPECT_TRUE(engine_->end_snapshot());
    kapstats_core::set_log_sink(nullptr);
    engine_->set_parallel_reads(ParallelReads{});
    for (const std::string& record : records_) {
      if (record.find("connections, from one state of the file") != std::string::npos) {
        ++shared_reads_;
      }
      if (record.find("parts' sums were not merged") != std::string::npos) ++unmerged_reads_;
    }
    return rows;
  }

  StatsConfig config_;
  StatsConfig admin_;
  std::filesystem::path path_;
  std::string database_;
  std::optional<DbEngine> engine_;
  // Set by a test that only reads: the answers of its reference and count statements are kept.
  bool answers_unchanged_ = false;
  std::vector<std::string> records_;  // the INFO records of the last in_parallel
  std::mutex records_mutex_;
  std::size_t shared_reads_ = 0;    // reads in parallel whose parts were merged
  std::size_t unmerged_reads_ = 0;  // and those whose sums were left to one connection
  std::map<std::string, std::vector<TextRow>> answers_;
};

// Windows without and with hourly rows, starting or ending inside a covered hour.
struct Window {
  const char* name;
  std::int64_t from;
  std::int64_t to;
};
const Window WINDOWS[] = {
    {"first hour", START, START + 3600},
    {"all six hours", START, START + HOURS * 3600},
    {"from inside a covered hour", START + 5400, START + HOURS * 3600},
    {"to inside a covered hour", START, START + 4 * 3600 + 1800},
    {"both inside", START + 1900, START + 5 * 3600 - 700},
};

TEST_P(StatementIdentity, SummaryForEveryOrderingFilterLimitAndScope) {
  answers_unchanged_ = true;
  std::vector<OrderColumn> orders = {OrderColumn{Resource::Cpu, OrderMeasure::Faults, true}};
  for (const ResourceInfo& r : RESOURCES) {
    orders.push_back({r.resource, OrderMeasure::Average, false});
    orders.push_back({r.resource, OrderMeasure::Faults, false});
    orders.push_back({r.resource, OrderMeasure::Peak, false});  // for people
  }
  for (const Window& window : WINDOWS) {
    SCOPED_TRACE(window.name);
    for (const OrderColumn& order : orders) {
      SCOPED_TRACE(order_alias(order));
      HistoryQuery query;
      query.from = window.from;
      query.to = window.to;
      query.order_by = order;
      query.limit = 0;
      expect_same(query);
      query.limit = 5;
      expect_same(query);
    }
    HistoryQuery filtered;
    filtered.from = window.from;
    filtered.to = window.to;
    filtered.limit = 0;
    filtered.usage_filter = UsageFilter{{Resource::Cpu, Resource::Io}, 0.05};
    expect_same(filtered);
    filtered.usage_filter.reset();
    filtered.fault_filter = FaultFilter{{FaultKey{}}, 1};
    expect_same(filtered);
    filtered.fault_filter = FaultFilter{{FaultKey{Resource::Cpu}, FaultKey{Resource::Io}}, 2.5};
    expect_same(filtered);
    filtered.fault_filter = FaultFilter{{FaultKey{Resource::Cpu}}, 2};
    filtered.ids = std::vector<std::int64_t>{1001, 1002, 7001, 7003, 1000001001};
    filtered.limit = 3;
    expect_same(filtered);
  }
  // Every one of SQLite's summaries was also read by four connections and merged.
  if (GetParam() == Dialect::Sqlite) {
    EXPECT_EQ(std::size(WINDOWS) * ((orders.size() * 2) + 4), shared_reads_);
  }
}

TEST_P(StatementIdentity, DetailAtSeveralUnits) {
  for (const Window& window : WINDOWS) {
    SCOPED_TRACE(window.name);
    for (std::uint64_t unit : {60u, 300u, 3600u, 7200u}) {
      SCOPED_TRACE(unit);
      for (std::int64_t id : {1001, 7002}) {
        HistoryQuery query;
        query.detail_id = id;
        query.from = window.from;
        query.to = window.to;
        query.time_unit = unit;
        expect_same(query);
      }
    }
  }
}

// Values the collector never writes: the run's summary is still the statement's, rows or failure.
TEST_P(StatementIdentity, OddValuesGiveTheStatementsSummary) {
  struct Case {
    const char* name;
    bool sqlite_only;               // a value the other databases do not store in a BIGINT column
    std::vector<std::string> rows;  // inserted for the case, all of id 8001
  };
  const std::string raw =
      "INSERT INTO kap_stats2_history (created, id, server_id, cpu, cpu_limit, "
      "cpu_fault, mep, mep_limit, mep_fault, mem, mem_limit, mem_fault, "
      "memphy, lmemphy, memphy_fault, nproc, lnproc, nproc_fault, io, "
      "io_limit, io_fault, iops, liops, iops_fault) VALUES ";
  const std::string at = std::to_string(START + 120);
  // A row of id 8001 with this CPU value and its fault columns as given.
  const auto row = [&](const std::string& cpu, const std::string& fault = "0") {
    return raw + "(" + at + ", 8001, 'localhost', " + cpu + ", 100, " + fault + ", 1, 1, " + fault +
           ", 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0)";
  };
  const std::vector<Case> cases = {
      {"a real value", true, {row("2.5")}},
      {"a text value", true, {row("'many'")}},
      {"a sum beyond 64 bits", false, {row("6000000000000000000"), row("6000000000000000000")}},
      {"a fault total beyond 64 bits", false, {row("1", "9000000000000000000")}},
      {"a negative value", false, {row("-250")}},
      {"a negative sum beyond 64 bits",
       false,
       {row("-6000000000000000000"), row("-6000000000000000000")}},
  };
  for (const Case& c : cases) {
    if (c.sqlite_only && GetParam() != Dialect::Sqlite) continue;
    SCOPED_TRACE(c.name);
    for (const std::string& statement : c.rows) {
      ASSERT_TRUE(engine_->fetch_all({statement, {}})) << statement;
    }
    HistoryQuery query;
    query.from = START;
    query.to = START + 3600;
    query.limit = 0;
    expect_the_references_answer(query, std::nullopt);
    ASSERT_TRUE(engine_->fetch_all({"DELETE FROM kap_stats2_history WHERE id = 8001", {}}));
  }
  // A negative term leaves the sums to one connection, whose order of rows is the statement's.
  if (GetParam() == Dialect::Sqlite) {
    EXPECT_EQ(1u, unmerged_reads_);
  }
}

// A history whose raw minutes were pruned before its hourly rows, as a collector's retention
// does: the covered part's samples are the hourly rows' weights, so every average stays what it
// was with the minutes kept (the hourly rows hold their means) and never exceeds its peak.
TEST_P(StatementIdentity, PrunedRawMinutesAverageOverTheHourlyWeights) {
  HistoryQuery query;
  query.from = START;
  query.to = START + HOURS * 3600;
  query.limit = 0;
  Result<std::optional<HourlyRange>> range = query_hourly_range(*engine_, query);
  ASSERT_TRUE(range && *range);
  Result<HistoryRows> kept = query_history(*engine_, query, *range);
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_FALSE(kept->rows.empty());
  std::map<std::int64_t, UsageRow> before;
  for (const UsageRow& row : kept->rows) before[row.id] = row;
  struct Case {
    const char* name;
    std::string pruned;  // the raw rows deleted
  };
  const Case cases[] = {
      {"the covered part's minutes pruned", "created >= " + std::to_string((*range)->start) +
                                                " AND created <= " + std::to_string((*range)->end)},
      {"every raw minute pruned", "created >= 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(engine_->fetch_all({"DELETE FROM kap_stats2_history WHERE " + c.pruned, {}}));
    Result<HistoryRows> pruned = query_history(*engine_, query, *range);
    ASSERT_TRUE(pruned) << pruned.error().message();
    ASSERT_FALSE(pruned->rows.empty());
    for (const UsageRow& row : pruned->rows) {
      SCOPED_TRACE(row.id);
      for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
        const ResourceValues& now = row.resources[k];
        EXPECT_LE(now.average, now.peak + 0.001) << RESOURCES[k].alias_stem;
        // The generated accounts have hourly rows (the tied ones, 7001 to 7003, raw rows only):
        // their minutes outside the covered part are read as they were, the hourly rows' rounded
        // means stand for the rest. (The fixture's six extra server-wide samples, one second into
        // each hour, were counted while the minutes were kept: 366 samples, now 360.)
        if (c.pruned != "created >= 0" && row.id < 7000) {
          const double was = before.at(row.id).resources[k].average;
          EXPECT_NEAR(was, now.average, 0.02 * was + 0.01) << RESOURCES[k].alias_stem;
        }
      }
    }
  }
}

// The reguard window's aggregate statement against the history's rows, summed here: for each
// account the number of samples, the mean of CPU and of I/O, and the limits of the latest.
TEST_P(StatementIdentity, TheReguardWindowIsTheMeanOfTheSamplesAndTheLatestLimits) {
  RgdHistoryQuery query;
  query.from = START;
  query.to = START + HOURS * 3600;
  Result<std::deque<RgdRow>> rows = query_rgd_history(*engine_, query);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_FALSE(rows->empty());
  std::map<std::int64_t, RgdWindowRow> expected;
  for (const RgdRow& row : *rows) {
    RgdWindowRow& window = expected[row.uid];
    window.uid = row.uid;
    ++window.samples;
    window.mean_cpu += row.sum_cpu;
    window.mean_io += row.sum_read + row.sum_write;
    if (row.ts >= window.latest.ts) window.latest = row;
  }
  Result<std::vector<RgdWindowRow>> windows = query_rgd_window(*engine_, query);
  ASSERT_TRUE(windows) << windows.error().message();
  ASSERT_EQ(expected.size(), windows->size());
  for (const RgdWindowRow& window : *windows) {
    SCOPED_TRACE(window.uid);
    const RgdWindowRow& sums = expected.at(window.uid);
    const double n = static_cast<double>(sums.samples);
    EXPECT_EQ(sums.samples, window.samples);
    EXPECT_NEAR(sums.mean_cpu / n, window.mean_cpu, 1e-9 * (1 + sums.mean_cpu));
    EXPECT_NEAR(sums.mean_io / n, window.mean_io, 1e-9 * (1 + sums.mean_io));
    EXPECT_EQ(sums.latest.ts, window.latest.ts);
    EXPECT_EQ(sums.latest.limit_cpu_on_period_end, window.latest.limit_cpu_on_period_end);
    EXPECT_EQ(sums.latest.limit_read_on_period_end, window.latest.limit_read_on_period_end);
    EXPECT_EQ(sums.latest.limit_write_on_period_end, window.latest.limit_write_on_period_end);
  }
}

// A product of a value and its weight beyond 64 bits, in an hourly row.
TEST_P(StatementIdentity, AWeightedValueBeyond64BitsGivesTheStatementsSummary) {
  ASSERT_TRUE(engine_->fetch_all(
      {"INSERT INTO kap_stats2_history_x60 (created, id, server_id, cpu, cpu_limit, cpu_fault, "
       "mep, mep_limit, mep_fault, mem, mem_limit, mem_fault, memphy, lmemphy, memphy_fault, "
       "nproc, lnproc, nproc_fault, io, io_limit, io_fault, iops, liops, iops_fault, time) "
       "VALUES (" +
           std::to_string(START + 3 * 3600) +
           ", 8001, 'localhost', 5000000000000000000, 100, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, "
           "0, 1, 1, 0, 1, 1, 0, 60)",
       {}}));
  HistoryQuery query;
  query.from = START;
  query.to = START + HOURS * 3600;
  query.limit = 0;
  Result<std::optional<HourlyRange>> range = query_hourly_range(*engine_, query);
  ASSERT_TRUE(range);
  ASSERT_TRUE(*range);
  expect_the_references_answer(query, *range);
}

// A damaged hourly table: hourly rows whose weight is NULL. A bucket in which all of the id's rows
// are such rows is still the id's bucket.
TEST_P(StatementIdentity, ABucketOfHourlyRowsWithoutWeightIsKept) {
  const char* relax = nullptr;
  switch (GetParam()) {
    case Dialect::Sqlite:
      ASSERT_TRUE(engine_->fetch_all(
          {"CREATE TABLE x60_copy AS SELECT * FROM kap_stats2_history_x60", {}}));
      ASSERT_TRUE(engine_->fetch_all({"DROP TABLE kap_stats2_history_x60", {}}));
      relax = "ALTER TABLE x60_copy RENAME TO kap_stats2_history_x60";
      break;
    case Dialect::MySql:
      relax = "ALTER TABLE kap_stats2_history_x60 MODIFY time BIGINT NULL";
      break;
    case Dialect::Postgres:
      relax = "ALTER TABLE kap_stats2_history_x60 ALTER COLUMN time DROP NOT NULL";
      break;
  }
  ASSERT_TRUE(engine_->fetch_all({relax, {}}));
  for (std::int64_t hour : {2, 3}) {
    ASSERT_TRUE(engine_->fetch_all(
        {"INSERT INTO kap_stats2_history_x60 (created, id, server_id, cpu, cpu_limit, cpu_fault, "
         "mep, mep_limit, mep_fault, mem, mem_limit, mem_fault, memphy, lmemphy, memphy_fault, "
         "nproc, lnproc, nproc_fault, io, io_limit, io_fault, iops, liops, iops_fault, time) "
         "VALUES (" +
             std::to_string(START + hour * 3600) +
             ", 8002, 'localhost', 700, 1000, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, "
             "1, 0, NULL)",
         {}}));
  }
  for (std::uint64_t unit : {300u, 3600u}) {
    SCOPED_TRACE(unit);
    HistoryQuery query;
    query.detail_id = 8002;
    query.from = START;
    query.to = START + HOURS * 3600;
    query.time_unit = unit;
    const Result<HistoryRows> read = query_history(*engine_, query);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(2u, read->rows.size());
    expect_same(query);
  }
  // A summary over them, and over an hourly row of weight 0: the same rows read by one connection
  // and by four.
  ASSERT_TRUE(engine_->fetch_all(
      {"INSERT INTO kap_stats2_history_x60 (created, id, server_id, cpu, cpu_limit, cpu_fault, "
       "mep, mep_limit, mep_fault, mem, mem_limit, mem_fault, memphy, lmemphy, memphy_fault, "
       "nproc, lnproc, nproc_fault, io, io_limit, io_fault, iops, liops, iops_fault, time) "
       "VALUES (" +
           std::to_string(START + 4 * 3600) +
           ", 8003, 'localhost', 300, 1000, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, "
           "0, 0)",
       {}}));
  HistoryQuery summary;
  summary.from = START;
  summary.to = START + HOURS * 3600;
  summary.limit = 0;
  const Result<HistoryRows> serial = query_history(*engine_, summary);
  ASSERT_TRUE(serial) << serial.error().message();
  const Result<HistoryRows> shared = in_parallel(summary);
  ASSERT_TRUE(shared) << shared.error().message();
  ASSERT_EQ(serial->rows.size(), shared->rows.size());
  for (std::size_t i = 0; i < serial->rows.size(); ++i) {
    EXPECT_EQ(text_of(serial->rows[i]), text_of(shared->rows[i])) << "row " << i;
  }
}

// A run reads one snapshot: a writer that commits between the summary's count and its sums
// leaves the result as it was before the write; without the snapshot the same write mixes the
// old count with the new sums.
class RunSnapshot : public StatementIdentity {
 protected:
  // Each account's CPU average of the first hour, as the summary reads it.
  std::string cpu_averages(bool snapshot, const std::string& write_between) {
    HistoryQuery query;
    query.from = START;
    query.to = START + 3600;  // an hour: no hourly rows
    query.limit = 0;
    // A list of ids: the count is a statement of its own on every database (count, sums).
    query.ids = std::vector<std::int64_t>{1001, 1002, 1003, 7001, 7002, 7003};
    Result<DbEngine> writer = DbEngine::open(config_);
    EXPECT_TRUE(writer) << writer.error().message();
    if (!writer) return "";
    engine_->set_after_statement([&](std::size_t statement) {
      if (statement != 1 || write_between.empty()) return;
      const Result<std::vector<TextRow>> written = writer->fetch_all({write_between, {}});
      EXPECT_TRUE(written) << written.error().message();
    });
    if (snapshot) {
      EXPECT_TRUE(engine_->begin_snapshot());
    }
    const Result<HistoryRows> rows = query_history(*engine_, query);
    if (snapshot) {
      EXPECT_TRUE(engine_->end_snapshot());
    }
    engine_->set_after_statement(nullptr);
    EXPECT_TRUE(rows) << rows.error().message();
    std::string text;
    if (rows) {
      for (const UsageRow& row : rows->rows) {
        text += std::to_string(row.id) + "=" + std::to_string(row[Resource::Cpu].average) + " ";
      }
    }
    return text;
  }
};

TEST_P(RunSnapshot, AWriterBetweenTwoStatementsIsNeverHalfSeen) {
  if (GetParam() == Dialect::Sqlite) {
    // The collector's journal mode: a writer commits beside a reader's snapshot.
    ASSERT_TRUE(engine_->fetch_all({"PRAGMA journal_mode = WAL", {}}));
  }
  // The write halves the server's samples of the hour and takes some of one account's.
  const std::string half_hour = " AND created >= " + std::to_string(START + 1800) +
                                " AND created < " + std::to_string(START + 3600);
  const std::string first_write = "DELETE FROM kap_stats2_history WHERE (id = 0" + half_hour +
                                  ") OR (id = 7001" + " AND created < " +
                                  std::to_string(START + 600) + ")";
  const std::string before = cpu_averages(true, "");
  EXPECT_EQ(before, cpu_averages(true, first_write));
  const std::string after = cpu_averages(true, "");
  EXPECT_NE(before, after);  // the write changed what a run reads

  // The same kind of write without the snapshot: the old count with the new sums, which is
  // neither state.
  const std::string second_write = "DELETE FROM kap_stats2_history WHERE (id = 0 AND created < " +
                                   std::to_string(START + 900) + ") OR (id = 7002 AND created < " +
                                   std::to_string(START + 600) + ")";
  const std::string mixed = cpu_averages(false, second_write);
  EXPECT_NE(after, mixed);
  EXPECT_NE(cpu_averages(false, ""), mixed);
}

// Whether a new reader of the file at `path` is refused its lock: a writer holds the lock it
// takes to commit, and waits for the readers there are.
bool readers_refused(const std::string& path) {
  sqlite3* probe = nullptr;
  if (sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(probe);
    return false;
  }
  const int read = sqlite3_exec(probe, "BEGIN; SELECT 1 FROM sqlite_schema LIMIT 1; COMMIT",
                                nullptr, nullptr, nullptr);
  sqlite3_close(probe);
  return read == SQLITE_BUSY;
}

std::string usage_text(const Result<HistoryRows>& rows) {
  std::string text;
  if (rows) {
    for (const UsageRow& row : rows->rows) text += text_of(row) + "\n";
  }
  return text;
}

// The reads of one SQLite file shared among connections, over the fixture's whole history.
class SharedRead : public StatementIdentity {
 protected:
  static HistoryQuery whole_history() {
    HistoryQuery query;
    query.from = START;
    query.to = START + HOURS * 3600;
    query.limit = 0;
    return query;
  }

  // Whether the last in_parallel recorded a line that starts with `start`.
  bool recorded(const std::string& start) const {
    return std::any_of(records_.begin(), records_.end(),
                       [&start](const std::string& record) { return record.rfind(start, 0) == 0; });
  }
};

// A summary shared among connections reads one state. A writer that waits to commit while the
// connections take their locks (it holds the lock that keeps new readers out) leaves the read to
// the run's own connection, which reads the state before the write; once the run ends the write
// commits.
TEST_P(SharedRead, AWriterBetweenTheConnectionsLocksLeavesTheReadToOne) {
  const HistoryQuery query = whole_history();
  const Result<HistoryRows> before = in_parallel(query);
  ASSERT_TRUE(before) << before.error().message();
  ASSERT_EQ(1u, shared_reads_);

  std::thread writer;
  std::string written;
  engine_->set_before_reader_lock([&](std::size_t reader) {
    if (reader != 2) return;
    // The writer records nothing: the run's records are being gathered meanwhile.
    writer = std::thread([this, &written] {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(config_.sqlite_db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
          SQLITE_OK) {
        written = sqlite3_errmsg(db);
        sqlite3_close(db);
        return;
      }
      sqlite3_busy_timeout(db, 5000);
      const int done = sqlite3_exec(db,
                                    "BEGIN IMMEDIATE; DELETE FROM kap_stats2_history WHERE id IN "
                                    "(0, 7001) AND created < 1714566600; COMMIT",
                                    nullptr, nullptr, nullptr);
      written = done == SQLITE_OK ? "committed" : sqlite3_errmsg(db);
      sqlite3_close(db);
    });
    for (int wait = 0; wait < 400 && !readers_refused(config_.sqlite_db_path); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const Result<HistoryRows> during = in_parallel(query);
  engine_->set_before_reader_lock(nullptr);
  ASSERT_TRUE(writer.joinable());
  writer.join();
  EXPECT_EQ("committed", written);
  ASSERT_TRUE(during) << during.error().message();
  EXPECT_EQ(1u, shared_reads_);  // this read was not shared
  EXPECT_TRUE(recorded("Read by one connection: connection 2: database is locked"))
      << ::testing::PrintToString(records_);
  EXPECT_EQ(usage_text(before), usage_text(during));

  const Result<HistoryRows> after = in_parallel(query);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(2u, shared_reads_);
  EXPECT_NE(usage_text(before), usage_text(after));  // the write changed what a run reads
}

// What a writer in another process makes of the file at `path` at once (no busy timeout): it
// deletes the server's samples, "written", or says "locked". Another process: the locks of one
// process's connections are counted inside it, whatever the operating system holds.
std::string write_from_another_process(const std::string& path) {
  kapstats_core::ChildSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = {"-c",
               "import sqlite3, sys\n"
               "db = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)\n"
               "try:\n"
               "    db.execute('DELETE FROM kap_stats2_history WHERE id = 0')\n"
               "    print('written')\n"
               "except sqlite3.OperationalError as error:\n"
               "    print('locked' if 'locked' in str(error) else str(error))\n",
               path};
  spec.null_stdin = true;
  const auto run = kapstats_core::run_child(spec);
  if (!run) return "not run";
  std::string out = run->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// While the connections take their locks and read, the run's connection holds its own: a writer
// cannot commit meanwhile, and the read is shared.
TEST_P(SharedRead, NoWriterCommitsWhileTheReadIsShared) {
  const HistoryQuery query = whole_history();
  const Result<HistoryRows> serial = query_history(*engine_, query);
  ASSERT_TRUE(serial) << serial.error().message();
  std::string write;
  engine_->set_before_reader_lock([&](std::size_t reader) {
    if (reader == 3) write = write_from_another_process(config_.sqlite_db_path);
  });
  const Result<HistoryRows> shared = in_parallel(query);
  engine_->set_before_reader_lock(nullptr);
  EXPECT_EQ("locked", write);
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(1u, shared_reads_) << ::testing::PrintToString(records_);
  EXPECT_EQ(usage_text(serial), usage_text(shared));
}

// A file in WAL mode: a writer may commit between two connections' first reads, and this SQLite
// library shares no snapshot between connections, so the run's connection reads alone.
TEST_P(SharedRead, AFileInWalModeIsReadByOneConnection) {
  ASSERT_TRUE(engine_->fetch_all({"PRAGMA journal_mode = WAL", {}}));
  const HistoryQuery query = whole_history();
  const Result<HistoryRows> serial = query_history(*engine_, query);
  ASSERT_TRUE(serial) << serial.error().message();
  const Result<HistoryRows> shared = in_parallel(query);
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(0u, shared_reads_);
  EXPECT_TRUE(recorded("Read by one connection: the file is in WAL mode"))
      << ::testing::PrintToString(records_);
  EXPECT_EQ(usage_text(serial), usage_text(shared));
}

// Reads shared among connections are SQLite's alone.
INSTANTIATE_TEST_SUITE_P(Engine, SharedRead, ::testing::Values(Dialect::Sqlite),
                         &dialect_test_name);

INSTANTIATE_TEST_SUITE_P(Engine, RunSnapshot,
                         ::testing::Values(Dialect::Sqlite, Dialect::MySql, Dialect::Postgres),
                         &dialect_test_name);

INSTANTIATE_TEST_SUITE_P(Engine, StatementIdentity,
                         ::testing::Values(Dialect::Sqlite, Dialect::MySql, Dialect::Postgres),
                         &dialect_test_name);

}  // namespace
}  // namespace kapstats_db
