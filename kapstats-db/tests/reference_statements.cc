// The summary and detail statements in their first wording, kept as the reference that the
// program's faster statements must match value for value: the server-wide sample count as a
// subquery in every average, and the raw rows of the window read with the covered range taken out
// by NOT (...). The filters are the program's own (having_clause), so that a filter is changed
// in one place.
#include "reference_statements.h"

#include "select_list.h"

namespace kapstats_db {
namespace {

std::string reference_raw_and_hourly(const SourceShape& shape, std::int64_t from, std::int64_t to,
                                     const std::optional<HourlyRange>& range) {
  std::string source = "SELECT " + shape.columns + ", " + shape.raw_weight + " FROM " +
                       RAW_HISTORY_TABLE + " WHERE " + shape.lead + "server_id = " + SID_MARKER +
                       " AND created >= " + std::to_string(from) + " AND created < " +
                       std::to_string(to);
  if (!range) return source + shape.tail;
  const std::string inside = "created >= " + std::to_string(range->start) +
                             " AND created <= " + std::to_string(range->end);
  return source + " AND NOT (" + inside + ")" + shape.tail + " UNION ALL SELECT " + shape.columns +
         ", " + shape.hourly_weight + " FROM " + HOURLY_HISTORY_TABLE + " WHERE " + shape.lead +
         "server_id = " + SID_MARKER + " AND " + inside + shape.tail;
}

std::string summary_source(const HistoryQuery& query, const std::optional<HourlyRange>& range) {
  const SourceShape shape{summary_columns(), "1 as time", "time", "", id_filter(query)};
  return "(" + reference_raw_and_hourly(shape, query.from, query.to, range) + ") AS data";
}

// The number of server-wide raw samples in the window, 1 when there is none.
std::string sample_count(const HistoryQuery& query) {
  return std::string("(SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM ") + RAW_HISTORY_TABLE +
         " WHERE id = 0 AND server_id = " + SID_MARKER +
         " AND created >= " + std::to_string(query.from) + " AND created < " +
         std::to_string(query.to) + ")";
}

constexpr const char* DETAIL_COLUMNS =
    "created, cpu, cpu_limit, cpu_fault, mep, mep_limit, mep_fault, io, io_limit, io_fault, mem, "
    "mem_limit, mem_fault, lmemphy, memphy, memphy_fault, lnproc, nproc, nproc_fault, liops, "
    "iops, iops_fault";

std::string plain_sum(std::string_view value) { return "SUM(" + std::string(value) + ")"; }

std::string window_condition(const HistoryQuery& query) {
  return " AND server_id = " + std::string(SID_MARKER) +
         " AND created >= " + std::to_string(query.from) + " AND created < " +
         std::to_string(query.to);
}

std::string detail_source(const HistoryQuery& query, const std::optional<HourlyRange>& range) {
  const std::string lead = "id = " + std::to_string(query.detail_id.value_or(0)) + " AND ";
  const SourceShape shape{DETAIL_COLUMNS, "1 as time", "time", lead, ""};
  return "(" + reference_raw_and_hourly(shape, query.from, query.to, range) + ") AS data";
}

// The server-wide samples of each bucket; an hourly row counts as one sample.
std::string sample_counts(const HistoryQuery& query, const std::optional<HourlyRange>& range,
                          const std::string& bucket) {
  if (!range) {
    return "(SELECT " + bucket + " as bucket, COALESCE(COUNT(*), 1) as tc FROM " +
           RAW_HISTORY_TABLE + " WHERE id = 0" + window_condition(query) +
           " GROUP BY bucket) AS time_counts";
  }
  const SourceShape shape{"created", "1 as time", "1 as time", "id = 0 AND ", ""};
  return "(SELECT " + bucket + " as bucket, COALESCE(SUM(time), 1) as tc FROM (" +
         reference_raw_and_hourly(shape, query.from, query.to, range) +
         ") AS tcdata GROUP BY bucket) AS time_counts";
}

}  // namespace

SqlStatement reference_summary_statement(Dialect dialect, const HistoryQuery& query,
                                         const std::optional<HourlyRange>& range) {
  const std::string den = sample_count(query);
  std::string text = "SELECT id, " + select_list(dialect, &weighted_sum, den) + " FROM " +
                     summary_source(query, range) + " WHERE id != 0 GROUP BY id" +
                     having_clause(dialect, query, den) + " ORDER BY " +
                     order_alias(query.order_by) + " DESC";
  if (query.limit != 0) text += " LIMIT " + std::to_string(query.limit);
  return with_server_id_placeholders(dialect, text, query.server_id);
}

SqlStatement reference_detail_statement(Dialect dialect, const HistoryQuery& query,
                                        const std::optional<HourlyRange>& range) {
  const std::string bucket = bucket_expression(dialect, query.time_unit);
  const std::string text = "SELECT " + bucket + " as time_bucket, " +
                           select_list(dialect, &plain_sum, "COALESCE(time_counts.tc, 1)") +
                           " FROM " + detail_source(query, range) + " LEFT JOIN " +
                           sample_counts(query, range, bucket) + " ON " + bucket +
                           " = time_counts.bucket GROUP BY time_bucket, time_counts.tc ORDER BY "
                           "time_bucket ASC";
  return with_server_id_placeholders(dialect, text, query.server_id);
}

}  // namespace kapstats_db
