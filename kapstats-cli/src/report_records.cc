#include "kapstats_cli/report_records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "kapstats_core/saturating.h"

namespace kapstats_cli {
namespace {

constexpr double MEBIBYTE = 1048576;
constexpr const char* NOT_AVAILABLE = "N/A";

struct ColumnValues {
  double usage = 0;
  double limit = 0;
  std::int64_t faults = 0;
};

ColumnValues column_values(const ReportEntry& entry, const Column& column) {
  if (entry.usage == nullptr || !column.resource) return {};
  const kapstats_db::ResourceValues& values = (*entry.usage)[*column.resource];
  // Fault counts are not scaled.
  const double scale = kapstats_db::info(*column.resource).report_factor;
  return {values.average * scale, values.limit * scale, saturating_int64(values.faults)};
}

bool has_kap_column(const std::vector<Column>& columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [](const Column& column) { return !column.is_mysql(); });
}

JsonObject kap_member(JsonValue value) {
  JsonObject member;
  member["kap"] = std::move(value);
  return member;
}

// The "usage", "limits" and (with a KAP column) "faults" groups of the requested columns.
void add_kap_groups(JsonObject& record, const ReportEntry& entry,
                    const std::vector<Column>& columns) {
  std::vector<std::pair<std::string, JsonValue>> usage;
  std::vector<std::pair<std::string, JsonValue>> limits;
  std::vector<std::pair<std::string, JsonValue>> faults;
  for (const Column& column : columns) {
    if (column.is_mysql()) continue;
    const ColumnValues values = column_values(entry, column);
    usage.emplace_back(column.name, kap_member(values.usage));
    limits.emplace_back(column.name, kap_member(values.limit));
    faults.emplace_back(column.name, kap_member(values.faults));
  }
  const bool kap_columns = !usage.empty();
  record["usage"] = JsonObject::with_members(std::move(usage));
  record["limits"] = JsonObject::with_members(std::move(limits));
  if (kap_columns) record["faults"] = JsonObject::with_members(std::move(faults));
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

struct MysqlValues {
  double cpu_usage = 0;
  std::int64_t io_usage = 0;
  std::int64_t cpu_limit = 0;
  std::int64_t io_limit = 0;
};

MysqlValues mysql_values(const ReportEntry& entry, const std::optional<RgdLimitPair>& limits) {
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

void add_mysql_groups(JsonObject& record, const ReportEntry& entry,
                      const std::vector<Column>& columns,
                      const std::optional<RgdLimitPair>& limits) {
  const MysqlValues values = mysql_values(entry, limits);
  const bool kap_columns = has_kap_column(columns);
  JsonObject& usage = *record["usage"].object();
  JsonObject& limit_group = *record["limits"].object();
  add_mysql_member(usage, "cpu", values.cpu_usage, kap_columns);
  add_mysql_member(usage, "io", values.io_usage, kap_columns);
  add_mysql_member(limit_group, "cpu", values.cpu_limit, kap_columns);
  add_mysql_member(limit_group, "io", values.io_limit, kap_columns);
}

std::string text_or_not_available(const std::string& text) {
  return text.empty() ? NOT_AVAILABLE : text;
}

void add_account_header(JsonObject& record, std::int64_t key,
                        const kapstats_plugins::UserInfo* info,
                        const kapstats_plugins::UserIndex& index,
                        const kapstats_core::Accounts& accounts) {
  std::string username;
  if (info != nullptr && !info->username.empty()) {
    username = info->username;
  } else {
    username = system_username(accounts, key).value_or(NOT_AVAILABLE);
  }
  record["id"] = key;
  if (info != nullptr) {
    record["domain"] = text_or_not_available(info->domain);
    record["reseller"] = text_or_not_available(info->reseller);
  } else {
    record["domain"] = index.domain(username).value_or(NOT_AVAILABLE);
    record["reseller"] = index.reseller(username).value_or(NOT_AVAILABLE);
  }
  record["username"] = std::move(username);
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

JsonObject account_record(const ReportEntry& entry, const RecordSettings& settings,
                          const kapstats_plugins::UserInfo* info,
                          const std::optional<RgdLimitPair>& limits,
                          const kapstats_plugins::UserIndex& index) {
  if (is_reseller_id(entry.key, settings.reseller_id_offset)) {
    return reseller_record(entry, settings, info);
  }
  JsonObject record;
  add_account_header(record, entry.key, info, index, *settings.accounts);
  add_kap_groups(record, entry, settings.columns);
  if (settings.with_mysql) add_mysql_groups(record, entry, settings.columns, limits);
  return record;
}

JsonObject reseller_record(const ReportEntry& entry, const RecordSettings& settings,
                           const kapstats_plugins::UserInfo* owner) {
  JsonObject record;
  record["id"] = entry.key;
  std::string name = NOT_AVAILABLE;
  if (owner != nullptr) {
    name =
        !owner->username.empty()
            ? owner->username
            : system_username(*settings.accounts, owner_uid(entry.key, settings.reseller_id_offset))
                  .value_or(NOT_AVAILABLE);
  }
  record["name"] = std::move(name);
  add_kap_groups(record, entry, settings.columns);
  return record;
}

JsonObject detail_row(const ReportEntry& entry, const RecordSettings& settings,
                      std::int64_t time_unit, const std::optional<RgdLimitPair>& limits) {
  JsonObject record;
  record["from"] = entry.key;
  // A bucket that would end past the last second of int64 ends there.
  record["to"] = kapstats_core::saturating_add(entry.key, time_unit);
  add_kap_groups(record, entry, settings.columns);
  if (settings.with_mysql) add_mysql_groups(record, entry, settings.columns, limits);
  return record;
}

}  // namespace kapstats_cli
