/*
 * Makes up a usage history from a seed and writes it to the database. generate_sample_data works
 * in memory: it draws one Profile per KAP, then walks the time range minute by minute and collects
 * raw, hourly and rgd rows. load_sample_data recreates the tables and continues in
 * append_sample_data, which inserts those rows in batches; interleave_by_time is a separate last
 * step that re-sorts the stored tables. One Generator is passed through all the drawing code, so
 * adding, removing or moving a single draw changes the values that follow it.
 */
#include "sample_data.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>

#include "kapstats_core/number_format.h"

namespace kapstats_sample_data {
namespace {

constexpr std::int64_t MINUTE = 60;
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t RGD_PERIOD = 300;

// How one KAP behaves over the whole data set.
struct Profile {
  std::int64_t id = 0;
  bool busy = false;
  double active_share = 1;  // share of minutes with a sample
  // A limit of 0 means unlimited. Among the limits here, only the cpu and io ones are ever set to
  // 0.
  std::int64_t cpu_limit = 10000;
  std::int64_t mep_limit = 20;
  std::int64_t mem_limit = 262144;
  std::int64_t nproc_limit = 100;
  std::int64_t io_limit = 10240;
  std::int64_t iops_limit = 1024;
  // Whether rgd rows are made for this KAP; it stays false for resellers.
  bool reguard = false;
};

// The engine is the only state, since each call builds its distribution anew. A seed repeats its
// data with the same standard library; another one may draw differently, because the standard does
// not fix the distributions' algorithms.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  // Both ends are included, and low must not be greater than high.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
  }
  bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }
  double real(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }

 private:
  std::mt19937_64 random_;
};

// Lists the accounts first, then the resellers. Most traits follow from the position k, so they
// are the same for every seed; chance only adds further busy accounts and sets the activity of the
// others.
std::vector<Profile> profiles(const SampleOptions& options, Generator& g) {
  std::vector<Profile> result;
  for (int k = 0; k < options.accounts; ++k) {
    Profile p;
    p.id = FIRST_UID + k;
    // Every tenth account is busy without a draw, as || skips the call. The rest have a 3% chance,
    // so about 12.7% are busy overall (0.1 + 0.9 x 0.03).
    p.busy = k % 10 == 0 || g.chance(0.03);
    p.active_share = p.busy ? 1.0 : g.real(0.05, 0.3);
    p.cpu_limit = k % 7 == 0 ? 20000 : 10000;
    // Has to follow the line above, which it overrides: k = 203 is divisible by 7 and first gets
    // 20000, but 203 % 50 is 3, so it ends with 0.
    if (k % 50 == 3) p.cpu_limit = 0;  // unlimited
    if (k % 40 == 5) p.io_limit = 0;
    p.mem_limit = k % 4 == 0 ? 524288 : 262144;
    p.reguard = p.busy || k % 6 == 1;
    result.push_back(p);
  }
  // There are at most as many resellers as accounts, because reseller r takes the id of account r
  // plus the offset. With 3 accounts and 5 resellers asked for, 3 are made.
  for (int r = 0; r < std::min(options.resellers, options.accounts); ++r) {
    Profile p;
    p.id = FIRST_UID + r + options.reseller_id_offset;
    p.busy = true;
    p.cpu_limit = 40000;
    p.mem_limit = 1048576;
    p.nproc_limit = 400;
    result.push_back(p);
  }
  return result;
}

// Makes one KAP's row for one minute. Busy KAPs mostly range up to their limits, the others stay
// in small fixed ranges. The draws happen in the order of the lines, so reordering them changes
// the data of a seed.
HistoryRecord sample(const Profile& p, std::int64_t created, Generator& g) {
  HistoryRecord r;
  r.created = created;
  r.id = p.id;
  const std::int64_t cpu_ceiling = p.cpu_limit > 0 ? p.cpu_limit : 10000;
  r.cpu = p.busy ? g.between(cpu_ceiling / 8, cpu_ceiling) : g.between(0, 400);
  r.cpu_limit = p.cpu_limit;
  // Tests for more than 90% of the limit in whole numbers: with a limit of 10000, faults start at
  // 9001, and then in half of the cases. The limit test comes first because any usage would exceed
  // 90% of 0.
  r.cpu_fault = p.cpu_limit > 0 && r.cpu * 10 > p.cpu_limit * 9 && g.chance(0.5) ? 1 : 0;
  r.mep = p.busy ? g.between(1, p.mep_limit) : g.between(0, 2);
  r.mep_limit = p.mep_limit;
  r.mep_fault = r.mep == p.mep_limit && g.chance(0.3) ? g.between(1, 3) : 0;
  r.mem = p.busy ? g.between(p.mem_limit / 4, p.mem_limit) : g.between(4000, 40000);
  r.mem_limit = p.mem_limit;
  r.mem_fault = p.busy && g.chance(0.004) ? 1 : 0;
  // Multiplies before dividing, so only the final fraction is lost: 262144 gives 209715.
  r.memphy = r.mem * 4 / 5;
  r.lmemphy = p.mem_limit;
  r.memphy_fault = p.busy && g.chance(0.003) ? 1 : 0;
  r.nproc = p.busy ? g.between(8, p.nproc_limit) : g.between(1, 8);
  r.lnproc = p.nproc_limit;
  // A fault means the limit was hit exactly. KAPs that are not busy draw at most 8 against a limit
  // of 100, so they do not get one.
  r.nproc_fault = r.nproc == p.nproc_limit ? 1 : 0;
  r.io = p.busy ? g.between(50, 9000) : g.between(0, 150);
  r.io_limit = p.io_limit;
  r.io_fault = p.io_limit > 0 && r.io * 10 > p.io_limit * 9 ? 1 : 0;
  r.iops = p.busy ? g.between(10, 1024) : g.between(0, 20);
  r.liops = p.iops_limit;
  r.iops_fault = r.iops == p.iops_limit ? 1 : 0;
  return r;
}

// The server-wide row of one sample: the totals of the KAPs sampled then.
HistoryRecord server_row(const std::vector<HistoryRecord>& minute, std::int64_t created) {
  // Id 0 marks the server row. Limits and faults are not added up, and a minute without any sample
  // still yields a row.
  HistoryRecord total;
  total.created = created;
  total.id = 0;
  for (const HistoryRecord& r : minute) {
    total.cpu += r.cpu;
    total.mep += r.mep;
    total.mem += r.mem;
    total.memphy += r.memphy;
    total.nproc += r.nproc;
    total.io += r.io;
    total.iops += r.iops;
  }
  return total;
}

// Hourly rows for every full hour: the mean of each value, the largest limit (0 when any sample
// had 0), the sum of the faults, and the number of samples as the weight.
std::vector<HistoryRecord> hourly_rows(const std::vector<HistoryRecord>& raw, std::int64_t start,
                                       std::int64_t end) {
  // The map sorts by hour and then by id, which gives the order of the result. It holds pointers
  // into raw, so raw must stay unchanged while they are in use.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<const HistoryRecord*>> hours;
  for (const HistoryRecord& r : raw) {
    // An hour is named by its end and includes it: 3600 belongs to hour 3600, while 3660 and 7200
    // both belong to hour 7200.
    const std::int64_t hour_end = (r.created + HOUR - 1) / HOUR * HOUR;
    // With start 0 and end 7200, hour 3600 is kept, since 3600 - 3600 + 1 = 1 is not before the
    // start. Hour 7200 is dropped, as the end itself is outside the range.
    if (hour_end - HOUR + 1 < start || hour_end >= end) continue;  // only hours fully inside
    hours[{hour_end, r.id}].push_back(&r);
  }
  std::vector<HistoryRecord> result;
  for (const auto& [key, rows] : hours) {
    HistoryRecord h;
    h.created = key.first;
    h.id = key.second;
    // Counts the samples present, not the minutes: a KAP seen in 12 minutes of the hour gets 12,
    // and its means are taken over those 12.
    h.time = static_cast<std::int64_t>(rows.size());
    // Adding half the count rounds to the nearest whole number: 1 and 2 give (3 + 1) / 2 = 2. The
    // count is at least 1, because a map entry is created only when a row is put into it.
    const auto mean = [&rows](std::int64_t HistoryRecord::*field) {
      std::int64_t sum = 0;
      for (const HistoryRecord* r : rows) sum += r->*field;
      return (sum + static_cast<std::int64_t>(rows.size()) / 2) /
             static_cast<std::int64_t>(rows.size());
    };
    // Since 0 means unlimited, one 0 makes the whole hour unlimited: 10000 and 20000 give 20000,
    // but 0 and 20000 give 0.
    const auto limit = [&rows](std::int64_t HistoryRecord::*field) {
      std::int64_t low = rows.front()->*field;
      std::int64_t high = low;
      for (const HistoryRecord* r : rows) {
        low = std::min(low, r->*field);
        high = std::max(high, r->*field);
      }
      return low > 0 ? high : 0;
    };
    const auto total = [&rows](std::int64_t HistoryRecord::*field) {
      std::int64_t sum = 0;
      for (const HistoryRecord* r : rows) sum += r->*field;
      return sum;
    };
    using R = HistoryRecord;
    h.cpu = mean(&R::cpu), h.cpu_limit = limit(&R::cpu_limit), h.cpu_fault = total(&R::cpu_fault);
    h.mep = mean(&R::mep), h.mep_limit = limit(&R::mep_limit), h.mep_fault = total(&R::mep_fault);
    h.mem = mean(&R::mem), h.mem_limit = limit(&R::mem_limit), h.mem_fault = total(&R::mem_fault);
    h.memphy = mean(&R::memphy), h.lmemphy = limit(&R::lmemphy);
    h.memphy_fault = total(&R::memphy_fault);
    h.nproc = mean(&R::nproc), h.lnproc = limit(&R::lnproc), h.nproc_fault = total(&R::nproc_fault);
    h.io = mean(&R::io), h.io_limit = limit(&R::io_limit), h.io_fault = total(&R::io_fault);
    h.iops = mean(&R::iops), h.liops = limit(&R::liops), h.iops_fault = total(&R::iops_fault);
    result.push_back(h);
  }
  return result;
}

RgdRecord rgd_sample(const Profile& p, std::int64_t ts, Generator& g) {
  RgdRecord r;
  r.ts = ts;
  r.uid = p.id;
  // Scaling, rounding and scaling back keeps two decimals, so 12.3456 becomes 12.35. The two sums
  // below keep three.
  r.sum_cpu = std::round(g.real(0, p.busy ? 90 : 8) * 100) / 100;
  r.sum_read = std::round(g.real(0, p.busy ? 40 : 2) * 1000) / 1000;
  r.sum_write = std::round(g.real(0, p.busy ? 20 : 1) * 1000) / 1000;
  r.limit_cpu_on_period_end = p.busy ? 400 : 100;
  r.limit_read_on_period_end = p.busy ? 100 : 20;
  r.limit_write_on_period_end = p.busy ? 50 : 10;
  // Only busy KAPs can pass 80, as the others draw up to 8.
  r.cause_of_restrict = r.sum_cpu > 80 ? 1 : 0;
  return r;
}

}  // namespace

// Covers the minutes from start up to, but not including, end. It does not touch the database, and
// the same options give the same rows again.
SampleData generate_sample_data(const SampleOptions& options) {
  Generator g(options.seed);
  const std::vector<Profile> kaps = profiles(options, g);
  SampleData data;
  data.server_id = options.server_id;
  // Rounds the start up to a full minute, for example 61 to 120, so all samples lie on minute
  // marks.
  const std::int64_t first = (options.start + MINUTE - 1) / MINUTE * MINUTE;
  // The samples of the hour being made, made into hourly rows once the hour is over: only one
  // hour of raw samples is held when the older ones are not kept.
  std::vector<HistoryRecord> hour;
  // 0 differs from the first real hour, so the first pass calls end_hour with an empty list, which
  // adds nothing.
  std::int64_t hour_end = 0;
  // Closes the current hour. The hourly rows are built from all its samples before raw_from
  // filters them, so hours older than raw_from still get hourly rows. The list must be cleared
  // last, as both steps read it.
  const auto end_hour = [&] {
    const std::vector<HistoryRecord> rows = hourly_rows(hour, first, options.end);
    data.hourly.insert(data.hourly.end(), rows.begin(), rows.end());
    for (const HistoryRecord& r : hour) {
      if (r.created >= options.raw_from) data.raw.push_back(r);
    }
    hour.clear();
  };
  for (std::int64_t created = first; created < options.end; created += MINUTE) {
    const std::int64_t this_hour_end = (created + HOUR - 1) / HOUR * HOUR;
    if (this_hour_end != hour_end) {
      end_hour();
      hour_end = this_hour_end;
    }
    std::vector<HistoryRecord> minute;
    for (const Profile& p : kaps) {
      // Busy KAPs are sampled every minute without a draw; the others appear in about their
      // active_share of the minutes.
      if (p.busy || g.chance(p.active_share)) minute.push_back(sample(p, created, g));
    }
    // The server row goes in with the KAP rows, so hourly_rows also makes an hourly row for id 0.
    hour.push_back(server_row(minute, created));
    hour.insert(hour.end(), minute.begin(), minute.end());
    // Rgd rows come only at times divisible by 300, every fifth minute. The continue skips the
    // rest of the body, so per-minute work must go above this line.
    if (created % RGD_PERIOD != 0 || created < options.reguard_from) continue;
    for (const Profile& p : kaps) {
      if (p.reguard && p.id < options.reseller_id_offset)
        data.rgd.push_back(rgd_sample(p, created, g));
    }
  }
  // No later minute closes the last hour. Without this call its raw rows would be lost.
  end_hour();
  return data;
}

namespace {

// The order must match the history version of values_of. The value columns are all BIGINT, so a
// swapped pair would be stored in the wrong columns without an error.
constexpr const char* HISTORY_COLUMNS =
    "created, id, server_id, cpu, cpu_limit, cpu_fault, mep, mep_limit, mep_fault, mem, "
    "mem_limit, mem_fault, memphy, lmemphy, memphy_fault, nproc, lnproc, nproc_fault, io, "
    "io_limit, io_fault, iops, liops, iops_fault";
// sum_write comes before sum_read here, and values_of writes them in that order.
constexpr const char* RGD_COLUMNS =
    "ts, uid, server_id, sum_cpu, sum_write, sum_read, limit_cpu_on_period_end, "
    "limit_read_on_period_end, limit_write_on_period_end, cause_of_restrict";
// Each row binds one argument, so this also caps a statement at 400 arguments.
constexpr std::size_t BATCH_ROWS = 400;

constexpr const char* VALUE_COLUMNS[] = {
    "cpu",         "cpu_limit", "cpu_fault", "mep",      "mep_limit",    "mep_fault", "mem",
    "mem_limit",   "mem_fault", "memphy",    "lmemphy",  "memphy_fault", "nproc",     "lnproc",
    "nproc_fault", "io",        "io_limit",  "io_fault", "iops",         "liops",     "iops_fault"};

std::string history_columns_ddl() {
  std::string ddl = "created BIGINT NOT NULL, id BIGINT NOT NULL, server_id VARCHAR(255) NOT NULL";
  for (const char* column : VALUE_COLUMNS) ddl += std::string(", ") + column + " BIGINT NOT NULL";
  return ddl;
}

// The index of one history table under `indexes`; nothing for IndexSet::None.
kapstats_core::Result<std::optional<std::string>> history_index(kapstats_core::Dialect dialect,
                                                                IndexSet indexes,
                                                                const std::string& table,
                                                                bool hourly) {
  // The column list is left open, and the cases below close it in their own way.
  const std::string head = "CREATE INDEX " + table + "_time ON " + table + " (server_id, created";
  switch (indexes) {
    case IndexSet::None:
      return std::nullopt;
    case IndexSet::ServerCreated:
      return head + ")";
    case IndexSet::Covering:
      break;
  }
  // The covering index would need 24 columns: server_id, created, id and the 21 value columns, or
  // 25 with time.
  if (dialect == kapstats_core::Dialect::MySql) {
    return tl::make_unexpected(kapstats_core::Error::database(
        "MariaDB and MySQL indexes hold at most 16 columns: no covering index"));
  }
  std::string rest = "id";
  for (const char* column : VALUE_COLUMNS) rest += std::string(", ") + column;
  if (hourly) rest += ", time";
  // PostgreSQL carries the other columns in the index without ordering by them.
  if (dialect == kapstats_core::Dialect::Postgres) return head + ") INCLUDE (" + rest + ")";
  return head + ", " + rest + ")";
}

// Only builds the statements, in the order they must run: drop, create, then index. Running them
// is left to the caller.
kapstats_core::Result<std::vector<std::string>> schema(kapstats_core::Dialect dialect,
                                                       IndexSet indexes) {
  std::vector<std::string> statements = {
      "DROP TABLE IF EXISTS kap_stats2_history",
      "DROP TABLE IF EXISTS kap_stats2_history_x60",
      "DROP TABLE IF EXISTS kap_stats2_history_rgd",
      "CREATE TABLE kap_stats2_history (" + history_columns_ddl() + ")",
      "CREATE TABLE kap_stats2_history_x60 (" + history_columns_ddl() + ", time BIGINT NOT NULL)",
      "CREATE TABLE kap_stats2_history_rgd (ts BIGINT NOT NULL, uid BIGINT NOT NULL, server_id "
      "VARCHAR(255) NOT NULL, sum_cpu DOUBLE PRECISION, sum_write DOUBLE PRECISION, sum_read "
      "DOUBLE PRECISION, limit_cpu_on_period_end BIGINT, limit_read_on_period_end BIGINT, "
      "limit_write_on_period_end BIGINT, cause_of_restrict BIGINT)",
  };
  for (const auto& [table, hourly] :
       {std::pair{"kap_stats2_history", false}, std::pair{"kap_stats2_history_x60", true}}) {
    kapstats_core::Result<std::optional<std::string>> index =
        history_index(dialect, indexes, table, hourly);
    if (!index) return tl::make_unexpected(index.error());
    if (*index) statements.push_back(**index);
  }
  if (indexes != IndexSet::None) {
    statements.push_back(
        "CREATE INDEX kap_stats2_history_rgd_time ON kap_stats2_history_rgd (server_id, ts)");
  }
  return statements;
}

// Numbers are written straight into the text, while the server id is left as a placeholder and
// bound as an argument.
std::string values_of(const HistoryRecord& r, bool hourly, const std::string& placeholder) {
  std::string v =
      "(" + std::to_string(r.created) + ", " + std::to_string(r.id) + ", " + placeholder;
  for (std::int64_t value :
       {r.cpu,   r.cpu_limit, r.cpu_fault,   r.mep,    r.mep_limit, r.mep_fault,
        r.mem,   r.mem_limit, r.mem_fault,   r.memphy, r.lmemphy,   r.memphy_fault,
        r.nproc, r.lnproc,    r.nproc_fault, r.io,     r.io_limit,  r.io_fault,
        r.iops,  r.liops,     r.iops_fault}) {
    v += ", " + std::to_string(value);
  }
  if (hourly) v += ", " + std::to_string(r.time);
  return v + ")";
}

// The unnamed flag has no use for rgd rows; it gives both overloads the same form, so insert_all
// can call either one.
std::string values_of(const RgdRecord& r, bool, const std::string& placeholder) {
  using kapstats_core::format_plain_double;
  return "(" + std::to_string(r.ts) + ", " + std::to_string(r.uid) + ", " + placeholder + ", " +
         format_plain_double(r.sum_cpu) + ", " + format_plain_double(r.sum_write) + ", " +
         format_plain_double(r.sum_read) + ", " + std::to_string(r.limit_cpu_on_period_end) + ", " +
         std::to_string(r.limit_read_on_period_end) + ", " +
         std::to_string(r.limit_write_on_period_end) + ", " + std::to_string(r.cause_of_restrict) +
         ")";
}

// Record selects the values_of overload. 1000 rows go out as statements of 400, 400 and 200; an
// empty list sends nothing. The first failing batch ends the call.
template <typename Record>
kapstats_core::Result<void> insert_all(kapstats_db::DbEngine& engine, const std::string& head,
                                       const std::vector<Record>& records, bool hourly,
                                       const std::string& server_id) {
  for (std::size_t begin = 0; begin < records.size(); begin += BATCH_ROWS) {
    kapstats_db::SqlStatement statement{head + " VALUES ", {}};
    const std::size_t end = std::min(records.size(), begin + BATCH_ROWS);
    for (std::size_t i = begin; i < end; ++i) {
      // The argument is added first, so that the size is its number counted from 1: the first row
      // of a batch gets $1. Numbering starts again with each batch, as the statement is new.
      statement.args.push_back(server_id);
      const std::string placeholder = engine.dialect() == kapstats_core::Dialect::Postgres
                                          ? "$" + std::to_string(statement.args.size())
                                          : "?";
      if (i > begin) statement.text += ", ";
      statement.text += values_of(records[i], hourly, placeholder);
    }
    kapstats_core::Result<std::vector<kapstats_db::TextRow>> done = engine.fetch_all(statement);
    if (!done) return tl::make_unexpected(done.error());
  }
  return {};
}

}  // namespace

kapstats_core::Result<void> load_sample_data(kapstats_db::DbEngine& engine, const SampleData& data,
                                             IndexSet indexes) {
  // The whole list is built before anything runs, so an index the database cannot have is refused
  // while the old tables still exist.
  kapstats_core::Result<std::vector<std::string>> statements = schema(engine.dialect(), indexes);
  if (!statements) return tl::make_unexpected(statements.error());
  for (const std::string& statement : *statements) {
    kapstats_core::Result<std::vector<kapstats_db::TextRow>> done =
        engine.fetch_all({statement, {}});
    if (!done) return tl::make_unexpected(done.error());
  }
  return append_sample_data(engine, data);
}

kapstats_core::Result<void> append_sample_data(kapstats_db::DbEngine& engine,
                                               const SampleData& data) {
  // One transaction makes SQLite and PostgreSQL take the rows in one write.
  const bool transaction = engine.dialect() != kapstats_core::Dialect::MySql;
  if (transaction && !engine.fetch_all({"BEGIN", {}})) {
    return tl::make_unexpected(kapstats_core::Error::database("cannot begin a transaction"));
  }
  const std::string raw_head =
      std::string("INSERT INTO kap_stats2_history (") + HISTORY_COLUMNS + ")";
  // time stands last, where values_of puts it when hourly is true. This head and the flag passed
  // to insert_all belong together.
  const std::string hourly_head =
      std::string("INSERT INTO kap_stats2_history_x60 (") + HISTORY_COLUMNS + ", time)";
  const std::string rgd_head =
      std::string("INSERT INTO kap_stats2_history_rgd (") + RGD_COLUMNS + ")";
  kapstats_core::Result<void> loaded =
      insert_all(engine, raw_head, data.raw, false, data.server_id);
  // Each table is loaded only if the one before succeeded, so loaded holds the first error.
  if (loaded) loaded = insert_all(engine, hourly_head, data.hourly, true, data.server_id);
  if (loaded) loaded = insert_all(engine, rgd_head, data.rgd, false, data.server_id);
  if (!loaded) return loaded;
  if (transaction && !engine.fetch_all({"COMMIT", {}})) {
    return tl::make_unexpected(kapstats_core::Error::database("cannot commit the rows"));
  }
  // A PostgreSQL server's autovacuum gathers the planner's statistics soon after a load; a fresh
  // history would otherwise be planned without them. (MariaDB keeps its own as rows arrive.)
  if (engine.dialect() == kapstats_core::Dialect::Postgres) {
    for (const char* table :
         {"kap_stats2_history", "kap_stats2_history_x60", "kap_stats2_history_rgd"}) {
      kapstats_core::Result<std::vector<kapstats_db::TextRow>> done =
          engine.fetch_all({std::string("ANALYZE ") + table, {}});
      if (!done) return tl::make_unexpected(done.error());
    }
  }
  return {};
}

// Rewrites each table by filling a sorted copy and giving it the old name, so rows of different
// servers end up next to each other by time. It covers all rows in the tables, so it belongs after
// the last append.
kapstats_core::Result<void> interleave_by_time(kapstats_db::DbEngine& engine) {
  if (engine.dialect() == kapstats_core::Dialect::Sqlite) {
    return tl::make_unexpected(
        kapstats_core::Error::database("a SQLite file is one server's: nothing to interleave"));
  }
  const bool postgres = engine.dialect() == kapstats_core::Dialect::Postgres;
  for (const auto& [table, order] : {std::pair{"kap_stats2_history", "created, server_id, id"},
                                     std::pair{"kap_stats2_history_x60", "created, server_id, id"},
                                     std::pair{"kap_stats2_history_rgd", "ts, server_id, uid"}}) {
    const std::string sorted = std::string(table) + "_sorted";
    // The first drop removes a copy left by an interrupted run, which would make the create fail.
    // LIKE carries the indexes over to the copy. The original may be dropped only once the copy is
    // filled, and the rename needs its name to be free.
    const std::vector<std::string> statements = {
        "DROP TABLE IF EXISTS " + sorted,
        postgres ? "CREATE TABLE " + sorted + " (LIKE " + table + " INCLUDING ALL)"
                 : "CREATE TABLE " + sorted + " LIKE " + table,
        "INSERT INTO " + sorted + " SELECT * FROM " + table + " ORDER BY " + order,
        "DROP TABLE " + std::string(table),
        postgres ? "ALTER TABLE " + sorted + " RENAME TO " + table
                 : "RENAME TABLE " + sorted + " TO " + table,
    };
    for (const std::string& statement : statements) {
      kapstats_core::Result<std::vector<kapstats_db::TextRow>> done =
          engine.fetch_all({statement, {}});
      if (!done) return tl::make_unexpected(done.error());
    }
    // The copy is a new table, so the statistics gathered for the dropped one do not apply to it.
    if (postgres) {
      kapstats_core::Result<std::vector<kapstats_db::TextRow>> analyzed =
          engine.fetch_all({"ANALYZE " + std::string(table), {}});
      if (!analyzed) return tl::make_unexpected(analyzed.error());
    }
  }
  return {};
}

}  // namespace kapstats_sample_data
