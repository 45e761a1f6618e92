#include "kapstats_cli/report_records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "kapstats_core/saturating.h"

namespace kapstats_cli {
namespace {

using kapstats_people::AccountRecord;
using kapstats_people::DetailRow;
using kapstats_people::MysqlCells;
using kapstats_people::ReportColumn;
using kapstats_people::ResellerRecord;
using kapstats_people::ResourceCell;

constexpr double MEBIBYTE = 1048576;
constexpr const char* NOT_AVAILABLE = "N/A";

ResourceCell cell_of(const ReportEntry& entry, const ReportColumn& column) {
  if (entry.usage == nullptr || !column.resource) return {};
  const kapstats_db::ResourceValues& values = (*entry.usage)[*column.resource];
  // Fault counts are not scaled.
  const double scale = kapstats_db::info(*column.resource).report_factor;
  return {values.average * scale, values.limit * scale, saturating_int64(values.faults)};
}

std::vector<ResourceCell> cells_of(const ReportEntry& entry, const RecordSettings& settings) {
  std::vector<ResourceCell> cells;
  cells.reserve(settings.columns.size());
  for (const ReportColumn& column : settings.columns) cells.push_back(cell_of(entry, column));
  return cells;
}

// The value the summary is ordered by: the order column's measure of the usage row, scaled as
// the report scales it (fault counts and the fault total not), or reguard's CPU.
double order_value_of(const ReportEntry& entry, const kapstats_people::OrderKey& order) {
  if (order.mysql)
    return entry.rgd_row != nullptr ? std::round(entry.rgd_row->sum_cpu * 10) / 10 : 0;
  if (entry.usage == nullptr) return 0;
  if (order.column.any_faults) return entry.usage->any_faults;
  const kapstats_db::ResourceValues& values = (*entry.usage)[order.column.resource];
  const double scale = kapstats_db::info(order.column.resource).report_factor;
  switch (order.column.measure) {
    case kapstats_db::Measure::Average:
      return values.average * scale;
    case kapstats_db::Measure::Peak:
      return values.peak * scale;
    case kapstats_db::Measure::Limit:
      return values.limit * scale;
    case kapstats_db::Measure::Faults:
      break;
  }
  return values.faults;
}

std::int64_t saturating_sum_times(std::int64_t a, std::int64_t b, std::int64_t factor) {
  std::int64_t sum = 0;
  std::int64_t product = 0;
  const bool overflow =
      __builtin_add_overflow(a, b, &sum) || __builtin_mul_overflow(sum, factor, &product);
  if (!overflow) return product;
  // The sign of the exact result decides the end it saturates at.
  const bool negative = (static_cast<__int128>(a) + b) < 0;
  return negative ? std::numeric_limits<std::int64_t>::min()
                  : std::numeric_limits<std::int64_t>::max();
}

MysqlCells mysql_cells(const ReportEntry& entry, const std::optional<RgdLimitPair>& limits) {
  if (entry.rgd_row != nullptr) {
    const kapstats_db::RgdRow& row = *entry.rgd_row;
    return {std::round(row.sum_cpu * 10) / 10,
            saturating_int64((row.sum_read + row.sum_write) * MEBIBYTE),
            row.limit_cpu_on_period_end,
            saturating_sum_times(row.limit_read_on_period_end, row.limit_write_on_period_end,
                                 static_cast<std::int64_t>(MEBIBYTE))};
  }
  if (limits) return {0.0, 0, saturating_int64(limits->cpu), saturating_int64(limits->io)};
  return {};
}

std::optional<MysqlCells> mysql_of(const ReportEntry& entry, const RecordSettings& settings,
                                   const std::optional<RgdLimitPair>& limits) {
  if (!settings.with_mysql) return std::nullopt;
  return mysql_cells(entry, limits);
}

std::string text_or_not_available(const std::string& text) {
  return text.empty() ? NOT_AVAILABLE : text;
}

JsonObject kap_member(JsonValue value) {
  JsonObject member;
  member["kap"] = std::move(value);
  return member;
}

// The "usage", "limits" and (with a KAP column) "faults" groups of the record's cells.
void add_kap_groups(JsonObject& record, const std::vector<ResourceCell>& cells,
                    const RecordSettings& settings) {
  std::vector<std::pair<std::string, JsonValue>> usage;
  std::vector<std::pair<std::string, JsonValue>> limits;
  std::vector<std::pair<std::string, JsonValue>> faults;
  for (std::size_t i = 0; i < settings.columns.size() && i < cells.size(); ++i) {
    const std::string& name = settings.columns[i].name;
    usage.emplace_back(name, kap_member(cells[i].usage));
    limits.emplace_back(name, kap_member(cells[i].limit));
    faults.emplace_back(name, kap_member(cells[i].faults));
  }
  record["usage"] = JsonObject::with_members(std::move(usage));
  record["limits"] = JsonObject::with_members(std::move(limits));
  if (!settings.columns.empty()) record["faults"] = JsonObject::with_members(std::move(faults));
}

// Adds "mysql" to the column's object in `group`, creating it (with "kap" 0.0 when only the
// mysql column was requested) when the group has none.
void add_mysql_member(JsonObject& group, std::string_view column, JsonValue value,
                      bool kap_columns) {
  JsonValue* existing = group.find(column);
  if (existing != nullptr && existing->object() != nullptr) {
    (*existing->object())["mysql"] = std::move(value);
    return;
  }
  JsonObject member;
  member["mysql"] = std::move(value);
  if (!kap_columns) member["kap"] = 0.0;
  group[column] = std::move(member);
}

void add_mysql_groups(JsonObject& record, const MysqlCells& values, bool kap_columns) {
  JsonObject& usage = *record["usage"].object();
  JsonObject& limit_group = *record["limits"].object();
  add_mysql_member(usage, "cpu", values.cpu, kap_columns);
  add_mysql_member(usage, "io", values.io, kap_columns);
  add_mysql_member(limit_group, "cpu", values.cpu_limit, kap_columns);
  add_mysql_member(limit_group, "io", values.io_limit, kap_columns);
}

}  // namespace

std::int64_t saturating_int64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double at or above it is out of range.
  constexpr double LIMIT = 9223372036854775808.0;
  if (value >= LIMIT) return std::numeric_limits<std::int64_t>::max();
  if (value < -LIMIT) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

RecordSettings record_settings(const std::vector<Column>& columns, bool with_mysql,
                               std::int64_t reseller_id_offset,
                               const kapstats_people::OrderKey& order) {
  RecordSettings settings;
  for (const Column& column : columns) {
    if (column.is_mysql()) continue;
    const bool seen =
        std::any_of(settings.columns.begin(), settings.columns.end(),
                    [&column](const ReportColumn& kept) { return kept.name == column.name; });
    if (!seen) settings.columns.push_back(ReportColumn{column.name, column.resource});
  }
  settings.with_mysql = with_mysql;
  settings.reseller_id_offset = reseller_id_offset;
  settings.order = order;
  return settings;
}

std::optional<std::string> decided_name(std::int64_t uid, const kapstats_plugins::UserInfo* info,
                                        const kapstats_core::Accounts& accounts) {
  if (info != nullptr && !info->username.empty()) return info->username;
  return system_username(accounts, uid);
}

AccountRecord account_record(const ReportEntry& entry, const RecordSettings& settings,
                             const kapstats_plugins::UserInfo* info,
                             const std::optional<std::string>& name,
                             const std::optional<RgdLimitPair>& limits,
                             const kapstats_plugins::UserIndex& index) {
  AccountRecord record;
  record.id = entry.key;
  record.cells = cells_of(entry, settings);
  record.order_value = order_value_of(entry, settings.order);
  if (is_reseller_id(entry.key, settings.reseller_id_offset)) {
    record.reseller_form = true;
    record.name = info != nullptr ? name.value_or(NOT_AVAILABLE) : NOT_AVAILABLE;
    return record;
  }
  record.name = name.value_or(NOT_AVAILABLE);
  if (info != nullptr) {
    record.domain = text_or_not_available(info->domain);
    record.reseller = text_or_not_available(info->reseller);
  } else {
    record.domain = index.domain(record.name).value_or(NOT_AVAILABLE);
    record.reseller = index.reseller(record.name).value_or(NOT_AVAILABLE);
  }
  record.mysql = mysql_of(entry, settings, limits);
  return record;
}

ResellerRecord reseller_record(const ReportEntry& entry, const RecordSettings& settings,
                               const std::optional<std::string>& owner_name) {
  return ResellerRecord{entry.key, owner_name.value_or(NOT_AVAILABLE), cells_of(entry, settings),
                        order_value_of(entry, settings.order)};
}

DetailRow detail_row(const ReportEntry& entry, const RecordSettings& settings,
                     std::int64_t time_unit, const std::optional<RgdLimitPair>& limits) {
  // A bucket that would end past the last second of int64 ends there.
  return DetailRow{entry.key, kapstats_core::saturating_add(entry.key, time_unit),
                   cells_of(entry, settings), mysql_of(entry, settings, limits)};
}

JsonObject record_json(const AccountRecord& record, const RecordSettings& settings) {
  JsonObject json;
  json["id"] = record.id;
  if (record.reseller_form) {
    json["name"] = record.name;
  } else {
    json["username"] = record.name;
    json["domain"] = record.domain;
    json["reseller"] = record.reseller;
  }
  add_kap_groups(json, record.cells, settings);
  if (record.mysql) add_mysql_groups(json, *record.mysql, !settings.columns.empty());
  return json;
}

JsonObject record_json(const ResellerRecord& record, const RecordSettings& settings) {
  JsonObject json;
  json["id"] = record.id;
  json["name"] = record.name;
  add_kap_groups(json, record.cells, settings);
  return json;
}

JsonObject record_json(const DetailRow& record, const RecordSettings& settings) {
  JsonObject json;
  json["from"] = record.from;
  json["to"] = record.to;
  add_kap_groups(json, record.cells, settings);
  if (record.mysql) add_mysql_groups(json, *record.mysql, !settings.columns.empty());
  return json;
}

}  // namespace kapstats_cli
