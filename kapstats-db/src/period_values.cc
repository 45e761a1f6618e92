#include "kapstats_db/period_values.h"

#include "dialect_sql.h"
#include "select_list.h"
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

}  // namespace

SqlStatement build_period_statement(Dialect dialect, const PeriodQuery& query,
                                    const std::optional<HourlyRange>& range) {
  std::string ids = "0";
  for (std::int64_t id : query.ids) ids += "," + std::to_string(id);
  // An hourly row stands at the middle of its hour, as the display series places it.
  const SourceShape shape{
      "id, " + value_column(query.value) + " AS v, " + faults_expression(query.value) + " AS f",
      "1 as time, created",
      "time, created - " + std::to_string(HOURLY_ROW_SECONDS / 2) + " AS created", "",
      " AND id IN (" + ids + ")"};
  const std::string stretch = bucket_expression(dialect, static_cast<std::uint64_t>(query.stretch));
  const std::string text =
      "SELECT id, " + stretch + " AS stretch, " + as_double(dialect, "SUM(v * time)") +
      " AS weighted, " + as_double(dialect, "SUM(time)") + " AS weight, SUM(f) AS faults, " +
      "MAX(v) AS peak FROM (" + raw_and_hourly(shape, query.from, query.to, range) +
      ") AS data GROUP BY id, " + stretch + " ORDER BY id, stretch";
  return with_server_id_placeholders(dialect, text, query.server_id);
}

kapstats_core::Result<std::vector<PeriodRow>> query_period_values(
    DbEngine& engine, const PeriodQuery& query, const std::optional<HourlyRange>& range) {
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
