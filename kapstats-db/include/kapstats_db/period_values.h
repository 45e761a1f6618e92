// Each account's ordering value per stretch of its window (an hour, or part of one in a zone
// whose offset is not whole hours): the rows from which the formats for people make an account's
// days (or hours), summed as the summary sums its window, so that they add up to its row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_params.h"
#include "kapstats_db/resource.h"

namespace kapstats_db {

struct PeriodQuery {
  std::string server_id;
  std::int64_t from = 0;  // the window
  std::int64_t to = 0;
  std::vector<std::int64_t> ids;  // the accounts (and resellers' own KAPs) to read; id 0 is read
  // `ids` are every account the server's rows hold: the statement reads them without a list, and
  // rows of other ids (left out of the summary) may come with theirs.
  bool every_account = false;
  OrderColumn value;            // the value per stretch: an average, faults, a peak
  std::int64_t stretch = 3600;  // seconds, dividing an hour
  // The starts of the periods the stretches are folded into, ascending, the first at `from`:
  // where the rows are summed in the program (SQLite), each row goes straight into the period
  // that holds it, and a PeriodRow stands for that period.
  std::vector<std::int64_t> period_starts = {};
};

// One id's stretch starting at `start` (a raw sample at its time, an hourly row at the middle of
// its hour), as stored: the weighted sum of the value and the weights (the samples the rows
// stand for), the faults, and the largest value; only those the value is made of (an average's
// sums, the faults, or the peak), the others 0. Id 0's weights are the server's samples.
struct PeriodRow {
  std::int64_t id = 0;
  std::int64_t start = 0;
  double weighted = 0;
  double weight = 0;
  double faults = 0;
  double peak = 0;
};

// The statement of `query` over the raw rows outside `range` and the hourly rows inside it.
SqlStatement build_period_statement(Dialect dialect, const PeriodQuery& query,
                                    const std::optional<HourlyRange>& range);

// Runs it, or on SQLite reads its rows and sums them into the query's periods: the rows in no
// particular order. Fails with the statement's Database error.
kapstats_core::Result<std::vector<PeriodRow>> query_period_values(
    DbEngine& engine, const PeriodQuery& query, const std::optional<HourlyRange>& range);

}  // namespace kapstats_db
