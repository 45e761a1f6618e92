// The usage history of the summary and detail reports: the query parameters, the coverage of
// the hourly table, the row reader, and `query_history`, which runs the summary statement or,
// with a detail id, the detail statement.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/resource.h"
#include "kapstats_db/usage_row.h"

namespace kapstats_db {

// Written wherever the server id belongs; each occurrence becomes a bound placeholder.
inline constexpr const char* SID_MARKER = "__SID_PH__";

inline constexpr const char* RAW_HISTORY_TABLE = "kap_stats2_history";
inline constexpr const char* HOURLY_HISTORY_TABLE = "kap_stats2_history_x60";
// The span of one row of the hourly table, in seconds.
inline constexpr std::int64_t HOURLY_ROW_SECONDS = 3600;

// Keep ids whose average is at least `ratio` of the limit for one of the resources; without any
// resource it keeps every id.
struct UsageFilter {
  std::vector<Resource> resources;
  double ratio = 0;
};

// Keep ids with at least `threshold` limit hits for one of the keys; without any key it keeps
// every id.
struct FaultFilter {
  std::vector<FaultKey> keys;
  double threshold = 0;
};

struct HistoryQuery {
  std::optional<std::int64_t> detail_id;  // present: the detail report of this KAP id
  std::string server_id = "localhost";    // bound as an argument, never written into the text
  OrderColumn order_by;
  std::optional<UsageFilter> usage_filter;
  std::optional<FaultFilter> fault_filter;
  std::optional<std::vector<std::int64_t>> ids;  // restrict the summary to these ids
  std::int64_t from = 0;                         // inclusive, Unix seconds
  std::int64_t to = 0;                           // exclusive
  std::uint64_t time_unit = 300;                 // bucket size of the detail report
  std::uint32_t limit = 10;                      // 0: no limit
};

// The part of the window the hourly table covers, both ends inclusive.
struct X60Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  // The raw rows on either side are read in a UNION ALL branch each, not as an OR of the two
  // ranges in one. The rows are the same; only the planners' reading differs.
  bool raw_branches = false;
};

// The covered range for windows longer than one hour: from the earliest hourly row at least an
// hour into the window (its hour starts 3599 seconds before it) to the latest one in the window.
// Nothing when the window is an hour or less (no statement runs) or no hourly row is in it. On
// SQLite a look at the hourly table's indexes comes first (MIN and MAX are then read by a seek
// each where an index finds the rows by time); its failure is the result.
kapstats_core::Result<std::optional<X60Range>> query_x60_range(DbEngine& engine,
                                                               const HistoryQuery& query);

// Whether the raw rows around a covered range are best read in a branch each: on SQLite when an
// index of the raw table leads with created, or with server_id then created (through an index
// that holds every column SQLite reads an OR of two ranges as one pass over all the server's
// rows). Elsewhere, and on SQLite without such an index, no statement runs and the answer is no:
// the others read an OR of two ranges as two index ranges, and without an index one pass over
// the table beats two. A failed look counts as no such index.
bool raw_branches_pay(DbEngine& engine);

// One result row: by the lower-cased column names, ids and bucket starts as integers and the 29
// values as doubles (missing or unreadable ones as 0), CPU divided by 100, every value rounded to
// three decimals (halves away from zero). Summary rows carry the window, detail rows their bucket.
UsageRow read_usage_row(const TextRow& row, const HistoryQuery& query);

// The coverage query, then for a summary the sample count and the summary statement (with a
// detail id the detail statement); returns the rows in statement order (in a deque: it grows
// without copying), or the first statement's Database error. On SQLite the summary is summed
// from its source's rows, with the same result (and the count read on the way when the source
// holds the server-wide rows); the statement runs where the rows are not all integers. With
// `covered`, sets it to the part of the window read from hourly rows (nothing when none was).
kapstats_core::Result<std::deque<UsageRow>> query_history(
    DbEngine& engine, const HistoryQuery& query, std::optional<X60Range>* covered = nullptr);

// The number of server-wide raw samples in the window, 1 when there is none: one row, one value.
// With `by_scan` (SQLite only; elsewhere ignored) the table is read from end to end, not through
// an index.
SqlStatement build_sample_count_statement(Dialect dialect, const HistoryQuery& query,
                                          bool by_scan = false);

// Whether the sample count of `query` is best read by a scan of the raw table: on SQLite with an
// index that the raw rows are found by (`indexed`), when the window holds more than half of the
// time between the server's first and last raw sample (read by two index seeks). Through the
// index each row costs an index entry and a table seek, twice a plain scan's cost per row. A
// failed look counts as no.
bool count_by_scan(DbEngine& engine, const HistoryQuery& query, bool indexed);

// The summary statement: one row per KAP id of the window (never id 0), averages over
// `sample_count` (the server-wide sample count), hourly rows standing in for the raw rows of the
// covered range; ordered by the order column, descending, then by id ascending.
SqlStatement build_summary_statement(Dialect dialect, const HistoryQuery& query,
                                     const std::optional<X60Range>& range,
                                     std::int64_t sample_count);

// The detail statement: one row per time bucket of `time_unit` seconds (counted from Unix time
// 0) in which the id has samples, averages over that bucket's server-wide sample count. On SQLite
// and PostgreSQL the id's rows and the server-wide rows of the window are read in one pass.
SqlStatement build_detail_statement(Dialect dialect, const HistoryQuery& query,
                                    const std::optional<X60Range>& range);

}  // namespace kapstats_db
