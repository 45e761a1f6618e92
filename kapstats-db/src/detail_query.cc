#include "kapstats_db/history_statements.h"
#include "select_list.h"

namespace kapstats_db {
namespace {

std::string plain_sum(std::string_view value) { return "SUM(" + std::string(value) + ")"; }

// The id's rows and the server-wide rows (id 0) of the window are read in one pass and grouped
// once: a server-wide row's values are NULL to every aggregate and it only counts as a sample of
// its bucket. (A join of the id's rows with a per-bucket count made SQLite scan the counts once
// per row, a 20,000-bucket detail took half a minute; on MariaDB the join cost as much as the
// reading.) The rows of the window: the id's values with a NULL weight on server-wide rows, and
// `zero` set on server-wide rows only. With --id 0 every row is both.
std::string detail_source(const HistoryQuery& query, const std::optional<HourlyRange>& range) {
  const std::string id = std::to_string(query.detail_id.value_or(0));
  std::string columns = "created";
  for (const ResourceInfo& r : RESOURCES) {
    for (const std::string_view column : {r.value_column, r.limit_column, r.fault_column}) {
      columns += ", CASE WHEN id = " + id + " THEN " + std::string(column) + " END AS " +
                 std::string(column);
    }
  }
  columns += ", CASE WHEN id = 0 THEN 1 END AS zero, CASE WHEN id = " + id + " THEN 1 END AS own";
  const SourceShape shape{columns, "CASE WHEN id = " + id + " THEN 1 END as time",
                          "CASE WHEN id = " + id + " THEN time END as time",
                          "id IN (0, " + id + ") AND ", ""};
  return "(" + raw_and_hourly(shape, query.from, query.to, range) + ") AS data";
}

}  // namespace

SqlStatement build_detail_statement(Dialect dialect, const HistoryQuery& query,
                                    const std::optional<HourlyRange>& range) {
  const std::string bucket = bucket_expression(dialect, query.time_unit);
  // A bucket is reported when it holds a row of the id, whatever that row's weight (an hourly row
  // of a NULL weight counts); without server-wide rows it counts one sample.
  const std::string text = "SELECT " + bucket + " as time_bucket, " +
                           select_list(dialect, &plain_sum, "COALESCE(SUM(zero), 1)") + " FROM " +
                           detail_source(query, range) +
                           " GROUP BY time_bucket HAVING COUNT(own) > 0 ORDER BY time_bucket ASC";
  return with_server_id_placeholders(dialect, text, query.server_id);
}

}  // namespace kapstats_db
