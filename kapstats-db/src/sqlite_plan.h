// The choices of how a usage history read runs on SQLite, made here: SQLite runs in this process
// and reads what it is told the way it is told, so where another database's planner would choose
// an access path, the program chooses it, from a look at the file's indexes and at the span of
// its rows. The statement builders spell what was chosen (NOT INDEXED, a branch per side of a
// covered range). The looks answer "no" on MariaDB and PostgreSQL without a statement: their
// planners choose for themselves. Two choices are the summary's shape on any database: the
// statement of the hourly bounds, and whether the sample count is counted on the way.
#pragma once

#include <optional>
#include <string>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_params.h"

namespace kapstats_db {

// Whether the hourly table's MIN and MAX of a window are best read by a seek each: SQLite reads
// MIN and MAX together by walking the whole index range, and a lone one by one seek, where an
// index finds the rows by time (one that leads with created, or with server_id then created).
// Without such an index one pass over the table finds both. A failed look is the failure.
kapstats_core::Result<bool> hourly_bounds_by_seeks(DbEngine& engine);

// The MIN and MAX of `created` of the rows `where` (a clause starting " FROM ") selects, in one
// pass or by a seek each.
std::string created_bounds_statement(const std::string& where, bool by_seeks);

// Whether an index of the raw table finds its rows by time (as above). Then SQLite reads the raw
// rows on either side of a covered range best in a branch each: through an index that holds every
// column it reads an OR of two ranges as one pass over all the server's rows. A failed look
// counts as no such index.
bool raw_rows_by_time(DbEngine& engine);

// Whether the sample count of `query` is best read by a scan of the raw table: with an index that
// finds the raw rows by time (`by_time`), when the window holds more than half of the time
// between the server's first and last raw sample (read by two index seeks). Through the index
// each row costs an index entry and a table seek, twice a plain scan's cost per row. A failed
// look counts as no.
bool count_by_scan(DbEngine& engine, const HistoryQuery& query, bool by_time);

// What SQLite's raw table holds: the times of the server's first and last sample, and the least
// and greatest rowid of the table (of every server's rows).
struct RawSpan {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t least_rowid = 0;
  std::int64_t greatest_rowid = 0;
};

// The raw table's span for `server_id`, read by a seek each where an index finds the rows by
// time; nothing where it holds no row of the server, or the look failed.
std::optional<RawSpan> raw_span(DbEngine& engine, const std::string& server_id);

// count_by_scan of a span read before.
bool count_by_scan(const HistoryQuery& query, const std::optional<RawSpan>& span);

// The connections a summary of `query` on SQLite is read with: the engine's parallel_reads()
// readers where the raw table's span was read (it is only where an index finds the raw rows by
// time; otherwise every part would read the whole table) and the raw rows a read of the window
// visits, estimated as the window's share of the server's span times the table's rows, are at
// least its least_rows; otherwise 1.
std::size_t summary_readers(const DbEngine& engine, const HistoryQuery& query,
                            const std::optional<RawSpan>& span);

// Whether the summary is summed in the program from its source's rows: on SQLite, whose 36
// aggregate functions per source row cost about three times the reading of the row. The program
// gives the statement's rows, or nothing where its arithmetic could part from SQLite's.
bool summed_in_program(const DbEngine& engine);

// Whether the summary's source holds the server's rows of id 0 over the whole window (no covered
// range, no list of ids), so that the sample count is counted as the source is read and the
// count statement is not run.
bool count_on_the_way(const HistoryQuery& query, const std::optional<HourlyRange>& range);

}  // namespace kapstats_db
