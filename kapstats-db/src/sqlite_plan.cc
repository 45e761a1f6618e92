/*
 * Chooses between ways of reading a usage history by asking the SQLite file about itself. The two
 * index questions share one catalogue lookup and differ in how they treat its failure: the hourly
 * one passes the error on, the raw one turns it into a no. The raw answer is what count_by_scan
 * expects as by_time, and it then compares the window with the server's stored time span. Nothing
 * is cached, so asking again runs the lookup again.
 */
#include "sqlite_plan.h"

#include <algorithm>
#include <vector>

#include "dialect_sql.h"
#include "kapstats_core/saturating.h"
#include "select_list.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

// Whether an index of `table` leads with created, or with server_id then created.
kapstats_core::Result<bool> time_indexed(DbEngine& engine, const std::string& table) {
  // The LEFT JOIN keeps one-column indexes in the result: an index on created alone has no column
  // at seqno 1, yet must still count. The table name is spliced in as text, so callers pass the
  // table constants.
  const kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(
      {"SELECT COUNT(*) FROM pragma_index_list('" + table +
           "') AS list JOIN pragma_index_info(list.name) AS first ON first.seqno = 0 LEFT JOIN "
           "pragma_index_info(list.name) AS second ON second.seqno = 1 WHERE first.name = "
           "'created' OR (first.name = 'server_id' AND second.name = 'created')",
       {}});
  if (!rows) return tl::make_unexpected(rows.error());
  if (rows->empty() || rows->front().columns.empty()) return false;
  return read_integer(&rows->front().columns[0].second).value_or(0) > 0;
}

}  // namespace

kapstats_core::Result<bool> hourly_bounds_by_seeks(DbEngine& engine) {
  if (engine.dialect() != Dialect::Sqlite) return false;
  return time_indexed(engine, HOURLY_HISTORY_TABLE);
}

// The seek form repeats `where`, so a server id marker in it occurs twice; placeholders are
// therefore put in after this text is built.
std::string created_bounds_statement(const std::string& where, bool by_seeks) {
  return by_seeks ? "SELECT (SELECT MIN(created)" + where + "), (SELECT MAX(created)" + where + ")"
                  : "SELECT MIN(created), MAX(created)" + where;
}

bool raw_rows_by_time(DbEngine& engine) {
  if (engine.dialect() != Dialect::Sqlite) return false;
  return time_indexed(engine, RAW_HISTORY_TABLE).value_or(false);
}

bool count_by_scan(DbEngine& engine, const HistoryQuery& query, bool by_time) {
  if (engine.dialect() != Dialect::Sqlite || !by_time) return false;
  const std::string where =
      std::string(" FROM ") + RAW_HISTORY_TABLE + " WHERE server_id = " + SID_MARKER;
  const kapstats_core::Result<std::vector<TextRow>> rows =
      engine.fetch_all(with_server_id_placeholders(
          Dialect::Sqlite, created_bounds_statement(where, true), query.server_id));
  if (!rows || rows->empty() || rows->front().columns.size() < 2) return false;
  const std::optional<std::int64_t> first = read_integer(&rows->front().columns[0].second);
  const std::optional<std::int64_t> last = read_integer(&rows->front().columns[1].second);
  // MIN and MAX over no rows are NULL, which does not read as an integer, so a server without raw
  // rows ends here.
  if (!first || !last || *last < *first) return false;
  const std::int64_t start = std::max(query.from, *first);
  // The window's end is exclusive while the last sample is inclusive, hence the 1; saturating
  // keeps the largest 64-bit time from wrapping.
  const std::int64_t end = std::min(query.to, kapstats_core::saturating_add(*last, 1));
  if (end <= start) return false;
  const double held = static_cast<double>(end - start);
  const double span = static_cast<double>(*last - *first) + 1;
  // With samples from 0 to 99 the span is 100. A window of 40 to 200 is clipped to 40 to 100 and
  // holds 60, and 120 > 100 chooses the scan; one from 50 holds exactly half and does not.
  return held * 2 > span;
}

bool summed_in_program(const DbEngine& engine) { return engine.dialect() == Dialect::Sqlite; }

bool count_on_the_way(const HistoryQuery& query, const std::optional<HourlyRange>& range) {
  return !range && id_filter(query).empty();
}

}  // namespace kapstats_db
