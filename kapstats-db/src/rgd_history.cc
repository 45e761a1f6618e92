/*
 * Builds and runs two reads of the RGD history: the window's rows as they are, and one row per uid
 * that joins its averages to its latest row. Both statements take their conditions from
 * window_rows, which leaves the server id as a marker until with_server_id_placeholders handles
 * the finished text. The query functions hand the statement to the engine and turn each text row
 * into a struct through read_rgd_row.
 */
#include "kapstats_db/rgd_history.h"

#include "dialect_sql.h"
#include "kapstats_db/history_params.h"
#include "kapstats_db/statement_text.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

// Gives 0 when read_integer yields no value, so a 0 in a row can also mean that nothing could be
// read.
std::int64_t integer_of(const TextRow& row, const char* column) {
  return read_integer(row.find(column)).value_or(0);
}

// The rows of the window: " FROM <table> WHERE ..." of the server, the window and the accounts.
std::string window_rows(const RgdHistoryQuery& query) {
  std::string text =
      std::string(" FROM ") + RGD_HISTORY_TABLE + " WHERE server_id = " + SID_MARKER +
      " AND ts >= " + std::to_string(query.from) + " AND ts < " + std::to_string(query.to);
  // A single uid wins over the list. An empty list adds no condition and so means every account;
  // "IN ()" would be a syntax error in PostgreSQL.
  if (query.uid) {
    text += " AND uid = " + std::to_string(*query.uid);
  } else if (query.uids && !query.uids->empty()) {
    text += " AND uid IN (";
    for (size_t i = 0; i < query.uids->size(); ++i) {
      text += (i > 0 ? "," : "") + std::to_string((*query.uids)[i]);
    }
    text += ")";
  }
  return text;
}

}  // namespace

SqlStatement build_rgd_history_statement(Dialect dialect, const RgdHistoryQuery& query) {
  std::string text =
      "SELECT ts, uid, sum_cpu, sum_write, sum_read, limit_cpu_on_period_end, "
      "limit_read_on_period_end, limit_write_on_period_end, cause_of_restrict" +
      window_rows(query);
  text += " ORDER BY ts ASC";
  // A limit of 0 adds no LIMIT here; apply_row_cap still gets the text with RGD_HISTORY_MAX_ROWS.
  if (query.limit != 0) text += " LIMIT " + std::to_string(query.limit);
  return with_server_id_placeholders(dialect, apply_row_cap(text, RGD_HISTORY_MAX_ROWS),
                                     query.server_id);
}

// Finds columns by name, so their order in the select list is free. The window statement's rows
// pass through here too, although they carry no sums and no cause.
RgdRow read_rgd_row(const TextRow& row) {
  RgdRow rgd;
  rgd.ts = integer_of(row, "ts");
  rgd.uid = integer_of(row, "uid");
  rgd.sum_cpu = read_double(row.find("sum_cpu"));
  rgd.sum_write = read_double(row.find("sum_write"));
  rgd.sum_read = read_double(row.find("sum_read"));
  rgd.limit_cpu_on_period_end = integer_of(row, "limit_cpu_on_period_end");
  rgd.limit_read_on_period_end = integer_of(row, "limit_read_on_period_end");
  rgd.limit_write_on_period_end = integer_of(row, "limit_write_on_period_end");
  rgd.cause_of_restrict = integer_of(row, "cause_of_restrict");
  return rgd;
}

kapstats_core::Result<std::deque<RgdRow>> query_rgd_history(DbEngine& engine,
                                                            const RgdHistoryQuery& query) {
  std::deque<RgdRow> result;
  kapstats_core::Result<void> done =
      engine.for_each_row(build_rgd_history_statement(engine.dialect(), query),
                          [&result](const TextRow& row) { result.push_back(read_rgd_row(row)); });
  // An error part way through drops the rows already collected.
  if (!done) return tl::make_unexpected(done.error());
  return result;
}

// The inner query gives each uid's averages and latest ts; the join fetches the limits of that
// latest row. With rows at ts 100, 160 and 220, samples is 3 and the limits come from 220. The
// join repeats the server id because another server may have the same uid and ts. The query's
// limit is not used.
SqlStatement build_rgd_window_statement(Dialect dialect, const RgdHistoryQuery& query) {
  const std::string text =
      std::string(
          "SELECT w.uid AS uid, w.samples AS samples, w.mean_cpu AS mean_cpu, w.mean_io AS "
          "mean_io, w.latest AS ts, r.limit_cpu_on_period_end AS limit_cpu_on_period_end, "
          "r.limit_read_on_period_end AS limit_read_on_period_end, r.limit_write_on_period_end AS "
          "limit_write_on_period_end FROM (SELECT uid, COUNT(*) AS samples, AVG(sum_cpu) AS "
          "mean_cpu, AVG(sum_read + sum_write) AS mean_io, MAX(ts) AS latest") +
      window_rows(query) + " GROUP BY uid) AS w JOIN " + RGD_HISTORY_TABLE +
      " AS r ON r.server_id = " + SID_MARKER +
      " AND r.uid = w.uid AND r.ts = w.latest ORDER BY w.uid";
  return with_server_id_placeholders(dialect, text, query.server_id);
}

kapstats_core::Result<std::vector<RgdWindowRow>> query_rgd_window(DbEngine& engine,
                                                                  const RgdHistoryQuery& query) {
  std::vector<RgdWindowRow> result;
  kapstats_core::Result<void> done = engine.for_each_row(
      build_rgd_window_statement(engine.dialect(), query), [&result](const TextRow& row) {
        RgdWindowRow window;
        window.latest = read_rgd_row(row);
        window.uid = window.latest.uid;
        // Two history rows with the same uid and latest ts both match the join. The statement
        // orders by uid, so such rows are neighbours and a look at the last one kept is enough.
        if (!result.empty() && result.back().uid == window.uid) return;
        window.samples = integer_of(row, "samples");
        window.mean_cpu = read_double(row.find("mean_cpu"));
        window.mean_io = read_double(row.find("mean_io"));
        result.push_back(window);
      });
  if (!done) return tl::make_unexpected(done.error());
  return result;
}

}  // namespace kapstats_db
