// The pieces that the summary and detail statements share: the select list of the 29 values and
// the source of their rows, the raw samples with hourly rows standing in for a covered range.
#pragma once

#include <string>
#include <string_view>

#include "dialect_sql.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_params.h"
#include "kapstats_db/history_statements.h"
#include "kapstats_db/resource.h"
#include "measures.h"

namespace kapstats_db {

// "SUM(cpu_fault) + SUM(mep_fault) + …": every resource's faults.
std::string any_faults_sum();

// "SUM(fault column)", or any_faults_sum() for every resource's faults.
std::string fault_sum(const FaultKey& key);

// The 29 items, from the measure table: average, peak, limit and faults of each resource, then
// anyF. `sum_of` gives the sum of a value column for the mode, `denominator` the average's divisor.
std::string select_list(Dialect dialect, SumOf sum_of, const std::string& denominator);

// The shape of the two branches of a row source.
struct SourceShape {
  std::string columns;        // what both branches select, before the weight
  std::string raw_weight;     // the weight of a raw row: "1 as time"
  std::string hourly_weight;  // "time", or "1 as time" where an hourly row counts once
  std::string lead;           // conditions before the server id: "id = 1001 AND "
  std::string tail;           // conditions after the time range: " AND id IN (1001)"
};

// The raw rows of the server in [from, to) outside the covered range (the two ranges on either
// side of it), and with a range the hourly rows inside it (both ends inclusive) after
// " UNION ALL ".
std::string raw_and_hourly(const SourceShape& shape, std::int64_t from, std::int64_t to,
                           const std::optional<HourlyRange>& range);

// The part of the covered range `range` that `slice` holds of the creation times (an hourly row's
// `created`), or nothing where it holds none.
std::optional<HourlyRange> range_within(const HourlyRange& range, const Slice& slice);

// The rows of raw_and_hourly whose `created` lies in `slice`: the raw rows of the part of
// [from, to) it holds, outside the covered range, and the hourly rows of the part of the range it
// holds. The slices of slices() give every row once.
std::string raw_and_hourly_slice(const SourceShape& shape, std::int64_t from, std::int64_t to,
                                 const std::optional<HourlyRange>& range, const Slice& slice);

// The two parts of raw_and_hourly: the raw rows outside the range, and the hourly rows inside it.
std::string raw_outside(const SourceShape& shape, std::int64_t from, std::int64_t to,
                        const std::optional<HourlyRange>& range);
std::string hourly_inside(const SourceShape& shape, const HourlyRange& range);

// The summary's columns of the history tables, in the order both branches select them: the id,
// then each resource's value, limit and fault.
std::string summary_columns();

// "SUM(value * time)": a value weighted by the samples a row stands for.
std::string weighted_sum(std::string_view value);

// " AND id IN (1001,1002)" for a query restricted to ids; "" otherwise.
std::string id_filter(const HistoryQuery& query);

// The summary's filters as one " HAVING …" clause, "" without filters: the usage filter (an
// average at or above a share of its limit, any resource named) AND the fault filter (a fault
// sum at or above the threshold, any key named). `den` is the averages' divisor.
std::string having_clause(Dialect dialect, const HistoryQuery& query, const std::string& den);

// `value` as SQL text: the shortest decimal form that reads back as the same double, without
// exponent (0.9, 1).
std::string sql_number(double value);

}  // namespace kapstats_db
