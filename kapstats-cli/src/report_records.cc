/*
 * Builds account, reseller and detail records from report entries and writes each as a JSON
 * object. record_settings has to run first: its KAP columns fix the number and order of a record's
 * cells, and its value list decides which members the JSON gets. The builders fill these from an
 * entry whose usage and reguard row may each be absent; the record_json overloads then add the
 * identifying fields and leave the values to add_value_groups.
 */
#include "kapstats_cli/report_records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "kapstats_core/saturating.h"
#include "kapstats_db/aggregation.h"
#include "kapstats_people/columns.h"

namespace kapstats_cli {
namespace {

using kapstats_people::AccountRecord;
using kapstats_people::DetailRow;
using kapstats_people::MysqlCells;
using kapstats_people::ReportColumn;
using kapstats_people::ResellerRecord;
using kapstats_people::ResourceCell;

constexpr const char* NOT_AVAILABLE = "N/A";

// An entry without usage, or a column without a resource, gives a default cell instead of being
// skipped.
ResourceCell cell_of(const ReportEntry& entry, const ReportColumn& column) {
  if (entry.usage == nullptr || !column.resource) return {};
  const kapstats_db::ResourceValues& values = (*entry.usage)[*column.resource];
  return kapstats_people::reported_cell(*column.resource, values.average, values.peak, values.limit,
                                        values.faults);
}

// There is one cell per settings column, in the same order, so a cell's position tells its column.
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
    return entry.rgd_row != nullptr ? kapstats_db::reguard_cpu(entry.rgd_row->sum_cpu) : 0;
  // An entry without a usage row is ordered as 0, like one without a reguard row above.
  if (entry.usage == nullptr) return 0;
  // This test must come before the resource is read: a key for faults of any kind still carries a
  // resource, but only as a filler.
  if (order.column.any_faults) return entry.usage->any_faults;
  const kapstats_db::ResourceValues& values = (*entry.usage)[order.column.resource];
  const double scale = kapstats_db::info(order.column.resource).report_factor;
  if (order.column.measure == kapstats_db::OrderMeasure::Average) return values.average * scale;
  if (order.column.measure == kapstats_db::OrderMeasure::Peak) return values.peak * scale;
  return values.faults;
}

// A reguard row wins; without one the known limits are shown beside zero usage, and without limits
// the cells are default ones.
MysqlCells mysql_cells(const ReportEntry& entry, const std::optional<RgdLimitPair>& limits) {
  if (entry.rgd_row != nullptr) return kapstats_people::reguard_cells(*entry.rgd_row);
  if (limits) {
    // Limits beyond the int64 range are clamped to its end instead of wrapping to a wrong number.
    return {0.0, 0, kapstats_core::saturating_int64(limits->cpu),
            kapstats_core::saturating_int64(limits->io)};
  }
  return {};
}

std::optional<MysqlCells> mysql_of(const ReportEntry& entry, const RecordSettings& settings,
                                   const std::optional<RgdLimitPair>& limits) {
  // No value here means that the record gets no reguard members at all, whereas default cells from
  // mysql_cells still produce them.
  if (!settings.with_mysql) return std::nullopt;
  return mysql_cells(entry, limits);
}

std::string text_or_not_available(const std::string& text) {
  return text.empty() ? NOT_AVAILABLE : text;
}

// Integers stay integers in the JSON; a value that holds none of the three types is written as
// 0.0.
JsonValue json_value(const kapstats_people::FieldValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return 0.0;
}

JsonObject member_of(const std::string& member, JsonValue value) {
  JsonObject object;
  object[member] = std::move(value);
  return object;
}

// The value groups of a record, every value at the place the value table gives it ("usage",
// "limits" and, with a KAP column, "faults"; each column an object of "kap" and "mysql"): the KAP
// columns' objects made at once, the reguard members added to them, or to objects of their own
// (with "kap" 0.0 when no KAP column was requested).
template <typename Record>
void add_value_groups(JsonObject& json, const Record& record, const RecordSettings& settings,
                      bool with_mysql) {
  std::vector<std::pair<std::string, JsonValue>> usage;
  std::vector<std::pair<std::string, JsonValue>> limits;
  std::vector<std::pair<std::string, JsonValue>> faults;
  using kapstats_people::document_key;
  using kapstats_people::DocumentGroup;
  using kapstats_people::DocumentMember;
  // The returned pointer leads to one of the local vectors, so it is used only until they are
  // moved into the JSON.
  const auto group_of = [&](DocumentGroup group) {
    return group == DocumentGroup::Usage    ? &usage
           : group == DocumentGroup::Limits ? &limits
                                            : &faults;
  };
  for (const kapstats_people::ColumnSpec& column : settings.values) {
    if (column.member != DocumentMember::Kap) continue;
    group_of(column.group)
        ->emplace_back(column.column, member_of(std::string(document_key(column.member)),
                                                json_value(value_of(column, record))));
  }
  // The groups must be in the JSON before the reguard pass, which looks them up there by name.
  json["usage"] = JsonObject::with_members(std::move(usage));
  json["limits"] = JsonObject::with_members(std::move(limits));
  if (!settings.columns.empty()) json["faults"] = JsonObject::with_members(std::move(faults));
  if (!with_mysql) return;
  for (const kapstats_people::ColumnSpec& column : settings.values) {
    if (column.member != DocumentMember::Mysql) continue;
    // The result of object() is dereferenced untested, so the group must exist by now: usage and
    // limits do, faults only when a KAP column was requested.
    JsonObject& group = *json[std::string(document_key(column.group))].object();
    JsonValue value = json_value(value_of(column, record));
    JsonValue* existing = group.find(column.column);
    // A column that the KAP pass has already written keeps its object and gains a second member,
    // so both values stand under one column name.
    if (existing != nullptr && existing->object() != nullptr) {
      (*existing->object())[std::string(document_key(column.member))] = std::move(value);
      continue;
    }
    JsonObject object = member_of(std::string(document_key(column.member)), std::move(value));
    if (settings.columns.empty()) object["kap"] = 0.0;
    group[column.column] = std::move(object);
  }
}

}  // namespace

RecordSettings record_settings(const std::vector<ReportColumn>& columns, bool with_mysql,
                               std::int64_t reseller_id_offset,
                               const kapstats_people::OrderKey& order) {
  RecordSettings settings;
  // Reguard columns are left out, as with_mysql stands for them, and a repeated name keeps its
  // first place: columns a, b, a become a, b.
  for (const ReportColumn& column : columns) {
    if (is_mysql_column(column)) continue;
    const bool seen =
        std::any_of(settings.columns.begin(), settings.columns.end(),
                    [&column](const ReportColumn& kept) { return kept.name == column.name; });
    if (!seen) settings.columns.push_back(column);
  }
  settings.with_mysql = with_mysql;
  // The value list is made from the filtered columns, so it has to follow the loop; the requested
  // list could name a column twice.
  settings.values = kapstats_people::value_columns(settings.columns, with_mysql);
  settings.reseller_id_offset = reseller_id_offset;
  settings.order = order;
  return settings;
}

std::optional<std::string> decided_name(std::int64_t uid, const kapstats_plugins::UserInfo* info,
                                        const kapstats_core::Accounts& accounts) {
  // The plugin's name comes first; an empty one counts as missing and the system account of the
  // uid is asked instead.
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
  // A reseller id ends here, before domain, reseller and reguard cells are filled. Its mysql stays
  // without a value, so record_json writes no reguard members even when the settings ask for them.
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
    // Both lookups go by the stored name, so record.name must be set before them.
    record.domain = index.domain(record.name).value_or(NOT_AVAILABLE);
    record.reseller = index.reseller(record.name).value_or(NOT_AVAILABLE);
  }
  record.mysql = mysql_of(entry, settings, limits);
  return record;
}

ResellerRecord reseller_record(const ReportEntry& entry, const RecordSettings& settings,
                               const std::optional<std::string>& owner_name) {
  // The values are matched to the members by position, so their order must follow the declaration
  // of ResellerRecord.
  return ResellerRecord{entry.key, owner_name.value_or(NOT_AVAILABLE), cells_of(entry, settings),
                        order_value_of(entry, settings.order)};
}

DetailRow detail_row(const ReportEntry& entry, const RecordSettings& settings,
                     std::int64_t time_unit, const std::optional<RgdLimitPair>& limits) {
  DetailRow row;
  // The key of a detail entry is the start of its bucket, not an account id.
  row.from = entry.key;
  // A bucket that would end past the last second of int64 ends there.
  row.to = kapstats_core::saturating_add(entry.key, time_unit);
  row.cells = cells_of(entry, settings);
  row.mysql = mysql_of(entry, settings, limits);
  // The span starts out as the whole bucket, taken after the end has been clamped.
  row.span_from = row.from;
  row.span_to = row.to;
  return row;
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
  // The record, not settings.with_mysql, decides about reguard members, because a reseller-form
  // record has no cells to read them from.
  add_value_groups(json, record, settings, record.mysql.has_value());
  return json;
}

JsonObject record_json(const ResellerRecord& record, const RecordSettings& settings) {
  JsonObject json;
  json["id"] = record.id;
  json["name"] = record.name;
  // Reseller records are built without reguard cells, so their members are left out whatever
  // settings.with_mysql says.
  add_value_groups(json, record, settings, false);
  return json;
}

JsonObject record_json(const DetailRow& record, const RecordSettings& settings) {
  JsonObject json;
  json["from"] = record.from;
  json["to"] = record.to;
  add_value_groups(json, record, settings, record.mysql.has_value());
  return json;
}

}  // namespace kapstats_cli
