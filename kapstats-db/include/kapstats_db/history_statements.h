// The text of the usage history statements: the sample count, the summary and the detail, for
// each dialect. They read the history tables only; nothing here runs a statement.
#pragma once

#include <cstdint>
#include <optional>

#include "kapstats_db/engine.h"
#include "kapstats_db/history_params.h"

namespace kapstats_db {

// The number of server-wide raw samples in the window, 1 when there is none: one row, one value.
// With `by_scan` (SQLite only; elsewhere ignored) the table is read from end to end, not through
// an index.
SqlStatement build_sample_count_statement(Dialect dialect, const HistoryQuery& query,
                                          bool by_scan = false);

// The summary statement: one row per KAP id of the window (never id 0), averages over
// `sample_count` (the server-wide sample count), hourly rows standing in for the raw rows of the
// covered range; ordered by the order column, descending, then by id ascending.
SqlStatement build_summary_statement(Dialect dialect, const HistoryQuery& query,
                                     const std::optional<HourlyRange>& range,
                                     std::int64_t sample_count);

// The detail statement: one row per time bucket of `time_unit` seconds (counted from Unix time
// 0) in which the id has samples, averages over that bucket's server-wide sample count. On SQLite
// and PostgreSQL the id's rows and the server-wide rows of the window are read in one pass.
SqlStatement build_detail_statement(Dialect dialect, const HistoryQuery& query,
                                    const std::optional<HourlyRange>& range);

}  // namespace kapstats_db
