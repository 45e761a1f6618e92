#include "kapstats_db/history_query.h"

#include <array>
#include <unordered_map>

#include "dialect_sql.h"
#include "kapstats_core/log.h"
#include "kapstats_core/saturating.h"
#include "kapstats_core/text.h"
#include "kapstats_db/history_statements.h"
#include "sqlite_plan.h"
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

kapstats_core::Result<std::optional<HourlyRange>> query_hourly_range(DbEngine& engine,
                                                                     const HistoryQuery& query) {
  if (query.to - query.from < HOUR_SECONDS + 1) return std::optional<HourlyRange>();
  kapstats_core::Result<bool> by_seeks = hourly_bounds_by_seeks(engine);
  if (!by_seeks) return tl::make_unexpected(by_seeks.error());
  const std::string where = std::string(" FROM ") + HOURLY_HISTORY_TABLE +
                            " WHERE server_id = " + SID_MARKER +
                            " AND created >= " + std::to_string(query.from + HOUR_SECONDS) +
                            " AND created <= " + std::to_string(query.to);
  kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(with_server_id_placeholders(
      engine.dialect(), created_bounds_statement(where, *by_seeks), query.server_id));
  if (!rows) return tl::make_unexpected(rows.error());
  if (rows->empty() || rows->front().columns.size() < 2) return std::optional<HourlyRange>();
  const std::optional<std::int64_t> earliest = read_integer(&rows->front().columns[0].second);
  const std::optional<std::int64_t> latest = read_integer(&rows->front().columns[1].second);
  if (!earliest || !latest) return std::optional<HourlyRange>();
  return std::optional<HourlyRange>(
      HourlyRange{*earliest - HOURLY_ROW_REACH, *latest, raw_rows_by_time(engine)});
}

UsageRow read_usage_row(const TextRow& row, const HistoryQuery& query) {
  return UsageRowReader(row, query).read(row);
}

namespace {

// The summary's divisor: the server's samples in the window, 1 when there are none; said under
// -v, with the count it was read from.
kapstats_core::Result<std::int64_t> read_sample_count(DbEngine& engine, const HistoryQuery& query,
                                                      const std::optional<HourlyRange>& range,
                                                      bool by_scan) {
  kapstats_core::Result<std::vector<TextRow>> count =
      engine.fetch_all(build_sample_count_statement(engine.dialect(), query, range, by_scan));
  if (!count) return tl::make_unexpected(count.error());
  const SampleCount samples =
      count->empty() ? SampleCount{} : read_sample_count_row(count->front(), range.has_value());
  log_sample_count(samples);
  return samples.divisor();
}

// The rows of `statement`, each read into its compact form as it comes, the columns placed once.
kapstats_core::Result<std::deque<UsageRow>> read_rows(DbEngine& engine,
                                                      const SqlStatement& statement,
                                                      const HistoryQuery& query,
                                                      RowsSeen* rows = nullptr) {
  std::deque<UsageRow> usage;
  std::optional<UsageRowReader> reader;
  kapstats_core::Result<void> done =
      engine.for_each_row(statement, [&usage, &query, &reader, rows](const TextRow& row) {
        if (rows != nullptr) rows->seen();
        if (!reader) reader.emplace(row, query);
        usage.push_back(reader->read(row));
      });
  if (!done) return tl::make_unexpected(done.error());
  return usage;
}

// What a summary's reading learns of SQLite's raw table, each look taken once, when first needed:
// whether an index finds its rows by time (a covered range has said so already), and its span.
class RawLook {
 public:
  RawLook(DbEngine& engine, const HistoryQuery& query, const std::optional<HourlyRange>& range)
      : engine_(engine), query_(query), range_(range) {}

  bool by_time() {
    if (!by_time_) by_time_ = range_ ? range_->raw_branches : raw_rows_by_time(engine_);
    return *by_time_;
  }
  const std::optional<RawSpan>& span() {
    if (!span_) span_ = by_time() ? raw_span(engine_, query_.server_id) : std::nullopt;
    return *span_;
  }

 private:
  DbEngine& engine_;
  const HistoryQuery& query_;
  const std::optional<HourlyRange>& range_;
  std::optional<bool> by_time_;
  std::optional<std::optional<RawSpan>> span_;
};

// The summary: summed in the program where that is SQLite's way, read in parallel where that
// pays, else (or where the program's arithmetic could part from SQLite's) by the statement, over
// the sample count.
kapstats_core::Result<std::deque<UsageRow>> read_summary(DbEngine& engine,
                                                         const HistoryQuery& query,
                                                         const std::optional<HourlyRange>& range,
                                                         const RowsAhead& ahead) {
  RowsSeen rows(ahead);
  RawLook look(engine, query, range);
  // The count's access path: on SQLite a long window may be read best by a scan (a window of an
  // hour or less is a small share of any history worth an index).
  const bool long_window = query.to - query.from > HOUR_SECONDS;
  const auto by_scan = [&look, &query, long_window] {
    return long_window && count_by_scan(query, look.span());
  };
  const auto read_count = [&engine, &query, &range, &by_scan] {
    return read_sample_count(engine, query, range, by_scan());
  };
  std::optional<std::int64_t> sample_count;
  if (summed_in_program(engine)) {
    // A read in parallel looks at the raw table's span whatever the window.
    ParallelPlan plan;
    if (engine.parallel_reads().readers > 1) {
      plan.readers = summary_readers(engine, query, look.span());
    }
    plan.count_separately = !count_on_the_way(query, range);
    if (plan.readers > 1) {
      plan.count_by_scan = by_scan();
      plan.least_rowid = look.span()->least_rowid;
      plan.greatest_rowid = look.span()->greatest_rowid;
      kapstats_core::Result<std::optional<std::deque<UsageRow>>> shared =
          summarize_in_parallel(engine, query, range, plan, rows);
      if (!shared) return tl::make_unexpected(shared.error());
      if (*shared) return std::move(**shared);
    }
    if (plan.count_separately) {
      kapstats_core::Result<std::int64_t> count = read_count();
      if (!count) return tl::make_unexpected(count.error());
      sample_count = *count;
    }
    kapstats_core::Result<std::optional<std::deque<UsageRow>>> summed =
        summarize_rows(engine, query, range, sample_count, rows);
    if (!summed) return tl::make_unexpected(summed.error());
    if (*summed) return std::move(**summed);
  }
  if (!sample_count) {
    kapstats_core::Result<std::int64_t> count = read_count();
    if (!count) return tl::make_unexpected(count.error());
    sample_count = *count;
  }
  return read_rows(engine, build_summary_statement(engine.dialect(), query, range, *sample_count),
                   query, &rows);
}

}  // namespace

kapstats_core::Result<HistoryRows> query_history(DbEngine& engine, const HistoryQuery& query,
                                                 const std::optional<HourlyRange>& covered) {
  return query_history(engine, query, covered, RowsAhead());
}

kapstats_core::Result<HistoryRows> query_history(DbEngine& engine, const HistoryQuery& query,
                                                 const std::optional<HourlyRange>& covered,
                                                 const RowsAhead& ahead) {
  kapstats_core::Result<std::deque<UsageRow>> rows =
      query.detail_id
          ? read_rows(engine, build_detail_statement(engine.dialect(), query, covered), query)
          : read_summary(engine, query, covered, ahead);
  if (!rows) return tl::make_unexpected(rows.error());
  return HistoryRows{std::move(*rows), covered};
}

kapstats_core::Result<HistoryRows> query_history(DbEngine& engine, const HistoryQuery& query) {
  kapstats_core::Result<std::optional<HourlyRange>> covered = query_hourly_range(engine, query);
  if (!covered) return tl::make_unexpected(covered.error());
  return query_history(engine, query, *covered);
}

}  // namespace kapstats_db
