#include "summary_rows.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <vector>

#include "select_list.h"
#include "sqlite_plan.h"
#include "usage_values.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

// The source's columns: id, then the value, limit and fault columns of each resource in order,
// then the weight ("time") that raw_and_hourly adds.
std::string source_columns() {
  std::string columns = "id";
  for (const ResourceInfo& r : RESOURCES) {
    columns += ", " + std::string(r.value_column) + ", " + std::string(r.limit_column) + ", " +
               std::string(r.fault_column);
  }
  return columns;
}

constexpr std::size_t SOURCE_WIDTH = 2 + 3 * RESOURCE_COUNT;

// The aggregates of one id, as the statement's functions keep them.
struct Totals {
  struct Of {
    std::int64_t weighted = 0;                                     // SUM(value * time)
    std::int64_t peak = std::numeric_limits<std::int64_t>::min();  // MAX(value)
    std::int64_t lowest_limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t highest_limit = std::numeric_limits<std::int64_t>::min();
    std::int64_t faults = 0;  // SUM(fault)
  };
  std::int64_t time = 0;  // SUM(time)
  std::array<Of, RESOURCE_COUNT> of{};
};

// Adds one source row to `totals`; false when a product or sum leaves 64 bits (SQLite would go on
// in floating point, or fail).
bool add_row(Totals& totals, std::span<const std::int64_t> row) {
  const std::int64_t weight = row[SOURCE_WIDTH - 1];
  if (__builtin_add_overflow(totals.time, weight, &totals.time)) return false;
  for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
    const std::int64_t value = row[1 + 3 * k];
    const std::int64_t limit = row[2 + 3 * k];
    const std::int64_t fault = row[3 + 3 * k];
    Totals::Of& of = totals.of[k];
    std::int64_t product = 0;
    if (__builtin_mul_overflow(value, weight, &product) ||
        __builtin_add_overflow(of.weighted, product, &of.weighted) ||
        __builtin_add_overflow(of.faults, fault, &of.faults)) {
      return false;
    }
    of.peak = std::max(of.peak, value);
    of.lowest_limit = std::min(of.lowest_limit, limit);
    of.highest_limit = std::max(of.highest_limit, limit);
  }
  return true;
}

// -1, 0 or 1 as `i` is below, equal to or above `r`, compared exactly (as SQLite compares an
// integer with a real).
int compare_exactly(std::int64_t i, double r) {
  constexpr double TWO_TO_63 = 9223372036854775808.0;
  if (r < -TWO_TO_63) return 1;
  if (r >= TWO_TO_63) return -1;
  const auto whole = static_cast<std::int64_t>(r);
  if (i != whole) return i < whole ? -1 : 1;
  const auto back = static_cast<double>(i);
  return back < r ? -1 : (back > r ? 1 : 0);
}

// One id's items of the select list, unscaled as the statement gives them.
struct Summed {
  std::int64_t id = 0;
  std::array<double, RESOURCE_COUNT> average{};
  std::array<std::int64_t, RESOURCE_COUNT> peak{};   // 0 when the weights sum to 0 or less
  std::array<std::int64_t, RESOURCE_COUNT> limit{};  // 0 when any limit was 0 or less
  std::array<std::int64_t, RESOURCE_COUNT> faults{};
  std::int64_t any_faults = 0;
};

// `totals` as the select list reads them; nothing when the fault total leaves 64 bits.
std::optional<Summed> summed(std::int64_t id, const Totals& totals, std::int64_t den) {
  Summed s;
  s.id = id;
  for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
    const Totals::Of& of = totals.of[k];
    s.average[k] = static_cast<double>(of.weighted) / static_cast<double>(den);
    s.peak[k] = totals.time > 0 ? of.peak : 0;
    s.limit[k] = of.lowest_limit > 0 ? of.highest_limit : 0;
    s.faults[k] = of.faults;
    if (__builtin_add_overflow(s.any_faults, of.faults, &s.any_faults)) return std::nullopt;
  }
  return s;
}

// The literals of the filters as SQLite reads them (its own decimal reading decides where a
// value on the edge falls): the usage ratio and the fault threshold.
struct FilterNumbers {
  double ratio = 0;
  double threshold = 0;
};

kapstats_core::Result<FilterNumbers> filter_numbers(DbEngine& engine, const HistoryQuery& query) {
  FilterNumbers numbers;
  if (!query.usage_filter && !query.fault_filter) return numbers;
  const double ratio = query.usage_filter ? query.usage_filter->ratio : 0;
  const double threshold = query.fault_filter ? query.fault_filter->threshold : 0;
  kapstats_core::Result<std::vector<TextRow>> rows =
      engine.fetch_all({"SELECT " + sql_number(ratio) + ", " + sql_number(threshold), {}});
  if (!rows) return tl::make_unexpected(rows.error());
  if (rows->empty() || rows->front().columns.size() < 2) {
    return tl::make_unexpected(kapstats_core::Error::database("no value of the filters' numbers"));
  }
  numbers.ratio = read_double(&rows->front().columns[0].second);
  numbers.threshold = read_double(&rows->front().columns[1].second);
  return numbers;
}

// The HAVING clause: the usage part (an average at or above the ratio of its limit, for any
// resource named; a limit of 0 is no limit) and the fault part (a fault sum at or above the
// threshold, for any key named); a part without resources or keys keeps every id.
bool kept(const Summed& s, const HistoryQuery& query, const FilterNumbers& numbers) {
  if (query.usage_filter && !query.usage_filter->resources.empty()) {
    bool any = false;
    for (Resource resource : query.usage_filter->resources) {
      const auto k = static_cast<std::size_t>(resource);
      any = any ||
            (s.limit[k] != 0 && s.average[k] / static_cast<double>(s.limit[k]) >= numbers.ratio);
    }
    if (!any) return false;
  }
  if (query.fault_filter && !query.fault_filter->keys.empty()) {
    bool any = false;
    for (const FaultKey& key : query.fault_filter->keys) {
      const std::int64_t sum =
          key.resource ? s.faults[static_cast<std::size_t>(*key.resource)] : s.any_faults;
      any = any || compare_exactly(sum, numbers.threshold) >= 0;
    }
    if (!any) return false;
  }
  return true;
}

// ORDER BY the order column descending, then id ascending.
bool ordered_before(const Summed& a, const Summed& b, const OrderColumn& order) {
  const auto k = static_cast<std::size_t>(order.resource);
  if (!order.any_faults && order.measure == Measure::Average) {
    if (a.average[k] != b.average[k]) return a.average[k] > b.average[k];
    return a.id < b.id;
  }
  const auto key = [&order, k](const Summed& s) {
    if (order.any_faults) return s.any_faults;
    switch (order.measure) {
      case Measure::Peak:
        return s.peak[k];
      case Measure::Limit:
        return s.limit[k];
      default:
        return s.faults[k];
    }
  };
  const std::int64_t ka = key(a);
  const std::int64_t kb = key(b);
  if (ka != kb) return ka > kb;
  return a.id < b.id;
}

UsageRow usage_row(const Summed& s, const HistoryQuery& query) {
  UsageRow row;
  row.from = query.from;
  row.to = query.to;
  row.id = s.id;
  for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
    set_resource_values(row[RESOURCES[k].resource], RESOURCES[k], s.average[k],
                        static_cast<double>(s.peak[k]), static_cast<double>(s.limit[k]),
                        static_cast<double>(s.faults[k]));
  }
  row.any_faults = round_to_thousandths(static_cast<double>(s.any_faults));
  return row;
}

}  // namespace

kapstats_core::Result<std::optional<std::deque<UsageRow>>> summarize_rows(
    DbEngine& engine, const HistoryQuery& query, const std::optional<HourlyRange>& range,
    std::optional<std::int64_t> sample_count) {
  using Answer = std::optional<std::deque<UsageRow>>;
  if (!summed_in_program(engine)) return Answer();
  if (!sample_count && !count_on_the_way(query, range)) return Answer();
  const SourceShape shape{source_columns(), "1 as time", "time", "", id_filter(query)};
  const SqlStatement source = with_server_id_placeholders(
      engine.dialect(), raw_and_hourly(shape, query.from, query.to, range), query.server_id);
  std::unordered_map<std::int64_t, Totals> totals;
  std::int64_t samples = 0;
  kapstats_core::Result<IntegerRows> read =
      engine.for_each_integer_row(source, [&totals, &samples](std::span<const std::int64_t> row) {
        if (row.size() != SOURCE_WIDTH) return false;
        if (row[0] == 0) {  // a server-wide row: a sample of the count, never a summary row
          ++samples;
          return true;
        }
        return add_row(totals[row[0]], row);
      });
  if (!read) return tl::make_unexpected(read.error());
  if (*read != IntegerRows::Read) return Answer();
  const std::int64_t den = sample_count ? *sample_count : std::max<std::int64_t>(samples, 1);

  kapstats_core::Result<FilterNumbers> numbers = filter_numbers(engine, query);
  if (!numbers) return tl::make_unexpected(numbers.error());
  std::vector<Summed> rows;
  rows.reserve(totals.size());
  for (const auto& [id, of] : totals) {
    std::optional<Summed> s = summed(id, of, den);
    if (!s) return Answer();
    if (kept(*s, query, *numbers)) rows.push_back(*s);
  }
  const auto before = [&query](const Summed& a, const Summed& b) {
    return ordered_before(a, b, query.order_by);
  };
  std::size_t count = rows.size();
  if (query.limit != 0 && query.limit < count) {
    count = query.limit;
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count), rows.end(),
                      before);
  } else {
    std::sort(rows.begin(), rows.end(), before);
  }
  std::deque<UsageRow> usage;
  for (std::size_t i = 0; i < count; ++i) usage.push_back(usage_row(rows[i], query));
  return Answer(std::move(usage));
}

}  // namespace kapstats_db
