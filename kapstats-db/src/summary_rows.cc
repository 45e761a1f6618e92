#include "summary_rows.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <vector>

#include "kapstats_core/log.h"
#include "select_list.h"
#include "sqlite_plan.h"
#include "usage_values.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

// The source's columns: the id, each resource's value, limit and fault, then the weight ("time")
// that raw_and_hourly adds.
constexpr std::size_t SOURCE_WIDTH = 2 + 3 * RESOURCE_COUNT;

// The aggregates of one id, as the statement's functions keep them.
struct Totals {
  std::int64_t time = 0;  // SUM(time)
  std::array<ResourceTotals, RESOURCE_COUNT> of{};
};

// Adds one source row to `totals` by each measure's fold; false when a product or sum leaves 64
// bits (SQLite would go on in floating point, or fail).
bool add_row(Totals& totals, std::span<const std::int64_t> row) {
  const std::int64_t weight = row[SOURCE_WIDTH - 1];
  if (__builtin_add_overflow(totals.time, weight, &totals.time)) return false;
  for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
    const StoredRow stored{row[1 + 3 * k], row[2 + 3 * k], row[3 + 3 * k]};
    for (const MeasureRow& measure : MEASURES) {
      if (!measure.fold(totals.of[k], stored, weight)) return false;
    }
  }
  return true;
}

// -1, 0 or 1 as `i` is below, equal to or above `r`, compared exactly: SQLite compares an integer
// with a real by their values, not by converting the integer to a double (sqlite3IntFloatCompare).
int compare_exactly(std::int64_t i, double r) {
  constexpr double TWO_TO_63 = 9223372036854775808.0;
  if (r < -TWO_TO_63) return 1;
  if (r >= TWO_TO_63) return -1;
  const auto whole = static_cast<std::int64_t>(r);
  if (i != whole) return i < whole ? -1 : 1;
  const auto back = static_cast<double>(i);
  return back < r ? -1 : (back > r ? 1 : 0);
}

// One id's items of the select list, unscaled as the statement gives them: each measure of each
// resource by the measure table, then the fault total.
struct Summed {
  std::int64_t id = 0;
  std::array<std::array<MeasureValue, 4>, RESOURCE_COUNT> values{};
  std::int64_t any_faults = 0;

  double average(std::size_t k) const {
    return std::get<double>(values[k][static_cast<std::size_t>(Measure::Average)]);
  }
  std::int64_t integer(std::size_t k, Measure measure) const {
    return std::get<std::int64_t>(values[k][static_cast<std::size_t>(measure)]);
  }
};

// `totals` as the select list reads them; nothing when the fault total leaves 64 bits.
std::optional<Summed> summed(std::int64_t id, const Totals& totals, std::int64_t den) {
  Summed s;
  s.id = id;
  for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
    for (std::size_t m = 0; m < MEASURES.size(); ++m) {
      s.values[k][m] = MEASURES[m].value(totals.of[k], totals.time, den);
    }
    if (__builtin_add_overflow(s.any_faults, s.integer(k, Measure::Faults), &s.any_faults)) {
      return std::nullopt;
    }
  }
  return s;
}

// The numbers of the filters as the statement compares with them: its literals are written by
// sql_number as the shortest text that reads back as the same double, and SQLite reads a decimal
// literal as the nearest double; so the statement compares with the doubles themselves.
struct FilterNumbers {
  double ratio = 0;
  double threshold = 0;
};

FilterNumbers filter_numbers(const HistoryQuery& query) {
  return FilterNumbers{query.usage_filter ? query.usage_filter->ratio : 0,
                       query.fault_filter ? query.fault_filter->threshold : 0};
}

// The HAVING clause: the usage part (an average at or above the ratio of its limit, for any
// resource named; a limit of 0 is no limit) and the fault part (a fault sum at or above the
// threshold, for any key named); a part without resources or keys keeps every id.
bool kept(const Summed& s, const HistoryQuery& query, const FilterNumbers& numbers) {
  if (query.usage_filter && !query.usage_filter->resources.empty()) {
    bool any = false;
    for (Resource resource : query.usage_filter->resources) {
      const auto k = static_cast<std::size_t>(resource);
      const std::int64_t limit = s.integer(k, Measure::Limit);
      any = any || (limit != 0 && s.average(k) / static_cast<double>(limit) >= numbers.ratio);
    }
    if (!any) return false;
  }
  if (query.fault_filter && !query.fault_filter->keys.empty()) {
    bool any = false;
    for (const FaultKey& key : query.fault_filter->keys) {
      const std::int64_t sum =
          key.resource ? s.integer(static_cast<std::size_t>(*key.resource), Measure::Faults)
                       : s.any_faults;
      any = any || compare_exactly(sum, numbers.threshold) >= 0;
    }
    if (!any) return false;
  }
  return true;
}

// ORDER BY the order column descending, then id ascending.
bool ordered_before(const Summed& a, const Summed& b, const OrderColumn& order) {
  const auto k = static_cast<std::size_t>(order.resource);
  if (!order.any_faults && order.measure == OrderMeasure::Average) {
    if (a.average(k) != b.average(k)) return a.average(k) > b.average(k);
    return a.id < b.id;
  }
  const auto key = [&order, k](const Summed& s) {
    if (order.any_faults) return s.any_faults;
    return s.integer(k, order.measure == OrderMeasure::Peak ? Measure::Peak : Measure::Faults);
  };
  const std::int64_t ka = key(a);
  const std::int64_t kb = key(b);
  if (ka != kb) return ka > kb;
  return a.id < b.id;
}

// Adds the totals `part` of other rows of the id; false when a sum leaves 64 bits.
bool merge(Totals& totals, const Totals& part) {
  if (__builtin_add_overflow(totals.time, part.time, &totals.time)) return false;
  for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
    for (const MeasureRow& measure : MEASURES) {
      if (!measure.merge(totals.of[k], part.of[k])) return false;
    }
  }
  return true;
}

UsageRow usage_row(const Summed& s, const HistoryQuery& query) {
  UsageRow row;
  row.from = query.from;
  row.to = query.to;
  row.id = s.id;
  for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
    const auto number = [&s, k](Measure measure) {
      return std::visit([](auto value) { return static_cast<double>(value); },
                        s.values[k][static_cast<std::size_t>(measure)]);
    };
    set_resource_values(row[RESOURCES[k].resource], RESOURCES[k], number(Measure::Average),
                        number(Measure::Peak), number(Measure::Limit), number(Measure::Faults));
  }
  row.any_faults = round_to_thousandths(static_cast<double>(s.any_faults));
  return row;
}

using Answer = std::optional<std::deque<UsageRow>>;
using TotalsById = std::unordered_map<std::int64_t, Totals>;

// The summary's rows of the ids' totals over the divisor `den`: the statement's HAVING, ORDER BY
// and LIMIT. Nothing where a fault total leaves 64 bits.
Answer summary_of(const TotalsById& totals, std::int64_t den, const HistoryQuery& query) {
  const FilterNumbers numbers = filter_numbers(query);
  std::vector<Summed> rows;
  rows.reserve(totals.size());
  for (const auto& [id, of] : totals) {
    std::optional<Summed> s = summed(id, of, den);
    if (!s) return Answer();
    if (kept(*s, query, numbers)) rows.push_back(*s);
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

SourceShape source_shape(const HistoryQuery& query) {
  return SourceShape{summary_columns(), "1 as time", "time", "", id_filter(query)};
}

// Whether the summary of `query` keeps every id of its source: no HAVING.
bool keeps_every(const HistoryQuery& query) { return !query.usage_filter && !query.fault_filter; }

// Folds one source row into `totals`, a server-wide row into `samples` (a sample of the count,
// never a summary row); an account's row says that the summary has rows where it keeps every id.
// False where the row is not the source's or a sum leaves 64 bits.
bool fold_source_row(std::span<const std::int64_t> row, TotalsById& totals, std::int64_t& samples,
                     RowsSeen* rows) {
  if (row.size() != SOURCE_WIDTH) return false;
  if (row[0] == 0) {
    ++samples;
    return true;
  }
  if (rows != nullptr) rows->seen();
  return add_row(totals[row[0]], row);
}

// What one part of a read in parallel gathered.
struct PartTotals {
  TotalsById totals;
  std::int64_t samples = 0;  // server-wide rows of the source
  std::int64_t raw = 0;      // the count's raw rows, and those inside the covered range
  std::int64_t inside = 0;
  std::int64_t weight = 0;  // the server-wide hourly rows' weight
  bool negative = false;    // a term below 0: the sums may depend on the rows' order
};

// Whether a source row adds a term below 0 to a sum: a value, a fault or the weight.
bool negative_term(std::span<const std::int64_t> row) {
  if (row[SOURCE_WIDTH - 1] < 0) return true;
  for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
    if (row[1 + 3 * k] < 0 || row[3 + 3 * k] < 0) return true;
  }
  return false;
}

}  // namespace

void log_sample_count(const SampleCount& count) {
  if (kapstats_core::log_enabled(kapstats_core::LogLevel::Info)) {
    kapstats_core::log(kapstats_core::LogLevel::Info, "kapstats_db::history",
                       sample_count_text(count));
  }
}

kapstats_core::Result<std::optional<std::deque<UsageRow>>> summarize_rows(
    DbEngine& engine, const HistoryQuery& query, const std::optional<HourlyRange>& range,
    std::optional<std::int64_t> sample_count, RowsSeen& rows) {
  if (!summed_in_program(engine)) return Answer();
  if (!sample_count && !count_on_the_way(query, range)) return Answer();
  const SqlStatement source = with_server_id_placeholders(
      engine.dialect(), raw_and_hourly(source_shape(query), query.from, query.to, range),
      query.server_id);
  TotalsById totals;
  std::int64_t samples = 0;
  RowsSeen* seen = keeps_every(query) ? &rows : nullptr;
  kapstats_core::Result<IntegerRows> read =
      engine.for_each_integer_row(source, [&](std::span<const std::int64_t> row) {
        return fold_source_row(row, totals, samples, seen);
      });
  if (!read) return tl::make_unexpected(read.error());
  if (*read != IntegerRows::Read) return Answer();
  return summary_of(totals, sample_count ? *sample_count : std::max<std::int64_t>(samples, 1),
                    query);
}

kapstats_core::Result<std::optional<std::deque<UsageRow>>> summarize_in_parallel(
    DbEngine& engine, const HistoryQuery& query, const std::optional<HourlyRange>& range,
    const ParallelPlan& plan, RowsSeen& rows) {
  if (!summed_in_program(engine) || plan.readers < 2) return Answer();
  RowsSeen* seen = keeps_every(query) ? &rows : nullptr;
  enum class Kind { Count, Weight, Source };
  std::vector<SqlStatement> parts;
  std::vector<Kind> kinds;
  if (plan.count_separately) {
    const std::vector<Slice> count_slices =
        plan.count_by_scan ? slices(plan.least_rowid, plan.greatest_rowid, plan.readers)
                           : slices(query.from, query.to - 1, plan.readers);
    for (const Slice& slice : count_slices) {
      parts.push_back(build_sample_count_part(query, range, plan.count_by_scan, slice));
      kinds.push_back(Kind::Count);
    }
    if (range) {
      for (const Slice& slice : slices(range->start, range->end, plan.readers)) {
        parts.push_back(build_hourly_weight_part(query, *range, slice));
        kinds.push_back(Kind::Weight);
      }
    }
  }
  for (const Slice& slice : slices(query.from, query.to - 1, plan.readers)) {
    parts.push_back(with_server_id_placeholders(
        engine.dialect(),
        raw_and_hourly_slice(source_shape(query), query.from, query.to, range, slice),
        query.server_id));
    kinds.push_back(Kind::Source);
  }
  std::vector<PartTotals> gathered(parts.size());
  kapstats_core::Result<IntegerRows> read = engine.for_each_integer_row_in_parallel(
      parts, [&](std::size_t part, std::span<const std::int64_t> row) {
        PartTotals& into = gathered[part];
        if (kinds[part] == Kind::Count) {
          if (row.empty() || row.size() > 2) return false;
          into.raw += row[0];
          if (row.size() == 2) into.inside += row[1];
          return true;
        }
        if (kinds[part] == Kind::Weight) {
          if (row.size() != 2) return false;
          into.weight = row[0];
          into.negative = row[1] < 0;
          return true;
        }
        if (row.size() != SOURCE_WIDTH) return false;
        into.negative = into.negative || negative_term(row);
        return fold_source_row(row, into.totals, into.samples, seen);
      });
  if (!read) return tl::make_unexpected(read.error());
  if (*read != IntegerRows::Read) return Answer();

  TotalsById totals;
  std::int64_t samples = 0;
  std::int64_t raw = 0;
  std::int64_t inside = 0;
  std::int64_t weight = 0;
  const auto unmerged = [] {
    kapstats_core::log(kapstats_core::LogLevel::Info, "kapstats_db::history",
                       "The parts' sums were not merged (a term below 0, or a sum beyond 64 "
                       "bits): the summary is read by one connection");
    return Answer();
  };
  for (PartTotals& part : gathered) {
    if (part.negative || __builtin_add_overflow(weight, part.weight, &weight)) return unmerged();
    samples += part.samples;
    raw += part.raw;
    inside += part.inside;
    for (auto& [id, of] : part.totals) {
      auto [at, fresh] = totals.try_emplace(id, of);
      if (!fresh && !merge(at->second, of)) return unmerged();
    }
  }
  std::int64_t den = std::max<std::int64_t>(samples, 1);
  if (plan.count_separately) {
    // The statement's row, as it would have read.
    TextRow row{{{"COUNT(*)", std::to_string(raw)}}};
    if (range) {
      row.columns.emplace_back("COUNT", std::to_string(inside));
      row.columns.emplace_back("SUM(time)", std::to_string(weight));
    }
    const SampleCount count = read_sample_count_row(row, range.has_value());
    log_sample_count(count);
    den = count.divisor();
  }
  return summary_of(totals, den, query);
}

}  // namespace kapstats_db
