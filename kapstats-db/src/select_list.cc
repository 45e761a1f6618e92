/*
 * Assembles the SQL text shared by the history statements: select list, row source and filters.
 * The row source takes raw samples outside the covered range and hourly rows inside it, so that no
 * time is counted twice. Both branches end in a column named time, the weight that weighted_sum
 * multiplies by, and averages divide by a denominator the caller passes in.
 */
#include "select_list.h"

#include <algorithm>

#include "kapstats_core/number_format.h"

namespace kapstats_db {

std::string any_faults_sum() {
  std::string sum;
  for (const ResourceInfo& r : RESOURCES) {
    sum += (sum.empty() ? "SUM(" : " + SUM(") + std::string(r.fault_column) + ")";
  }
  return sum;
}

std::string fault_sum(const FaultKey& key) {
  if (!key.resource) return any_faults_sum();
  // Indexing by the enum needs MEASURES to stay in the order of Measure. The dialect, null sum and
  // empty denominator are fillers, so the Faults entry must not depend on them.
  return MEASURES[static_cast<std::size_t>(Measure::Faults)].sql(Dialect::Sqlite,
                                                                 info(*key.resource), nullptr, "");
}

std::string select_list(Dialect dialect, SumOf sum_of, const std::string& denominator) {
  std::string list;
  for (const ResourceInfo& r : RESOURCES) {
    for (const MeasureRow& measure : MEASURES) {
      // These aliases must agree with the ones order_alias returns, or an ORDER BY would name an
      // unknown column.
      const std::string alias = measure.measure == Measure::Faults
                                    ? std::string(r.fault_alias)
                                    : std::string(measure.alias_prefix) + std::string(r.alias_stem);
      list += measure.sql(dialect, r, sum_of, denominator) + " as " + alias + ", ";
    }
  }
  return list + any_faults_sum() + " as anyF";
}

std::string summary_columns() { return "id" + resource_columns(); }

std::string raw_outside(const SourceShape& shape, std::int64_t from, std::int64_t to,
                        const std::optional<HourlyRange>& range) {
  const std::string head = "SELECT " + shape.columns + ", " + shape.raw_weight + " FROM " +
                           RAW_HISTORY_TABLE + " WHERE " + shape.lead + "server_id = " + SID_MARKER;
  const std::string f = std::to_string(from);
  const std::string t = std::to_string(to);
  if (!range) return head + " AND created >= " + f + " AND created < " + t + shape.tail;
  // The raw rows on both sides of the covered range: two ranges an index can read, in one
  // condition or in a branch each.
  const std::string s = std::to_string(range->start);
  const std::string e = std::to_string(range->end);
  // The covered range includes both ends, hence "< start" and "> end": window [0, 100) with range
  // 20 to 59 reads raw rows 0 to 19 and 60 to 99. The OR needs its outer brackets, since AND binds
  // tighter and the server id would otherwise guard one side only.
  return range->raw_branches
             ? head + " AND created >= " + f + " AND created < " + s + shape.tail + " UNION ALL " +
                   head + " AND created > " + e + " AND created < " + t + shape.tail
             : head + " AND ((created >= " + f + " AND created < " + s + ") OR (created > " + e +
                   " AND created < " + t + "))" + shape.tail;
}

std::string hourly_inside(const SourceShape& shape, const HourlyRange& range) {
  return "SELECT " + shape.columns + ", " + shape.hourly_weight + " FROM " + HOURLY_HISTORY_TABLE +
         " WHERE " + shape.lead + "server_id = " + SID_MARKER +
         " AND created >= " + std::to_string(range.start) +
         " AND created <= " + std::to_string(range.end) + shape.tail;
}

std::string raw_and_hourly(const SourceShape& shape, std::int64_t from, std::int64_t to,
                           const std::optional<HourlyRange>& range) {
  const std::string raw = raw_outside(shape, from, to, range);
  if (!range) return raw;
  // A plain UNION would merge equal rows and lose samples.
  return raw + " UNION ALL " + hourly_inside(shape, *range);
}

std::optional<HourlyRange> range_within(const HourlyRange& range, const Slice& slice) {
  HourlyRange part = range;
  part.start = std::max(part.start, slice.from.value_or(part.start));
  // A slice excludes its end while the range includes its own, hence the 1: range 20 to 59 in
  // slice [40, 50) gives 40 to 49.
  if (slice.to) part.end = std::min(part.end, *slice.to - 1);
  if (part.end < part.start) return std::nullopt;
  return part;
}

std::string raw_and_hourly_slice(const SourceShape& shape, std::int64_t from, std::int64_t to,
                                 const std::optional<HourlyRange>& range, const Slice& slice) {
  const std::int64_t raw_from = std::max(from, slice.from.value_or(from));
  // Never below raw_from, so a slice outside the window gives an empty span, not a reversed one.
  const std::int64_t raw_to = std::max(raw_from, std::min(to, slice.to.value_or(to)));
  // Cuts out the whole range, not just the slice's part, since other slices deliver the remaining
  // hourly rows. Window [0, 100), range 20 to 59 and slice [10, 40) give raw rows 10 to 19 and
  // hourly rows 20 to 39.
  const std::string raw = raw_outside(shape, raw_from, raw_to, range);
  const std::optional<HourlyRange> part = range ? range_within(*range, slice) : std::nullopt;
  return part ? raw + " UNION ALL " + hourly_inside(shape, *part) : raw;
}

std::string sql_number(double value) { return kapstats_core::format_plain_double(value); }

namespace {

std::string usage_part(Dialect dialect, const UsageFilter& filter, const std::string& den) {
  std::string conditions;
  for (Resource resource : filter.resources) {
    const ResourceInfo& r = info(resource);
    if (!conditions.empty()) conditions += " OR ";
    // Compares average / limit with the ratio: 46 of 50 is 0.92 and passes 0.9. A limit of 0
    // becomes NULL, so the comparison is not true and that resource never matches.
    conditions += "(" + as_double(dialect, weighted_sum(r.value_column)) + " / " + den +
                  ") / NULLIF(" + limit_expression(r) + ", 0) >= " + sql_number(filter.ratio);
  }
  return conditions.empty() ? "" : "(" + conditions + ")";
}

std::string fault_part(const FaultFilter& filter) {
  std::string conditions;
  for (const FaultKey& key : filter.keys) {
    if (!conditions.empty()) conditions += " OR ";
    // Needs no brackets around the sum, because + binds tighter than >=.
    conditions += fault_sum(key) + " >= " + sql_number(filter.threshold);
  }
  return conditions.empty() ? "" : "(" + conditions + ")";
}

}  // namespace

// For example, value 10 with time 1 and value 20 with time 3 sum to 70, an average of 17.5 over 4
// samples.
std::string weighted_sum(std::string_view value) {
  return "SUM(" + std::string(value) + " * time)";
}

std::string id_filter(const HistoryQuery& query) {
  // An empty list means no restriction, not an empty result.
  if (!query.ids || query.ids->empty()) return "";
  std::string filter = " AND id IN (";
  for (size_t i = 0; i < query.ids->size(); ++i) {
    if (i > 0) filter += ",";
    filter += std::to_string((*query.ids)[i]);
  }
  return filter + ")";
}

// Each part arrives in its own brackets, so the ORs inside it cannot mix with the AND here. A
// filter that names no resource or key yields "" and drops out.
std::string having_clause(Dialect dialect, const HistoryQuery& query, const std::string& den) {
  std::string parts;
  if (query.usage_filter) parts = usage_part(dialect, *query.usage_filter, den);
  if (query.fault_filter) {
    const std::string faults = fault_part(*query.fault_filter);
    if (!faults.empty()) parts += (parts.empty() ? "" : " AND ") + faults;
  }
  return parts.empty() ? "" : " HAVING " + parts;
}

}  // namespace kapstats_db
