#include "sqlite_plan.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "dialect_sql.h"
#include "kapstats_core/saturating.h"
#include "select_list.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

// Whether an index of `table` leads with created, or with server_id then created.
kapstats_core::Result<bool> time_indexed(DbEngine& engine, const std::string& table) {
  // The first two columns of each index are joined side by side; the LEFT JOIN keeps single-column
  // indexes, whose second is NULL. (created) and (server_id, created, id) count, (id, created)
  // does not. The table name is spliced into the text, so it must be one of the program's
  // constants.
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

std::string created_bounds_statement(const std::string& where, bool by_seeks) {
  return by_seeks ? "SELECT (SELECT MIN(created)" + where + "), (SELECT MAX(created)" + where + ")"
                  : "SELECT MIN(created), MAX(created)" + where;
}

bool raw_rows_by_time(DbEngine& engine) {
  if (engine.dialect() != Dialect::Sqlite) return false;
  return time_indexed(engine, RAW_HISTORY_TABLE).value_or(false);
}

std::optional<RawSpan> raw_span(DbEngine& engine, const std::string& server_id) {
  const std::string where =
      std::string(" FROM ") + RAW_HISTORY_TABLE + " WHERE server_id = " + SID_MARKER;
  const kapstats_core::Result<std::vector<TextRow>> rows =
      engine.fetch_all(with_server_id_placeholders(
          Dialect::Sqlite,
          created_bounds_statement(where, true) + ", (SELECT MIN(rowid) FROM " + RAW_HISTORY_TABLE +
              "), (SELECT MAX(rowid) FROM " + RAW_HISTORY_TABLE + ")",
          server_id));
  if (!rows || rows->empty() || rows->front().columns.size() < 4) return std::nullopt;
  std::array<std::int64_t, 4> values{};
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::optional<std::int64_t> value = read_integer(&rows->front().columns[k].second);
    // MIN and MAX over no rows are NULL, so a server without raw rows ends here.
    if (!value) return std::nullopt;
    values[k] = *value;
  }
  // Ordered bounds keep the span's length at 1 or more, which window_share's callers rely on when
  // dividing by it.
  if (values[1] < values[0] || values[3] < values[2]) return std::nullopt;
  return RawSpan{values[0], values[1], values[2], values[3]};
}

namespace {

// The part of the server's span the window holds, and the span's length, in seconds.
std::pair<double, double> window_share(const HistoryQuery& query, const RawSpan& span) {
  const std::int64_t start = std::max(query.from, span.first);
  // The window excludes its end while the span includes its last sample, hence the 1 added. Span
  // 100 to 199 and window [150, 400) give 150 to 200: 50 seconds held of 100.
  const std::int64_t end = std::min(query.to, kapstats_core::saturating_add(span.last, 1));
  const double held = end > start ? static_cast<double>(end - start) : 0;
  return {held, static_cast<double>(span.last - span.first) + 1};
}

}  // namespace

bool count_by_scan(const HistoryQuery& query, const std::optional<RawSpan>& span) {
  if (!span) return false;
  const auto [held, length] = window_share(query, *span);
  // Strictly more than half: 50 held of 100 stays with the index, 51 scans.
  return held > 0 && held * 2 > length;
}

bool count_by_scan(DbEngine& engine, const HistoryQuery& query, bool by_time) {
  if (engine.dialect() != Dialect::Sqlite || !by_time) return false;
  return count_by_scan(query, raw_span(engine, query.server_id));
}

std::size_t summary_readers(const DbEngine& engine, const HistoryQuery& query,
                            const std::optional<RawSpan>& span) {
  const ParallelReads& reads = engine.parallel_reads();
  if (engine.dialect() != Dialect::Sqlite || reads.readers < 2 || !span) return 1;
  const auto [held, length] = window_share(query, *span);
  // Rowids run over every server's rows, and gaps count as rows, so this estimates the work rather
  // than counting it. With rowids 1 to 1000000 and half the span held, it gives 500000.
  const double rows = static_cast<double>(span->greatest_rowid - span->least_rowid) + 1;
  return rows * held / length >= static_cast<double>(reads.least_rows) ? reads.readers : 1;
}

bool summed_in_program(const DbEngine& engine) { return engine.dialect() == Dialect::Sqlite; }

bool count_on_the_way(const HistoryQuery& query, const std::optional<HourlyRange>& range) {
  return !range && id_filter(query).empty();
}

}  // namespace kapstats_db
