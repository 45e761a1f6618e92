// The measures of a resource in the summary, each defined once: the item of the statement's
// select list and the fold by which the program sums the same value from the source's rows
// (SQLite), side by side. A change to what a measure means is made in its row, and the statement
// and the summation follow it alike; where the display series makes the same value (the average,
// the limit in force), both call the rule of aggregation.h, and a change to that rule is made
// there and in the SQL beside it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "dialect_sql.h"
#include "kapstats_db/resource.h"

namespace kapstats_db {

// A resource's columns in a source row, as stored.
struct StoredRow {
  std::int64_t value = 0;
  std::int64_t limit = 0;
  std::int64_t fault = 0;
};

// What the statement's aggregate functions keep of one resource of one id, kept by the folds.
struct ResourceTotals {
  std::int64_t weighted = 0;                                              // SUM(value * time)
  std::int64_t peak = std::numeric_limits<std::int64_t>::min();           // MAX(value)
  std::int64_t lowest_limit = std::numeric_limits<std::int64_t>::max();   // MIN(limit)
  std::int64_t highest_limit = std::numeric_limits<std::int64_t>::min();  // MAX(limit)
  std::int64_t faults = 0;                                                // SUM(fault)
};

// A measure's value as the statement gives it: an average is a double, the others integers.
using MeasureValue = std::variant<std::int64_t, double>;

// "SUM(value * time)" or "SUM(value)": a value column summed as the report's mode sums it.
using SumOf = std::string (*)(std::string_view value);

struct MeasureRow {
  Measure measure;
  std::string_view alias_prefix;  // a<stem>, m<stem>, l<stem>; faults take the resource's alias
  // The select-list item, before its alias; `den` is the averages' divisor.
  std::string (*sql)(Dialect dialect, const ResourceInfo& resource, SumOf sum_of,
                     const std::string& den);
  // Adds one source row of weight `time`; false when a product or sum leaves 64 bits (SQLite
  // would go on in floating point, or fail).
  bool (*fold)(ResourceTotals& totals, const StoredRow& row, std::int64_t time);
  // Adds the totals `part` of other rows, as folding them one by one would; false when a sum
  // leaves 64 bits.
  bool (*merge)(ResourceTotals& totals, const ResourceTotals& part);
  // The item's value of the totals, `time` the id's SUM(time) and `den` the divisor.
  MeasureValue (*value)(const ResourceTotals& totals, std::int64_t time, std::int64_t den);
};

// Average, peak, limit and faults, in select-list order.
extern const std::array<MeasureRow, 4> MEASURES;

// ", cpu, cpu_limit, cpu_fault, mep, …": each resource's value, limit and fault columns, in
// resource order, each after ", ". Every statement that reads the history's values reads these.
std::string resource_columns();

// "CASE WHEN MIN(limit) > 0 THEN MAX(limit) ELSE 0 END": the largest limit, 0 when any is 0.
std::string limit_expression(const ResourceInfo& resource);

}  // namespace kapstats_db
