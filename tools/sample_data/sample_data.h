// Realistic statistics data for demos, tests and benchmarks: raw samples every minute, hourly
// rows for every full hour, the server-wide rows of id 0, accounts mostly idle and a few busy,
// occasional faults, resellers' own KAPs, a few limits of 0, and reguard history. The same rows
// load into SQLite, MariaDB and PostgreSQL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"

namespace kapstats_sample_data {

// One row of kap_stats2_history (time 1) or kap_stats2_history_x60.
struct HistoryRecord {
  std::int64_t created = 0;
  std::int64_t id = 0;
  std::int64_t cpu = 0, cpu_limit = 0, cpu_fault = 0;
  std::int64_t mep = 0, mep_limit = 0, mep_fault = 0;
  std::int64_t mem = 0, mem_limit = 0, mem_fault = 0;
  std::int64_t memphy = 0, lmemphy = 0, memphy_fault = 0;
  std::int64_t nproc = 0, lnproc = 0, nproc_fault = 0;
  std::int64_t io = 0, io_limit = 0, io_fault = 0;
  std::int64_t iops = 0, liops = 0, iops_fault = 0;
  std::int64_t time = 1;  // hourly rows: the number of raw samples the row stands for
};

// One row of kap_stats2_history_rgd.
struct RgdRecord {
  std::int64_t ts = 0;
  std::int64_t uid = 0;
  double sum_cpu = 0, sum_write = 0, sum_read = 0;
  std::int64_t limit_cpu_on_period_end = 0;
  std::int64_t limit_read_on_period_end = 0;
  std::int64_t limit_write_on_period_end = 0;
  std::int64_t cause_of_restrict = 0;
};

struct SampleData {
  std::string server_id = "localhost";
  std::vector<HistoryRecord> raw;
  std::vector<HistoryRecord> hourly;
  std::vector<RgdRecord> rgd;
};

struct SampleOptions {
  int accounts = 300;  // user ids 1001, 1002, …
  int resellers = 3;   // the first accounts own a reseller KAP (id + offset) as well
  std::int64_t reseller_id_offset = 1000000000;
  std::int64_t start = 0;  // first sample time (rounded up to a whole minute)
  std::int64_t end = 0;    // samples before this time
  std::uint64_t seed = 1;
  std::string server_id = "localhost";
  // Raw samples are kept from this time on (the collector's hourly rows stand for the hours
  // before), and reguard samples from `reguard_from` on; both by default from the start.
  std::int64_t raw_from = 0;
  std::int64_t reguard_from = 0;
};

// The indexes the history tables get: none, the one a collector would plausibly create, or that
// one widened to hold every column a report reads, so that the tables need not be visited.
enum class IndexSet { None, ServerCreated, Covering };

// The first account's user id.
inline constexpr std::int64_t FIRST_UID = 1001;

// Deterministic for the same options.
SampleData generate_sample_data(const SampleOptions& options);

// Creates the three history tables (dropping earlier ones) with `indexes`, and inserts the rows.
kapstats_core::Result<void> load_sample_data(kapstats_db::DbEngine& engine, const SampleData& data,
                                             IndexSet indexes = IndexSet::ServerCreated);

// Inserts the rows into the tables made by load_sample_data (another server's history, say).
kapstats_core::Result<void> append_sample_data(kapstats_db::DbEngine& engine,
                                               const SampleData& data);

// Rewrites the three tables in time order (then server, then id), their indexes kept: the rows
// lie as a fleet's collectors, each writing every minute, leave them, one server's rows spread
// through the whole table instead of lying together. PostgreSQL and MariaDB/MySQL, whose tables
// keep rows in the order they were written (MariaDB: these tables have no primary key).
kapstats_core::Result<void> interleave_by_time(kapstats_db::DbEngine& engine);

}  // namespace kapstats_sample_data
