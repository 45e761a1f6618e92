#include "kapstats_db/history_query.h"
#include "select_list.h"

namespace kapstats_db {
namespace {

constexpr const char* DETAIL_COLUMNS =
    "created, cpu, cpu_limit, cpu_fault, mep, mep_limit, mep_fault, io, io_limit, io_fault, mem, "
    "mem_limit, mem_fault, lmemphy, memphy, memphy_fault, lnproc, nproc, nproc_fault, liops, "
    "iops, iops_fault";

std::string plain_sum(std::string_view value) { return "SUM(" + std::string(value) + ")"; }

// The rows of the id and the server-wide rows (id 0) of the window, read in one pass and used
// twice: for the id's values and for each bucket's sample count.
constexpr const char* WINDOW_ROWS = "window_rows";

std::string window_rows(const HistoryQuery& query, const std::optional<X60Range>& range) {
  const std::string lead = "id IN (0, " + std::to_string(query.detail_id.value_or(0)) + ") AND ";
  const SourceShape shape{std::string("id, ") + DETAIL_COLUMNS, "1 as time", "time", lead, ""};
  return std::string("WITH ") + WINDOW_ROWS + " AS (" +
         raw_and_hourly(shape, query.from, query.to, range) + ") ";
}

std::string data_source(const HistoryQuery& query) {
  return std::string("(SELECT ") + DETAIL_COLUMNS + ", time FROM " + WINDOW_ROWS +
         " WHERE id = " + std::to_string(query.detail_id.value_or(0)) + ") AS data";
}

// The server-wide samples of each bucket; an hourly row counts as one sample.
std::string sample_counts(const std::optional<X60Range>& range, const std::string& bucket) {
  if (!range) {
    return "(SELECT " + bucket + " as bucket, COALESCE(COUNT(*), 1) as tc FROM " + WINDOW_ROWS +
           " WHERE id = 0 GROUP BY bucket) AS time_counts";
  }
  return "(SELECT " + bucket + " as bucket, COALESCE(SUM(time), 1) as tc FROM (SELECT created, " +
         "1 as time FROM " + WINDOW_ROWS + " WHERE id = 0) AS tcdata GROUP BY bucket) AS " +
         "time_counts";
}

}  // namespace

SqlStatement build_detail_statement(Dialect dialect, const HistoryQuery& query,
                                    const std::optional<X60Range>& range) {
  const std::string bucket = bucket_expression(dialect, query.time_unit);
  const std::string text = window_rows(query, range) + "SELECT " + bucket + " as time_bucket, " +
                           select_list(dialect, &plain_sum, "COALESCE(time_counts.tc, 1)") +
                           " FROM " + data_source(query) + " LEFT JOIN " +
                           sample_counts(range, bucket) + " ON " + bucket +
                           " = time_counts.bucket GROUP BY time_bucket, time_counts.tc ORDER BY "
                           "time_bucket ASC";
  return with_server_id_placeholders(dialect, text, query.server_id);
}

}  // namespace kapstats_db
