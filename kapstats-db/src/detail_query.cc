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
// twice: for the id's values and for each bucket's sample count. SQLite and PostgreSQL read such
// a WITH clause once; MariaDB derives it again at each use, so there each use reads its own rows.
constexpr const char* WINDOW_ROWS = "window_rows";

bool shares_window_rows(Dialect dialect) { return dialect != Dialect::MySql; }

std::string window_rows(const HistoryQuery& query, const std::optional<X60Range>& range) {
  const std::string lead = "id IN (0, " + std::to_string(query.detail_id.value_or(0)) + ") AND ";
  const SourceShape shape{std::string("id, ") + DETAIL_COLUMNS, "1 as time", "time", lead, ""};
  return std::string("WITH ") + WINDOW_ROWS + " AS (" +
         raw_and_hourly(shape, query.from, query.to, range) + ") ";
}

std::string data_source(const HistoryQuery& query, const std::optional<X60Range>& range,
                        bool shared) {
  const std::string id = std::to_string(query.detail_id.value_or(0));
  if (shared) {
    return std::string("(SELECT ") + DETAIL_COLUMNS + ", time FROM " + WINDOW_ROWS +
           " WHERE id = " + id + ") AS data";
  }
  const SourceShape shape{DETAIL_COLUMNS, "1 as time", "time", "id = " + id + " AND ", ""};
  return "(" + raw_and_hourly(shape, query.from, query.to, range) + ") AS data";
}

// The server-wide samples of each bucket; an hourly row counts as one sample.
std::string sample_counts(const HistoryQuery& query, const std::optional<X60Range>& range,
                          const std::string& bucket, bool shared) {
  const std::string head = "(SELECT " + bucket + " as bucket, ";
  if (!range) {
    const std::string rows = shared ? std::string(WINDOW_ROWS) + " WHERE id = 0"
                                    : std::string(RAW_HISTORY_TABLE) +
                                          " WHERE id = 0 AND server_id = " + SID_MARKER +
                                          " AND created >= " + std::to_string(query.from) +
                                          " AND created < " + std::to_string(query.to);
    return head + "COALESCE(COUNT(*), 1) as tc FROM " + rows + " GROUP BY bucket) AS time_counts";
  }
  const SourceShape shape{"created", "1 as time", "1 as time", "id = 0 AND ", ""};
  const std::string rows =
      shared ? std::string("SELECT created, 1 as time FROM ") + WINDOW_ROWS + " WHERE id = 0"
             : raw_and_hourly(shape, query.from, query.to, range);
  return head + "COALESCE(SUM(time), 1) as tc FROM (" + rows +
         ") AS tcdata GROUP BY bucket) AS time_counts";
}

}  // namespace

SqlStatement build_detail_statement(Dialect dialect, const HistoryQuery& query,
                                    const std::optional<X60Range>& range) {
  const std::string bucket = bucket_expression(dialect, query.time_unit);
  const bool shared = shares_window_rows(dialect);
  const std::string text = (shared ? window_rows(query, range) : "") + "SELECT " + bucket +
                           " as time_bucket, " +
                           select_list(dialect, &plain_sum, "COALESCE(time_counts.tc, 1)") +
                           " FROM " + data_source(query, range, shared) + " LEFT JOIN " +
                           sample_counts(query, range, bucket, shared) + " ON " + bucket +
                           " = time_counts.bucket GROUP BY time_bucket, time_counts.tc ORDER BY "
                           "time_bucket ASC";
  return with_server_id_placeholders(dialect, text, query.server_id);
}

}  // namespace kapstats_db
