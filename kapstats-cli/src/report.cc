#include "kapstats_cli/report.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "kapstats_cli/assemble.h"
#include "kapstats_cli/report_records.h"

namespace kapstats_cli {
namespace {

std::vector<std::string> kap_columns(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  for (const Column& column : columns) {
    if (column.is_mysql()) continue;
    if (std::find(names.begin(), names.end(), column.name) == names.end()) {
      names.push_back(column.name);
    }
  }
  return names;
}

// The record value of the order column, when the records carry it: averages are "usage", fault
// counts "faults", limits "limits"; peaks and the fault total are not in the records.
std::optional<RecordPath> order_path(const Ordering& ordering,
                                     const std::vector<std::string>& columns, bool with_mysql) {
  if (ordering.mysql) {
    if (with_mysql) return RecordPath{"usage", "cpu", "mysql"};
  } else if (!ordering.column.any_faults) {
    const std::string key(kapstats_db::info(ordering.column.resource).key);
    const bool shown = std::find(columns.begin(), columns.end(), key) != columns.end();
    switch (ordering.column.measure) {
      case kapstats_db::Measure::Average:
        if (shown) return RecordPath{"usage", key, "kap"};
        break;
      case kapstats_db::Measure::Limit:
        if (shown) return RecordPath{"limits", key, "kap"};
        break;
      case kapstats_db::Measure::Faults:
        if (shown) return RecordPath{"faults", key, "kap"};
        break;
      case kapstats_db::Measure::Peak:
        break;
    }
  }
  if (!columns.empty()) return RecordPath{"usage", columns.front(), "kap"};
  if (with_mysql) return RecordPath{"usage", "cpu", "mysql"};
  return std::nullopt;
}

}  // namespace

Report collect_report(const RunPlan& plan, const RunData& data, std::int64_t now,
                      const kapstats_core::ReguardStatus& reguard,
                      const kapstats_core::Accounts& accounts) {
  Report report;
  report.detail = is_detail_scope(plan.scope);
  if (report.detail) report.id = std::get<SingleId>(plan.scope).id;
  report.columns = kap_columns(plan.columns);
  report.with_faults = !report.columns.empty();
  report.with_mysql = plan.rgd_enabled;
  if (!report.detail) report.order = order_path(plan.ordering, report.columns, report.with_mysql);
  report.window = plan.window;
  report.time_unit = plan.time_unit;
  report.timestamp = now;
  report.reguard = reguard;
  std::vector<JsonObject>* list = nullptr;
  visit_records(plan, data, accounts,
                RecordVisitor{[&report, &list](RecordList opened) {
                                list = opened == RecordList::Users       ? &report.users
                                       : opened == RecordList::Resellers ? &report.resellers
                                                                         : &report.rows;
                              },
                              [&list](const JsonObject& record) { list->push_back(record); },
                              [&list] { list = nullptr; }});
  return report;
}

const JsonValue* record_value(const JsonObject& record, std::string_view group,
                              std::string_view column, std::string_view member) {
  const JsonValue* found = record.find(group);
  for (std::string_view key : {column, member}) {
    if (found == nullptr || found->object() == nullptr) return nullptr;
    found = found->object()->find(key);
  }
  return found;
}

double number_of(const JsonValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value.value())) {
    return static_cast<double>(*integer);
  }
  // The document writes a value that is not finite as 0; so does every other format.
  if (const auto* number = std::get_if<double>(&value.value())) {
    return std::isfinite(*number) ? *number : 0;
  }
  return 0;
}

std::int64_t integer_of(const JsonValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value.value())) return *integer;
  if (const auto* number = std::get_if<double>(&value.value())) return saturating_int64(*number);
  return 0;
}

std::string plain_text(const JsonValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.value())) return *text;
  std::string out;
  write_json(value, out);
  return out;
}

}  // namespace kapstats_cli
