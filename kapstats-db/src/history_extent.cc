/*
 * Answers questions about which history a server has: its ids, the time its rows span, hours whose
 * raw rows are incomplete, and the number of accounts in a window. The functions share no state;
 * each builds one statement, runs it through the engine's fetch_all and reads the first column or
 * row of the result. Times and limits are written into the text as digits, while the server id is
 * bound through its marker.
 */
#include "kapstats_db/history_extent.h"

#include "dialect_sql.h"
#include "kapstats_db/history_params.h"
#include "value_text.h"

namespace kapstats_db {

// Looks at the raw table only, so a server with nothing but hourly rows is not listed. The order
// makes a result cut at the limit hold the lowest ids.
kapstats_core::Result<std::vector<std::string>> query_server_ids(DbEngine& engine,
                                                                 std::size_t most) {
  const SqlStatement statement{"SELECT DISTINCT server_id FROM " + std::string(RAW_HISTORY_TABLE) +
                                   " ORDER BY server_id LIMIT " + std::to_string(most),
                               {}};
  kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(statement);
  if (!rows) return tl::make_unexpected(rows.error());
  std::vector<std::string> ids;
  for (const TextRow& row : *rows) {
    if (!row.columns.empty()) ids.push_back(row.columns.front().second);
  }
  return ids;
}

// The range excludes its start and includes its end: with 3600 and 7200, a row at 3600 does not
// count and one at 7200 does.
kapstats_core::Result<bool> query_raw_rows_within(DbEngine& engine, const std::string& server_id,
                                                  std::int64_t after, std::int64_t up_to) {
  const SqlStatement statement = with_server_id_placeholders(
      engine.dialect(),
      std::string("SELECT MIN(created) FROM ") + RAW_HISTORY_TABLE +
          " WHERE server_id = " + SID_MARKER + " AND created > " + std::to_string(after) +
          " AND created <= " + std::to_string(up_to),
      server_id);
  kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(statement);
  if (!rows) return tl::make_unexpected(rows.error());
  // MIN without grouping gives one row even when nothing matches, with a NULL in it, so the
  // presence of a row proves nothing; only an integer value does.
  return !rows->empty() && !rows->front().columns.empty() &&
         read_integer(&rows->front().columns[0].second).has_value();
}

kapstats_core::Result<std::optional<Extent>> query_server_extent(DbEngine& engine,
                                                                 const std::string& server_id) {
  // Each end in a subquery of its own: a seek of the (server_id, created) index each.
  const auto end = [](const char* aggregate, const char* table) {
    return std::string("(SELECT ") + aggregate + "(created) FROM " + table +
           " WHERE server_id = " + SID_MARKER + ")";
  };
  const SqlStatement statement = with_server_id_placeholders(
      engine.dialect(),
      "SELECT " + end("MIN", RAW_HISTORY_TABLE) + ", " + end("MAX", RAW_HISTORY_TABLE) + ", " +
          end("MIN", HOURLY_HISTORY_TABLE) + ", " + end("MAX", HOURLY_HISTORY_TABLE),
      server_id);
  kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(statement);
  if (!rows) return tl::make_unexpected(rows.error());
  if (rows->empty() || rows->front().columns.size() < 4) return std::optional<Extent>();
  const auto at = [&rows](std::size_t column) {
    return read_integer(&rows->front().columns[column].second);
  };
  std::optional<Extent> extent;
  // The first table with rows sets the extent and the second can only stretch it, so either table
  // may be empty. With both empty the result stays without a value.
  const auto widen = [&extent](std::int64_t first, std::int64_t last) {
    if (!extent) {
      extent = Extent{first, last};
      return;
    }
    extent->first = std::min(extent->first, first);
    extent->last = std::max(extent->last, last);
  };
  if (at(0) && at(1)) widen(*at(0), *at(1));
  // An hourly row carries the end of its hour, so its data begins one row length earlier. With
  // rows of 3600 seconds, raw times 7300 to 9000 and hourly times 7200 to 10800 give an extent of
  // 3600 to 10800.
  if (at(2) && at(3)) widen(*at(2) - HOURLY_ROW_SECONDS, *at(3));
  return extent;
}

// Finds the latest server-wide hourly row, both bounds included, that has fewer raw rows in its
// hour than its time value says. A row at 7200 with time 60 and an hour of 3600 seconds needs 60
// raw rows after 3600 and up to 7200; 59 make it a result. A zero or NULL time falls to the ELSE
// and needs one raw row, so an hour with none is still found. No value means that no such hour
// exists.
kapstats_core::Result<std::optional<std::int64_t>> query_last_unheld_hour(
    DbEngine& engine, const std::string& server_id, std::int64_t start, std::int64_t end) {
  const std::string hour = std::to_string(HOURLY_ROW_SECONDS);
  const SqlStatement statement = with_server_id_placeholders(
      engine.dialect(),
      "SELECT MAX(h.created) FROM " + std::string(HOURLY_HISTORY_TABLE) +
          " h WHERE h.id = 0 AND h.server_id = " + SID_MARKER + " AND h.created >= " +
          std::to_string(start) + " AND h.created <= " + std::to_string(end) +
          " AND (SELECT COUNT(*) FROM " + RAW_HISTORY_TABLE +
          " r WHERE r.id = 0 AND r.server_id = " + SID_MARKER + " AND r.created > h.created - " +
          hour + " AND r.created <= h.created) < CASE WHEN h.time > 0 THEN h.time ELSE 1 END",
      server_id);
  kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(statement);
  if (!rows) return tl::make_unexpected(rows.error());
  if (rows->empty() || rows->front().columns.empty()) return std::optional<std::int64_t>();
  return read_integer(&rows->front().columns[0].second);
}

// UNION, unlike UNION ALL, drops repeated ids within and across the tables: raw ids 5, 5, 7 and
// hourly ids 7, 9 count as 3. The window excludes its end, and id 0 is left out because its rows
// are server-wide.
kapstats_core::Result<std::int64_t> query_window_accounts(DbEngine& engine,
                                                          const std::string& server_id,
                                                          std::int64_t from, std::int64_t to) {
  const auto ids = [from, to](const char* table) {
    return std::string("SELECT id FROM ") + table + " WHERE server_id = " + SID_MARKER +
           " AND created >= " + std::to_string(from) + " AND created < " + std::to_string(to) +
           " AND id != 0";
  };
  const SqlStatement statement =
      with_server_id_placeholders(engine.dialect(),
                                  "SELECT COUNT(*) FROM (" + ids(RAW_HISTORY_TABLE) + " UNION " +
                                      ids(HOURLY_HISTORY_TABLE) + ") AS ids",
                                  server_id);
  kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(statement);
  if (!rows) return tl::make_unexpected(rows.error());
  if (rows->empty() || rows->front().columns.empty()) return 0;
  return read_integer(&rows->front().columns[0].second).value_or(0);
}

}  // namespace kapstats_db
