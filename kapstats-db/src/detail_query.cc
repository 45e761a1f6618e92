#include "kapstats_db/history_query.h"
#include "select_list.h"

namespace kapstats_db {
namespace {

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

std::string data_source(const HistoryQuery& query, const std::optional<X60Range>& range) {
  const std::string lead = "id = " + std::to_string(query.detail_id.value_or(0)) + " AND ";
  const SourceShape shape{DETAIL_COLUMNS, "1 as time", "time", lead, ""};
  return "(" + raw_and_hourly(shape, query.from, query.to, range) + ") AS data";
}

// The server-wide samples of each bucket; an hourly row counts as one sample.
std::string sample_counts(const HistoryQuery& query, const std::optional<X60Range>& range,
                          const std::string& bucket) {
  if (!range) {
    return "(SELECT " + bucket + " as bucket, COALESCE(COUNT(*), 1) as tc FROM " +
           RAW_HISTORY_TABLE + " WHERE id = 0" + window_condition(query) +
           " GROUP BY bucket) AS time_counts";
  }
  const SourceShape shape{"created", "1 as time", "1 as time", "id = 0 AND ", ""};
  return "(SELECT " + bucket + " as bucket, COALESCE(SUM(time), 1) as tc FROM (" +
         raw_and_hourly(shape, query.from, query.to, range) +
         ") AS tcdata GROUP BY bucket) AS time_counts";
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
