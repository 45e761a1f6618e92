#include "kapstats_db/history_query.h"
#include "select_list.h"

namespace kapstats_db {
namespace {

constexpr const char* DETAIL_COLUMNS =
    "created, cpu, cpu_limit, cpu_fault, mep, mep_limit, mep_fault, io, io_limit, io_fault, mem, "
    "mem_limit, mem_fault, lmemphy, memphy, memphy_fault, lnproc, nproc, nproc_fault, liops, "
    "iops, iops_fault";

std::string plain_sum(std::string_view value) { return "SUM(" + std::string(value) + ")"; }

// The start of a sample's bucket, counted in whole units from Unix time 0.
std::string bucket_expression(Dialect dialect, std::uint64_t unit) {
  const std::string u = std::to_string(unit);
  if (dialect == Dialect::Sqlite) return "CAST(created / " + u + " AS INTEGER) * " + u;
  return "FLOOR(created / " + u + ") * " + u;
}

std::string window_condition(const HistoryQuery& query) {
  return " AND server_id = " + std::string(SID_MARKER) +
         " AND created >= " + std::to_string(query.from) + " AND created < " +
         std::to_string(query.to);
}

std::string range_condition(const X60Range& range, bool outside) {
  const std::string inside =
      "created >= " + std::to_string(range.start) + " AND created <= " + std::to_string(range.end);
  return outside ? " AND NOT (" + inside + ")" : " AND " + inside;
}

std::string data_source(const HistoryQuery& query, const std::optional<X60Range>& range) {
  const std::string id = std::to_string(query.detail_id.value_or(0));
  std::string source = std::string("(SELECT ") + DETAIL_COLUMNS + ", 1 as time FROM " +
                       RAW_HISTORY_TABLE + " WHERE id = " + id + window_condition(query);
  if (range) {
    source += range_condition(*range, true) + " UNION ALL SELECT " + DETAIL_COLUMNS +
              ", time FROM " + HOURLY_HISTORY_TABLE + " WHERE id = " + id +
              " AND server_id = " + SID_MARKER + range_condition(*range, false);
  }
  return source + ") AS data";
}

// The server-wide samples of each bucket; an hourly row counts as one sample.
std::string sample_counts(const HistoryQuery& query, const std::optional<X60Range>& range,
                          const std::string& bucket) {
  if (!range) {
    return "(SELECT " + bucket + " as bucket, COALESCE(COUNT(*), 1) as tc FROM " +
           RAW_HISTORY_TABLE + " WHERE id = 0" + window_condition(query) +
           " GROUP BY bucket) AS time_counts";
  }
  return "(SELECT " + bucket +
         " as bucket, COALESCE(SUM(time), 1) as tc FROM (SELECT created, "
         "1 as time FROM " +
         RAW_HISTORY_TABLE + " WHERE id = 0" + window_condition(query) +
         range_condition(*range, true) + " UNION ALL SELECT created, 1 as time FROM " +
         HOURLY_HISTORY_TABLE + " WHERE id = 0 AND server_id = " + SID_MARKER +
         range_condition(*range, false) + ") AS tcdata GROUP BY bucket) AS time_counts";
}

}  // namespace

SqlStatement build_detail_statement(Dialect dialect, const HistoryQuery& query,
                                    const std::optional<X60Range>& range) {
  const std::string bucket = bucket_expression(dialect, query.time_unit);
  const std::string text = "SELECT " + bucket + " as time_bucket, " +
                           select_list(dialect, &plain_sum, "COALESCE(time_counts.tc, 1)") +
                           " FROM " + data_source(query, range) + " LEFT JOIN " +
                           sample_counts(query, range, bucket) + " ON " + bucket +
                           " = time_counts.bucket GROUP BY time_bucket, time_counts.tc ORDER BY "
                           "time_bucket ASC";
  return with_server_id_placeholders(dialect, text, query.server_id);
}

}  // namespace kapstats_db
