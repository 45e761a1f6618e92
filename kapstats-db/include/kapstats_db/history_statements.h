// The text of the usage history statements: the sample count, the summary and the detail, for
// each dialect. They read the history tables only; nothing here runs a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
