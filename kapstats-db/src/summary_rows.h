// The summary of a SQLite history read as rows and summed here: the rows, values and order the
// summary statement gives, from one pass over its source. SQLite runs in this process, and its
// aggregate functions (36 per source row) cost about three times the reading of the row.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_params.h"
#include "kapstats_db/history_query.h"
#include "kapstats_db/history_statements.h"
#include "kapstats_db/usage_row.h"

namespace kapstats_db {

// Says once, from whichever thread sees it first, that a summary has a row.
class RowsSeen {
 public:
  explicit RowsSeen(const RowsAhead& ahead) : ahead_(ahead) {}
  void seen() {
    if (!ahead_ || said_.load(std::memory_order_relaxed)) return;
    std::call_once(once_, [this] {
      said_ = true;
      ahead_();
    });
  }

 private:
  const RowsAhead& ahead_;
  std::once_flag once_;
  std::atomic<bool> said_{false};
};

// The summary of `query` over `range`, SQLite only. `sample_count` is the averages' divisor when
// the caller has read it; without it the source holds the server's rows of id 0 (a window without
// a covered range and without a list of ids), and they are counted on the way.
//
// Nothing (no failure) where the arithmetic could part from SQLite's: a value that is not an
// integer, a product or sum outside 64 bits, another database. The caller then runs the
// statement; its rows are the ones this would have given.
//
// An account's row calls `rows` (see RowsAhead) where the query has no usage or fault filter.
kapstats_core::Result<std::optional<std::deque<UsageRow>>> summarize_rows(
    DbEngine& engine, const HistoryQuery& query, const std::optional<HourlyRange>& range,
    std::optional<std::int64_t> sample_count, RowsSeen& rows);

// How a summary is read in parallel on SQLite: the connections, and the sample count, where it
// is read beside the rows (not counted on the way), in parts of the raw table's rowids (`by_scan`,
// between `least_rowid` and `greatest_rowid`) or of the window.
struct ParallelPlan {
  std::size_t readers = 1;
  bool count_separately = false;
  bool count_by_scan = false;
  std::int64_t least_rowid = 0;
  std::int64_t greatest_rowid = 0;
};

// The summary of `query` over `range` read in parts by plan.readers connections at once
// (DbEngine::for_each_integer_row_in_parallel): the sample count's raw rows and the source's rows,
// each cut into as many slices, the parts' sums merged. It gives the rows summarize_rows gives,
// and says the sample count under -v as the count statement's reading does. Nothing where the read
// was declined, or where the parts' sums could part from the serial fold's: a negative value or
// weight (with only non-negative terms a running sum leaves 64 bits exactly where the whole sum
// does, in whatever order the rows come), or a merged sum outside 64 bits. The caller then reads
// serially.
kapstats_core::Result<std::optional<std::deque<UsageRow>>> summarize_in_parallel(
    DbEngine& engine, const HistoryQuery& query, const std::optional<HourlyRange>& range,
    const ParallelPlan& plan, RowsSeen& rows);

// Says under -v which samples the averages are over.
void log_sample_count(const SampleCount& count);

}  // namespace kapstats_db
