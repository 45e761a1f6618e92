/*
 * Pairs each measure's SQL text with functions that reach the same value from integer totals held
 * in the program. Source rows are folded into a fresh ResourceTotals, totals of separately read
 * rows may be merged, and the value is taken last, with the id's summed time and the divisor. Each
 * measure touches only its own fields of the totals, so the measures can be folded in any order.
 * After a fold or merge returns false the totals may hold a wrapped sum and must not be used.
 */
#include "measures.h"

#include <algorithm>

#include "kapstats_db/aggregation.h"

namespace kapstats_db {
namespace {

// The average: the weighted sum over the divisor, in floating point.
std::string average_sql(Dialect dialect, const ResourceInfo& r, SumOf sum_of,
                        const std::string& den) {
  // The sum is converted before the division, since PostgreSQL and SQLite divide integers to an
  // integer: 7 / 2 would give 3.
  return as_double(dialect, sum_of(r.value_column)) + " / " + den;
}
bool average_fold(ResourceTotals& totals, const StoredRow& row, std::int64_t time) {
  std::int64_t product = 0;
  // An overflowing product stops here with the sum untouched; an overflowing addition has already
  // stored its wrapped result.
  return !__builtin_mul_overflow(row.value, time, &product) &&
         !__builtin_add_overflow(totals.weighted, product, &totals.weighted);
}
bool average_merge(ResourceTotals& totals, const ResourceTotals& part) {
  return !__builtin_add_overflow(totals.weighted, part.weighted, &totals.weighted);
}
MeasureValue average_value(const ResourceTotals& totals, std::int64_t, std::int64_t den) {
  // The sum stays exact up to this point; as a double it may round beyond 2^53.
  return weighted_average(static_cast<double>(totals.weighted), static_cast<double>(den));
}

// The peak: the largest value, 0 where the weights sum to 0 or less.
std::string peak_sql(Dialect, const ResourceInfo& r, SumOf, const std::string&) {
  return "CASE WHEN SUM(time) > 0 THEN MAX(" + std::string(r.value_column) + ") ELSE 0 END";
}
bool peak_fold(ResourceTotals& totals, const StoredRow& row, std::int64_t) {
  totals.peak = std::max(totals.peak, row.value);
  return true;
}
bool peak_merge(ResourceTotals& totals, const ResourceTotals& part) {
  // A part without rows still holds the lowest 64-bit integer, so merging it changes nothing.
  totals.peak = std::max(totals.peak, part.peak);
  return true;
}
MeasureValue peak_value(const ResourceTotals& totals, std::int64_t time, std::int64_t) {
  // With no rows the time is 0, which keeps the starting minimum from being returned as a peak.
  return time > 0 ? totals.peak : std::int64_t{0};
}

// The limit: the largest in force, 0 where any was 0 or less (no limit).
std::string limit_sql(Dialect, const ResourceInfo& r, SumOf, const std::string&) {
  return limit_expression(r);
}
bool limit_fold(ResourceTotals& totals, const StoredRow& row, std::int64_t) {
  // Both ends are kept because one limit of 0 or less decides the result, whatever the largest is.
  totals.lowest_limit = std::min(totals.lowest_limit, row.limit);
  totals.highest_limit = std::max(totals.highest_limit, row.limit);
  return true;
}
bool limit_merge(ResourceTotals& totals, const ResourceTotals& part) {
  totals.lowest_limit = std::min(totals.lowest_limit, part.lowest_limit);
  totals.highest_limit = std::max(totals.highest_limit, part.highest_limit);
  return true;
}
MeasureValue limit_value(const ResourceTotals& totals, std::int64_t, std::int64_t) {
  return limit_in_force(totals.lowest_limit, totals.highest_limit);
}

// The faults: the limit hits summed.
std::string faults_sql(Dialect, const ResourceInfo& r, SumOf, const std::string&) {
  return "SUM(" + std::string(r.fault_column) + ")";
}
bool faults_fold(ResourceTotals& totals, const StoredRow& row, std::int64_t) {
  return !__builtin_add_overflow(totals.faults, row.fault, &totals.faults);
}
bool faults_merge(ResourceTotals& totals, const ResourceTotals& part) {
  return !__builtin_add_overflow(totals.faults, part.faults, &totals.faults);
}
MeasureValue faults_value(const ResourceTotals& totals, std::int64_t, std::int64_t) {
  return totals.faults;
}

}  // namespace

// Defined constexpr so that the static_assert below can read the rows at compile time.
constexpr std::array<MeasureRow, 4> MEASURES = {{
    {Measure::Average, "a", &average_sql, &average_fold, &average_merge, &average_value},
    {Measure::Peak, "m", &peak_sql, &peak_fold, &peak_merge, &peak_value},
    {Measure::Limit, "l", &limit_sql, &limit_fold, &limit_merge, &limit_value},
    {Measure::Faults, "", &faults_sql, &faults_fold, &faults_merge, &faults_value},
}};

// A measure's row is found by its Measure.
constexpr bool rows_in_measure_order() {
  for (std::size_t i = 0; i < MEASURES.size(); ++i) {
    if (static_cast<std::size_t>(MEASURES[i].measure) != i) return false;
  }
  return true;
}
static_assert(rows_in_measure_order(), "MEASURES is indexed by Measure");

std::string resource_columns() {
  std::string columns;
  for (const ResourceInfo& r : RESOURCES) {
    // for_each_history_sample reads these columns by position, three per resource, so their order
    // must change together with sample_of.
    columns += ", " + std::string(r.value_column) + ", " + std::string(r.limit_column) + ", " +
               std::string(r.fault_column);
  }
  return columns;
}

std::string limit_expression(const ResourceInfo& resource) {
  const std::string limit(resource.limit_column);
  // Limits 200 and 500 give 500, while 0 and 500 give 0. If every limit is NULL the comparison is
  // NULL too, and ELSE gives 0.
  return "CASE WHEN MIN(" + limit + ") > 0 THEN MAX(" + limit + ") ELSE 0 END";
}

}  // namespace kapstats_db
