// The summary of a SQLite history read as rows and summed here: the rows, values and order the
// summary statement gives, from one pass over its source. SQLite runs in this process, and its
// aggregate functions (36 per source row) cost about three times the reading of the row.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_params.h"
#include "kapstats_db/usage_row.h"

namespace kapstats_db {

// The summary of `query` over `range`, SQLite only. `sample_count` is the averages' divisor when
// the caller has read it; without it the source holds the server's rows of id 0 (a window without
// a covered range and without a list of ids), and they are counted on the way.
//
// Nothing (no failure) where the arithmetic could part from SQLite's: a value that is not an
// integer, a product or sum outside 64 bits, another database. The caller then runs the
// statement; its rows are the ones this would have given.
kapstats_core::Result<std::optional<std::deque<UsageRow>>> summarize_rows(
    DbEngine& engine, const HistoryQuery& query, const std::optional<HourlyRange>& range,
    std::optional<std::int64_t> sample_count);

}  // namespace kapstats_db
