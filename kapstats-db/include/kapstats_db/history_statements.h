// The text of the usage history statements: the sample count, the summary and the detail, for
// each dialect. They read the history tables only; nothing here runs a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kapstats_db/engine.h"
#include "kapstats_db/history_params.h"

namespace kapstats_db {

// The number of server-wide raw samples in the window, 1 when there is none: one row, one value.
// With a covered `range` the row has three values instead: the server-wide raw rows of the whole
// window (0 when there is none), those of them inside the covered range, and the weight (`time`)
// of the server-wide hourly rows there. With `by_scan` (SQLite only; elsewhere ignored) the raw
// table is read from end to end, not through an index.
SqlStatement build_sample_count_statement(Dialect dialect, const HistoryQuery& query,
                                          const std::optional<HourlyRange>& range,
                                          bool by_scan = false);

// A part of a read in parallel: the rows whose key (their `created`, or their rowid) lies in
// [from, to); an open end reaches as far as the rows go.
struct Slice {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
};

// [first, last] cut into `count` slices (at least one) of nearly equal length, the first open
// below and the last open above, so that every row falls in exactly one of them.
std::vector<Slice> slices(std::int64_t first, std::int64_t last, std::size_t count);

// The raw rows of the count statement within `slice`: of their rowids where `by_scan` (the table
// read from end to end, each part a range of it), of their creation times otherwise. One row:
// COUNT(*) and, with a covered `range`, the rows of those inside it. The parts' values sum to the
// statement's first two values (without a range, its one value where that is not 0). SQLite.
SqlStatement build_sample_count_part(const HistoryQuery& query,
                                     const std::optional<HourlyRange>& range, bool by_scan,
                                     const Slice& slice);

// The count statement's third value over the part of a covered range `slice` holds of the
// creation times: one row, the weight of the server-wide hourly rows there (0 where they are none)
// and the least of their weights (0 where none). With only weights from 0 up, the parts' sums sum
// to the statement's value. SQLite.
SqlStatement build_hourly_weight_part(const HistoryQuery& query, const HourlyRange& range,
                                      const Slice& slice);

// The server's samples a summary's averages stand for, as the count statement reads them.
struct SampleCount {
  std::int64_t raw = 0;  // server-wide raw rows of the window
  // Over a covered range: the server-wide raw rows inside it, and how many samples the
  // server-wide hourly rows there stand for.
  struct Covered {
    std::int64_t raw = 0;
    std::int64_t hourly_weight = 0;
  };
  std::optional<Covered> covered;

  // Whether the covered part counts its hourly rows' weights: where the raw table keeps fewer
  // server-wide samples there than the hourly rows stand for (its minutes were pruned first).
  // Where it holds every sample the raw count stands, as it always has.
  bool hourly_weights() const { return covered && covered->raw < covered->hourly_weight; }
  // The averages' divisor: the raw rows of the window, the covered part's counted by the hourly
  // weights where hourly_weights(); 1 when that is no sample.
  std::int64_t divisor() const;
};

// Which count the divisor is, in words, for -v: "Averages over N server-wide samples: ...".
std::string sample_count_text(const SampleCount& count);

// The count statement's row (of the form `covered` says) read; an unreadable value reads 0.
SampleCount read_sample_count_row(const TextRow& row, bool covered);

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
