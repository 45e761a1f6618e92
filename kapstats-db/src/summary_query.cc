/*
 * Builds the two statements behind a usage summary: the number of samples in a window, and the
 * totals per id that are averaged over that number. The count has to be known first, because the
 * summary takes it as its divisor. Both put in the server id last, once the text is complete.
 */
#include "kapstats_db/history_statements.h"
#include "select_list.h"

namespace kapstats_db {
namespace {

// summarize_rows builds the same shape for its own pass, so a change here must be made there too,
// or the two summaries part.
std::string data_source(const HistoryQuery& query, const std::optional<HourlyRange>& range) {
  const SourceShape shape{summary_columns(), "1 as time", "time", "", id_filter(query)};
  return "(" + raw_and_hourly(shape, query.from, query.to, range) + ") AS data";
}

}  // namespace

// NULLIF turns a count of 0 into NULL and COALESCE turns that into 1, so an empty window never
// gives a zero divisor. NOT INDEXED is SQLite syntax, so by_scan is ignored for other dialects.
SqlStatement build_sample_count_statement(Dialect dialect, const HistoryQuery& query,
                                          bool by_scan) {
  const bool scan = by_scan && dialect == Dialect::Sqlite;
  return with_server_id_placeholders(dialect,
                                     std::string("SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM ") +
                                         RAW_HISTORY_TABLE + (scan ? " NOT INDEXED" : "") +
                                         " WHERE id = 0 AND server_id = " + SID_MARKER +
                                         " AND created >= " + std::to_string(query.from) +
                                         " AND created < " + std::to_string(query.to),
                                     query.server_id);
}

SqlStatement build_summary_statement(Dialect dialect, const HistoryQuery& query,
                                     const std::optional<HourlyRange>& range,
                                     std::int64_t sample_count) {
  // The count is one number: written once as a literal, not computed again in every average.
  const std::string den = std::to_string(sample_count);
  // Rows of id 0 are samples, not summary entries. The final id order settles ties, so a LIMIT
  // cuts at the same rows each time.
  std::string text = "SELECT id, " + select_list(dialect, &weighted_sum, den) + " FROM " +
                     data_source(query, range) + " WHERE id != 0 GROUP BY id" +
                     having_clause(dialect, query, den) + " ORDER BY " +
                     order_alias(query.order_by) + descending_nulls_last(dialect) + ", id ASC";
  if (query.limit != 0) text += " LIMIT " + std::to_string(query.limit);
  return with_server_id_placeholders(dialect, text, query.server_id);
}

}  // namespace kapstats_db
