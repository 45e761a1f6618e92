#include "kapstats_db/history_query.h"

#include <array>
#include <unordered_map>

#include "kapstats_core/saturating.h"
#include "kapstats_core/text.h"
#include "select_list.h"
#include "summary_rows.h"
#include "usage_values.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

constexpr std::int64_t HOUR_SECONDS = HOURLY_ROW_SECONDS;
// An hourly row stands for the 3600 seconds ending at its `created`.
constexpr std::int64_t HOURLY_ROW_REACH = 3599;

// Where a statement's rows hold each value the usage row reads: the position of the last column
// of each lower-cased name (a later column of a name replaces an earlier one), found once from
// the column names, which every row of a statement shares.
class UsageRowReader {
 public:
  UsageRowReader(const TextRow& layout, const HistoryQuery& query) : query_(query) {
    std::unordered_map<std::string, std::size_t> positions;
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
      positions[kapstats_core::ascii_lower(layout.columns[c].first)] = c;
    }
    const auto position = [&positions](const std::string& name) {
      auto found = positions.find(kapstats_core::ascii_lower(name));
      return found == positions.end() ? MISSING : found->second;
    };
    key_ = position(query.detail_id ? "time_bucket" : "id");
    for (const ResourceInfo& names : RESOURCES) {
      const std::string stem(names.alias_stem);
      Positions& p = resources_[static_cast<std::size_t>(names.resource)];
      p = {position("a" + stem), position("m" + stem), position("l" + stem),
           position(std::string(names.fault_alias))};
    }
    any_faults_ = position("anyF");
    width_ = layout.columns.size();
  }

  // The usage row of `row`, which has the layout's columns.
  UsageRow read(const TextRow& row) const {
    if (row.columns.size() != width_) return UsageRowReader(row, query_).read(row);
    const auto value = [&row](std::size_t at) {
      return at == MISSING ? nullptr : &row.columns[at].second;
    };
    UsageRow usage;
    if (query_.detail_id) {
      usage.from = read_integer(value(key_)).value_or(0);
      usage.to =
          kapstats_core::saturating_add(usage.from, static_cast<std::int64_t>(query_.time_unit));
      usage.id = *query_.detail_id;
    } else {
      usage.from = query_.from;
      usage.to = query_.to;
      usage.id = read_integer(value(key_)).value_or(0);
    }
    for (const ResourceInfo& names : RESOURCES) {
      const Positions& p = resources_[static_cast<std::size_t>(names.resource)];
      set_resource_values(usage[names.resource], names, read_double(value(p.average)),
                          read_double(value(p.peak)), read_double(value(p.limit)),
                          read_double(value(p.faults)));
    }
    usage.any_faults = round_to_thousandths(read_double(value(any_faults_)));
    return usage;
  }

 private:
  static constexpr std::size_t MISSING = static_cast<std::size_t>(-1);
  struct Positions {
    std::size_t average = MISSING, peak = MISSING, limit = MISSING, faults = MISSING;
  };

  const HistoryQuery& query_;
  std::size_t key_ = MISSING;
  std::array<Positions, RESOURCE_COUNT> resources_{};
  std::size_t any_faults_ = MISSING;
  std::size_t width_ = 0;
};

}  // namespace

namespace {

// Whether an index of `table` finds its rows by time: one that leads with created, or with
// server_id then created. SQLite only.
kapstats_core::Result<bool> time_indexed(DbEngine& engine, const std::string& table) {
  const kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(
      {"SELECT COUNT(*) FROM pragma_index_list('" + table +
           "') AS list JOIN pragma_index_info(list.name) AS first ON first.seqno = 0 LEFT JOIN "
           "pragma_index_info(list.name) AS second ON second.seqno = 1 WHERE first.name = "
           "'created' OR (first.name = 'server_id' AND second.name = 'created')",
       {}});
  if (!rows) return tl::make_unexpected(rows.error());
  if (rows->empty() || rows->front().columns.empty()) return false;
  return read_integer(&rows->front().columns[0].second).value_or(0) > 0;
}

}  // namespace

kapstats_core::Result<std::optional<X60Range>> query_x60_range(DbEngine& engine,
                                                               const HistoryQuery& query) {
  if (query.to - query.from < HOUR_SECONDS + 1) return std::optional<X60Range>();
  // SQLite reads a MIN and a MAX together by walking the whole index range, and a lone MIN or
  // MAX by one seek: with an index, each in a subquery of its own. Without one, one pass over
  // the table finds both.
  bool seeks = false;
  if (engine.dialect() == Dialect::Sqlite) {
    kapstats_core::Result<bool> indexed = time_indexed(engine, HOURLY_HISTORY_TABLE);
    if (!indexed) return tl::make_unexpected(indexed.error());
    seeks = *indexed;
  }
  const std::string from = std::string(" FROM ") + HOURLY_HISTORY_TABLE +
                           " WHERE server_id = " + SID_MARKER +
                           " AND created >= " + std::to_string(query.from + HOUR_SECONDS) +
                           " AND created <= " + std::to_string(query.to);
  const SqlStatement statement = with_server_id_placeholders(
      engine.dialect(),
      seeks ? "SELECT (SELECT MIN(created)" + from + "), (SELECT MAX(created)" + from + ")"
            : "SELECT MIN(created), MAX(created)" + from,
      query.server_id);
  kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(statement);
  if (!rows) return tl::make_unexpected(rows.error());
  if (rows->empty() || rows->front().columns.size() < 2) return std::optional<X60Range>();
  const std::optional<std::int64_t> earliest = read_integer(&rows->front().columns[0].second);
  const std::optional<std::int64_t> latest = read_integer(&rows->front().columns[1].second);
  if (!earliest || !latest) return std::optional<X60Range>();
  return std::optional<X60Range>(X60Range{*earliest - HOURLY_ROW_REACH, *latest});
}

UsageRow read_usage_row(const TextRow& row, const HistoryQuery& query) {
  return UsageRowReader(row, query).read(row);
}

bool raw_branches_pay(DbEngine& engine) {
  if (engine.dialect() != Dialect::Sqlite) return false;
  return time_indexed(engine, RAW_HISTORY_TABLE).value_or(false);
}

bool count_by_scan(DbEngine& engine, const HistoryQuery& query, bool indexed) {
  if (engine.dialect() != Dialect::Sqlite || !indexed) return false;
  const std::string bound =
      std::string(" FROM ") + RAW_HISTORY_TABLE + " WHERE server_id = " + SID_MARKER;
  // Each aggregate in a subquery of its own: SQLite reads a lone MIN or MAX by one index seek.
  const kapstats_core::Result<std::vector<TextRow>> rows =
      engine.fetch_all(with_server_id_placeholders(
          Dialect::Sqlite,
          "SELECT (SELECT MIN(created)" + bound + "), (SELECT MAX(created)" + bound + ")",
          query.server_id));
  if (!rows || rows->empty() || rows->front().columns.size() < 2) return false;
  const std::optional<std::int64_t> first = read_integer(&rows->front().columns[0].second);
  const std::optional<std::int64_t> last = read_integer(&rows->front().columns[1].second);
  if (!first || !last || *last < *first) return false;
  const std::int64_t start = std::max(query.from, *first);
  const std::int64_t end = std::min(query.to, kapstats_core::saturating_add(*last, 1));
  if (end <= start) return false;
  const double held = static_cast<double>(end - start);
  const double span = static_cast<double>(*last - *first) + 1;
  return held * 2 > span;
}

namespace {

// The summary's divisor: the server's samples in the window, 1 when there are none.
kapstats_core::Result<std::int64_t> read_sample_count(DbEngine& engine, const HistoryQuery& query,
                                                      bool by_scan) {
  kapstats_core::Result<std::vector<TextRow>> count =
      engine.fetch_all(build_sample_count_statement(engine.dialect(), query, by_scan));
  if (!count) return tl::make_unexpected(count.error());
  if (count->empty() || count->front().columns.empty()) return 1;
  return read_integer(&count->front().columns[0].second).value_or(1);
}

}  // namespace

kapstats_core::Result<std::deque<UsageRow>> query_history(DbEngine& engine,
                                                          const HistoryQuery& query,
                                                          std::optional<X60Range>* covered) {
  kapstats_core::Result<std::optional<X60Range>> range = query_x60_range(engine, query);
  if (!range) return tl::make_unexpected(range.error());
  if (covered != nullptr) *covered = *range;
  // Whether an index finds the raw rows by time, asked once (SQLite only): for the covered
  // range's branches, and for the count's access path when the window is longer than an hour
  // (a window of an hour or less is a small share of any history worth an index).
  const bool long_summary = !query.detail_id && query.to - query.from > HOUR_SECONDS;
  const bool indexed = (*range || long_summary) && raw_branches_pay(engine);
  if (*range) (*range)->raw_branches = indexed;
  SqlStatement statement;
  if (query.detail_id) {
    statement = build_detail_statement(engine.dialect(), query, *range);
  } else {
    const auto read_count = [&engine, &query, long_summary, indexed] {
      return read_sample_count(engine, query,
                               long_summary && count_by_scan(engine, query, indexed));
    };
    std::optional<std::int64_t> sample_count;
    // On SQLite a source that holds the server-wide rows gives the count as it is read.
    if (engine.dialect() != Dialect::Sqlite || !source_holds_samples(query, *range)) {
      kapstats_core::Result<std::int64_t> count = read_count();
      if (!count) return tl::make_unexpected(count.error());
      sample_count = *count;
    }
    kapstats_core::Result<std::optional<std::deque<UsageRow>>> summed =
        summarize_rows(engine, query, *range, sample_count);
    if (!summed) return tl::make_unexpected(summed.error());
    if (*summed) return std::move(**summed);
    if (!sample_count) {  // the rows were not all integers: SQLite's statement reads them
      kapstats_core::Result<std::int64_t> count = read_count();
      if (!count) return tl::make_unexpected(count.error());
      sample_count = *count;
    }
    statement = build_summary_statement(engine.dialect(), query, *range, *sample_count);
  }
  // Each row is read into its compact form as it comes; the columns are placed once.
  std::deque<UsageRow> usage;
  std::optional<UsageRowReader> reader;
  kapstats_core::Result<void> done =
      engine.for_each_row(statement, [&usage, &query, &reader](const TextRow& row) {
        if (!reader) reader.emplace(row, query);
        usage.push_back(reader->read(row));
      });
  if (!done) return tl::make_unexpected(done.error());
  return usage;
}

}  // namespace kapstats_db
