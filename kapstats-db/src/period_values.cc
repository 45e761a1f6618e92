#include "kapstats_db/period_values.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "dialect_sql.h"
#include "select_list.h"
#include "sqlite_plan.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

// The value column and the fault expression of `value`: a resource's, or every fault at once.
std::string value_column(const OrderColumn& value) {
  return value.any_faults ? "0" : std::string(info(value.resource).value_column);
}

std::string faults_expression(const OrderColumn& value) {
  if (!value.any_faults) return std::string(info(value.resource).fault_column);
  std::string sum;
  for (const ResourceInfo& r : RESOURCES) {
    sum += (sum.empty() ? "" : " + ") + std::string(r.fault_column);
  }
  return sum;
}

// The shape of the rows a period is summed from: id, value, faults, weight and time, the raw
// minutes at their time and an hourly row at the middle of its hour, as the display series
// places it; only the listed ids' rows (and id 0's) when `listed`.
SourceShape period_shape(const PeriodQuery& query, bool listed) {
  std::string ids = "0";
  for (std::int64_t id : query.ids) ids += "," + std::to_string(id);
  return SourceShape{
      "id, " + value_column(query.value) + " AS v, " + faults_expression(query.value) + " AS f",
      "1 as time, created",
      "time, created - " + std::to_string(HOURLY_ROW_SECONDS / 2) + " AS created", "",
      listed ? " AND id IN (" + ids + ")" : ""};
}

// One id's sums over one period as the statement's aggregates keep them: integers, exactly.
struct PeriodSums {
  std::int64_t weighted = 0;
  std::int64_t weight = 0;
  std::int64_t faults = 0;
  std::int64_t peak = 0;
  bool any = false;
};

// Adds one source row's value, faults and weight to its period; false when a sum would leave
// 64 bits.
bool add_to_period(PeriodSums& sums, std::int64_t v, std::int64_t f, std::int64_t time) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(v, time, &product) ||
      __builtin_add_overflow(sums.weighted, product, &sums.weighted) ||
      __builtin_add_overflow(sums.weight, time, &sums.weight) ||
      __builtin_add_overflow(sums.faults, f, &sums.faults)) {
    return false;
  }
  sums.peak = sums.any ? std::max(sums.peak, v) : v;
  sums.any = true;
  return true;
}

// The period of `starts` (ascending) that holds `time`: the last that starts at or before it,
// the first for a time before them all.
std::size_t period_index(const std::vector<std::int64_t>& starts, std::int64_t time) {
  const auto after = std::upper_bound(starts.begin(), starts.end(), time);
  return after == starts.begin() ? 0 : static_cast<std::size_t>(after - starts.begin() - 1);
}

// SQLite runs in this process: the rows are summed here into each id's periods, rather than
// grouped by a temporary B-tree, which costs SQLite several times the reading; memory is the
// listed ids' periods. Nothing when the query names no periods, a value is not an integer or a
// sum would leave 64 bits: the statement then sums them.
kapstats_core::Result<std::optional<std::vector<PeriodRow>>> sum_periods_in_program(
    DbEngine& engine, const PeriodQuery& query, const std::optional<HourlyRange>& range) {
  using Answer = std::optional<std::vector<PeriodRow>>;
  const std::vector<std::int64_t>& starts = query.period_starts;
  if (starts.empty()) return Answer();
  std::unordered_map<std::int64_t, std::vector<PeriodSums>> sums;
  sums[0].resize(starts.size());
  for (std::int64_t id : query.ids) sums[id].resize(starts.size());
  const SqlStatement source = with_server_id_placeholders(
      engine.dialect(), raw_and_hourly(period_shape(query, false), query.from, query.to, range),
      query.server_id);
  kapstats_core::Result<IntegerRows> read =
      engine.for_each_integer_row(source, [&sums, &starts](std::span<const std::int64_t> row) {
        if (row.size() != 5) return false;
        const auto of_id = sums.find(row[0]);
        if (of_id == sums.end()) return true;  // an account not listed
        return add_to_period(of_id->second[period_index(starts, row[4])], row[1], row[2], row[3]);
      });
  if (!read) return tl::make_unexpected(read.error());
  if (*read != IntegerRows::Read) return Answer();
  std::vector<std::int64_t> ids;
  ids.reserve(sums.size());
  for (const auto& entry : sums) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  std::vector<PeriodRow> periods;
  for (std::int64_t id : ids) {
    const std::vector<PeriodSums>& of_id = sums[id];
    for (std::size_t p = 0; p < of_id.size(); ++p) {
      const PeriodSums& of = of_id[p];
      if (!of.any) continue;
      periods.push_back(PeriodRow{id, starts[p], static_cast<double>(of.weighted),
                                  static_cast<double>(of.weight), static_cast<double>(of.faults),
                                  static_cast<double>(of.peak)});
    }
  }
  return Answer(std::move(periods));
}

}  // namespace

SqlStatement build_period_statement(Dialect dialect, const PeriodQuery& query,
                                    const std::optional<HourlyRange>& range) {
  const SourceShape shape = period_shape(query, !query.every_account);
  const std::string stretch = bucket_expression(dialect, static_cast<std::uint64_t>(query.stretch));
  // Only the aggregates the value is made of: the others read 0.
  const bool faults = query.value.any_faults || query.value.measure == OrderMeasure::Faults;
  const bool peak = !faults && query.value.measure == OrderMeasure::Peak;
  const bool average = !faults && !peak;
  const auto columns = [&](const char* weighted, const char* weight, const char* fault,
                           const char* highest) {
    return std::string("id, ") + stretch + " AS stretch, " +
           (average ? as_double(dialect, weighted) : std::string("0")) + " AS weighted, " +
           (average ? as_double(dialect, weight) : std::string("0")) + " AS weight, " +
           (faults ? fault : "0") + " AS faults, " + (peak ? highest : "0") + " AS peak";
  };
  // The raw minutes summed per stretch; an hourly row stands for its hour alone (one stretch),
  // so it comes as it is, unsummed.
  std::string text = "SELECT " + columns("SUM(v * time)", "SUM(time)", "SUM(f)", "MAX(v)") +
                     " FROM (" + raw_outside(shape, query.from, query.to, range) +
                     ") AS data GROUP BY id, " + stretch;
  if (range) {
    text += " UNION ALL SELECT " + columns("v * time", "time", "f", "v") + " FROM (" +
            hourly_inside(shape, *range) + ") AS hourly";
  }
  return with_server_id_placeholders(dialect, text, query.server_id);
}

kapstats_core::Result<std::vector<PeriodRow>> query_period_values(
    DbEngine& engine, const PeriodQuery& query, const std::optional<HourlyRange>& range) {
  if (summed_in_program(engine)) {
    kapstats_core::Result<std::optional<std::vector<PeriodRow>>> summed =
        sum_periods_in_program(engine, query, range);
    if (!summed) return tl::make_unexpected(summed.error());
    if (*summed) return std::move(**summed);
  }
  kapstats_core::Result<std::vector<TextRow>> rows =
      engine.fetch_all(build_period_statement(engine.dialect(), query, range));
  if (!rows) return tl::make_unexpected(rows.error());
  std::vector<PeriodRow> periods;
  periods.reserve(rows->size());
  for (const TextRow& row : *rows) {
    const auto number = [&row](const char* name) { return read_double(row.find(name)); };
    PeriodRow period;
    period.id = read_integer(row.find("id")).value_or(0);
    period.start = read_integer(row.find("stretch")).value_or(0);
    period.weighted = number("weighted");
    period.weight = number("weight");
    period.faults = number("faults");
    period.peak = number("peak");
    periods.push_back(period);
  }
  return periods;
}

}  // namespace kapstats_db
