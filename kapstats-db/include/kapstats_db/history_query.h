// The usage history of the summary and detail reports, read: the part of the window the hourly
// table covers, the row reader, and `query_history`, which runs the summary statement or, with a
// detail id, the detail statement, in named steps.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_params.h"
#include "kapstats_db/usage_row.h"

namespace kapstats_db {

// The covered range for windows longer than one hour: from the earliest hourly row at least an
// hour into the window (its hour starts 3599 seconds before it) to the latest one in the window,
// with the way its raw rows on either side are best read (`raw_branches`). Nothing when the window
// is an hour or less (no statement runs) or no hourly row is in it. A run asks once and hands the
// answer on. On SQLite looks at the tables' indexes come first; a failed look at the hourly
// table's is the result.
kapstats_core::Result<std::optional<HourlyRange>> query_hourly_range(DbEngine& engine,
                                                                     const HistoryQuery& query);

// One result row: by the lower-cased column names, ids and bucket starts as integers and the 29
// values as doubles (missing or unreadable ones as 0), CPU divided by 100, every value rounded to
// three decimals (halves away from zero). Summary rows carry the window, detail rows their bucket.
UsageRow read_usage_row(const TextRow& row, const HistoryQuery& query);

// The rows of a usage history read, in statement order (in a deque: it grows without copying),
// and the part of the window read from hourly rows (nothing when none was).
struct HistoryRows {
  std::deque<UsageRow> rows;
  std::optional<HourlyRange> hourly;
};

// For a summary the sample count and the summary statement, with a detail id the detail
// statement, over `covered` (what query_hourly_range gave for this window); or the first
// statement's Database error. On SQLite the summary is summed from its source's rows, with the
// same result (and the count read on the way when the source holds the server-wide rows); the
// statement runs where the rows are not all integers.
kapstats_core::Result<HistoryRows> query_history(DbEngine& engine, const HistoryQuery& query,
                                                 const std::optional<HourlyRange>& covered);

// Called at most once, possibly from another thread, as soon as a summary is certain to have a
// row: at the first row its statement gives or, where the program sums the source's rows and the
// query has no usage or fault filter, at the first row of an account. Work that only a summary
// with rows needs can start then, beside the rest of the reading.
using RowsAhead = std::function<void()>;

// The same, calling `ahead` as it says.
kapstats_core::Result<HistoryRows> query_history(DbEngine& engine, const HistoryQuery& query,
                                                 const std::optional<HourlyRange>& covered,
                                                 const RowsAhead& ahead);

// The same, the covered range asked first.
kapstats_core::Result<HistoryRows> query_history(DbEngine& engine, const HistoryQuery& query);

}  // namespace kapstats_db
