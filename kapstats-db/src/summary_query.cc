/*
 * Spells the SQL that counts a window's server-wide samples (the rows of id 0) and the summary
 * whose averages are divided by that count. The count comes either from one statement or from
 * slices that are read apart and added up; both end as a row that read_sample_count_row decodes by
 * position, so the column order here and there must change together. SampleCount::divisor then
 * gives the number that build_summary_statement takes.
 */
#include "kapstats_db/history_statements.h"

#include <algorithm>

#include "kapstats_core/saturating.h"
#include "select_list.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

std::string data_source(const HistoryQuery& query, const std::optional<HourlyRange>& range) {
  const SourceShape shape{summary_columns(), "1 as time", "time", "", id_filter(query)};
  return "(" + raw_and_hourly(shape, query.from, query.to, range) + ") AS data";
}

// The server-wide raw rows of [from, to), after "FROM".
std::string raw_count_rows(bool scan, std::int64_t from, std::int64_t to) {
  return std::string(" FROM ") + RAW_HISTORY_TABLE + (scan ? " NOT INDEXED" : "") +
         " WHERE id = 0 AND server_id = " + SID_MARKER + " AND created >= " + std::to_string(from) +
         " AND created < " + std::to_string(to);
}

// The covered range's condition.
std::string inside(const HourlyRange& range) {
  // Both ends are included, unlike the window, whose end is excluded.
  return "created >= " + std::to_string(range.start) +
         " AND created <= " + std::to_string(range.end);
}

// The raw rows' counts of a covered range: all of them, and those inside it.
std::string covered_counts(const HourlyRange& range) {
  // The CASE has no ELSE, so rows outside the range give NULL, which COUNT passes over.
  return "COUNT(*), COUNT(CASE WHEN " + inside(range) + " THEN 1 END)";
}

// The server-wide hourly rows of a covered range, after "FROM".
std::string hourly_weight_rows(const HourlyRange& range) {
  return std::string(" FROM ") + HOURLY_HISTORY_TABLE +
         " WHERE id = 0 AND server_id = " + SID_MARKER + " AND " + inside(range);
}

}  // namespace

SqlStatement build_sample_count_statement(Dialect dialect, const HistoryQuery& query,
                                          const std::optional<HourlyRange>& range, bool by_scan) {
  const std::string raw_rows =
      raw_count_rows(by_scan && dialect == Dialect::Sqlite, query.from, query.to);
  if (!range) {
    return with_server_id_placeholders(
        dialect, "SELECT COALESCE(NULLIF(COUNT(*), 0), 1)" + raw_rows, query.server_id);
  }
  // The raw rows are counted in the one pass the plain count makes; the hourly rows of the
  // covered range are one per hour.
  return with_server_id_placeholders(dialect,
                                     "SELECT " + covered_counts(*range) + ", (SELECT SUM(time)" +
                                         hourly_weight_rows(*range) + ")" + raw_rows,
                                     query.server_id);
}

// Cuts first to last, both included, into adjoining half-open slices. The outermost ends stay
// open, so no value is missed or read twice. slices(0, 99, 4) cuts at 25, 50 and 75. With more
// slices than values some are empty, and a count of 0 gives one slice without bounds.
std::vector<Slice> slices(std::int64_t first, std::int64_t last, std::size_t count) {
  // 128 bits hold the length of a full 64-bit range and its product with k.
  const auto n = static_cast<__int128>(std::max<std::size_t>(count, 1));
  const __int128 length = static_cast<__int128>(last) - first + 1;
  std::vector<Slice> parts;
  std::optional<std::int64_t> from;
  for (__int128 k = 1; k < n; ++k) {
    const auto cut = static_cast<std::int64_t>(first + length * k / n);
    parts.push_back({from, cut});
    from = cut;
  }
  parts.push_back({from, std::nullopt});
  return parts;
}

SqlStatement build_sample_count_part(const HistoryQuery& query,
                                     const std::optional<HourlyRange>& range, bool by_scan,
                                     const Slice& slice) {
  std::int64_t from = query.from;
  std::int64_t to = query.to;
  std::string rowids;
  // A scan is sliced by rowid and keeps the whole time window as its filter. NOT INDEXED still
  // lets SQLite seek by rowid, so each part visits just its own stretch of the table. Otherwise
  // the slice narrows the window itself.
  if (by_scan) {
    if (slice.from) rowids += " AND rowid >= " + std::to_string(*slice.from);
    if (slice.to) rowids += " AND rowid < " + std::to_string(*slice.to);
  } else {
    from = std::max(from, slice.from.value_or(from));
    to = std::min(to, slice.to.value_or(to));
  }
  // An empty part must count 0 here, not 1, because the parts are added up: four empty parts would
  // otherwise make 4 samples. Where the slice lies outside the window, raising the end to `from`
  // leaves an empty range.
  return with_server_id_placeholders(
      Dialect::Sqlite,
      "SELECT " + (range ? covered_counts(*range) : std::string("COUNT(*)")) +
          raw_count_rows(by_scan, from, std::max(from, to)) + rowids,
      query.server_id);
}

SqlStatement build_hourly_weight_part(const HistoryQuery& query, const HourlyRange& range,
                                      const Slice& slice) {
  // A slice that holds none of the range reads no row: an empty range.
  const HourlyRange part =
      range_within(range, slice).value_or(HourlyRange{range.start, range.start - 1});
  // COALESCE turns the NULLs of an empty part into zeros that can be added. The least weight goes
  // along so that summarize_in_parallel can give up merging when a term is below 0.
  return with_server_id_placeholders(
      Dialect::Sqlite,
      "SELECT COALESCE(SUM(time), 0), COALESCE(MIN(time), 0)" + hourly_weight_rows(part),
      query.server_id);
}

std::int64_t SampleCount::divisor() const {
  std::int64_t samples = raw;
  if (hourly_weights()) {
    // Inside the covered range the hourly weight replaces the raw rows, so those are taken off
    // first to avoid counting them twice. With 100 raw rows, 40 of them inside, and a weight of
    // 60, the divisor is 100 - 40 + 60 = 120.
    samples = kapstats_core::saturating_add(raw - covered->raw, covered->hourly_weight);
  }
  return samples > 0 ? samples : 1;
}

std::string sample_count_text(const SampleCount& count) {
  const std::string head =
      "Averages over " + std::to_string(count.divisor()) + " server-wide samples: ";
  if (!count.covered) return head + "the raw rows of the window";
  const std::string kept = "the raw table keeps " + std::to_string(count.covered->raw) +
                           " of the " + std::to_string(count.covered->hourly_weight) +
                           " samples the hourly rows stand for";
  if (!count.hourly_weights()) return head + "the raw rows of the window (" + kept + ")";
  return head +
         "the raw rows outside the hourly rows' range and the hourly rows' weights inside it (" +
         kept + ": its minutes there were pruned)";
}

SampleCount read_sample_count_row(const TextRow& row, bool covered) {
  const auto value = [&row](std::size_t at) {
    return at < row.columns.size() ? &row.columns[at].second : nullptr;
  };
  SampleCount count;
  // Columns by position: all raw rows, those inside the range, the hourly weight. Without a
  // covered range just the first is read.
  count.raw = read_integer(value(0)).value_or(0);
  if (!covered) return count;
  // A weight may be stored as a real; the count of samples is its whole part, never negative.
  const double weight = read_double(value(2));
  count.covered =
      SampleCount::Covered{read_integer(value(1)).value_or(0),
                           std::max<std::int64_t>(0, kapstats_core::saturating_int64(weight))};
  return count;
}

SqlStatement build_summary_statement(Dialect dialect, const HistoryQuery& query,
                                     const std::optional<HourlyRange>& range,
                                     std::int64_t sample_count) {
  // The count is one number: written once as a literal, not computed again in every average.
  const std::string den = std::to_string(sample_count);
  // Rows of id 0 feed the divisor and are kept out of the groups. The id as last sort key settles
  // ties, so a LIMIT cuts at the same place each time; ordered_before in summary_rows.cc follows
  // the same order.
  std::string text = "SELECT id, " + select_list(dialect, &weighted_sum, den) + " FROM " +
                     data_source(query, range) + " WHERE id != 0 GROUP BY id" +
                     having_clause(dialect, query, den) + " ORDER BY " +
                     order_alias(query.order_by) + descending_nulls_last(dialect) + ", id ASC";
  // A limit of 0 means no limit.
  if (query.limit != 0) text += " LIMIT " + std::to_string(query.limit);
  return with_server_id_placeholders(dialect, text, query.server_id);
}

}  // namespace kapstats_db
