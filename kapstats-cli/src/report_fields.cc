/*
 * Decides which values of a JSON record a table shows and how they read. The three list functions
 * put their header fields ahead of the shared value_fields, and each Field carries a function that
 * finds its value in a record. display_text later runs that function and formats the result by the
 * field's unit, so a new column needs a Field here and no change in the formatting.
 */
#include "report_fields.h"

#include <cmath>
#include <cstdio>

#include "kapstats_cli/time_text.h"
#include "kapstats_core/number_format.h"
#include "kapstats_core/text.h"
#include "kapstats_db/resource.h"

namespace kapstats_cli {
namespace {

// The lambda copies the three path parts, so the Field stays usable after the arguments are gone.
Field member_field(std::string name, std::string heading, FieldUnit unit, std::string group,
                   std::string column, std::string member) {
  return Field{std::move(name), std::move(heading), unit,
               [group, column, member](const JsonObject& record) {
                 return record_value(record, group, column, member);
               }};
}

// The key serves as the field's name and as the lookup key in the lambda, so it is copied for both
// and not moved.
Field header_field(std::string key, std::string heading, FieldUnit unit, bool cuttable = false) {
  return Field{key, std::move(heading), unit,
               [key](const JsonObject& record) { return record.find(key); }, cuttable};
}

std::string percent_text(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f%%", value);
  return text;
}

}  // namespace

// The order of push_back is the column order: usage, limit and optional faults for each requested
// column, then the reguard values. For "cpu" with faults the names are cpu, cpu_limit, cpu_faults
// and the headings CPU, CPU-LIM, CPU-FLT.
std::vector<Field> value_fields(const Report& report, bool with_mysql) {
  std::vector<Field> fields;
  for (const std::string& column : report.columns) {
    const std::string heading = column_heading(column);
    const FieldUnit unit = column_unit(column);
    fields.push_back(member_field(column, heading, unit, "usage", column, "kap"));
    fields.push_back(
        member_field(column + "_limit", heading + "-LIM", unit, "limits", column, "kap"));
    // Faults are counts whatever the column measures, so they don't take its unit.
    if (report.with_faults) {
      fields.push_back(member_field(column + "_faults", heading + "-FLT", FieldUnit::Count,
                                    "faults", column, "kap"));
    }
  }
  // Reguard's CPU reads as a plain number, unlike the KAP CPU column, which column_unit shows in
  // percent.
  if (with_mysql) {
    fields.push_back(
        member_field("mysql_cpu", "MYSQL-CPU", FieldUnit::Count, "usage", "cpu", "mysql"));
    fields.push_back(member_field("mysql_cpu_limit", "MYSQL-CPU-LIM", FieldUnit::Count, "limits",
                                  "cpu", "mysql"));
    fields.push_back(
        member_field("mysql_io", "MYSQL-IO", FieldUnit::Bytes, "usage", "io", "mysql"));
    fields.push_back(
        member_field("mysql_io_limit", "MYSQL-IO-LIM", FieldUnit::Bytes, "limits", "io", "mysql"));
  }
  return fields;
}

std::vector<Field> account_fields(const Report& report) {
  // An entry of a reseller's own KAP without usage is a record in the reseller form.
  Field user{"name", "USER", FieldUnit::Text,
             [](const JsonObject& record) {
               const JsonValue* name = record.find("username");
               return name != nullptr ? name : record.find("name");
             },
             true};
  std::vector<Field> fields = {header_field("id", "ID", FieldUnit::Text), std::move(user),
                               header_field("domain", "DOMAIN", FieldUnit::Text, true),
                               header_field("reseller", "RESELLER", FieldUnit::Text, true)};
  // The temporary vector lives until the loop ends, so its fields can be moved out.
  for (Field& field : value_fields(report, report.with_mysql)) fields.push_back(std::move(field));
  return fields;
}

std::vector<Field> reseller_fields(const Report& report) {
  std::vector<Field> fields = {header_field("id", "ID", FieldUnit::Text),
                               header_field("name", "RESELLER", FieldUnit::Text, true)};
  // Passes false whatever report.with_mysql says, as reseller records carry no reguard values.
  for (Field& field : value_fields(report, false)) fields.push_back(std::move(field));
  return fields;
}

std::vector<Field> detail_fields(const Report& report) {
  std::vector<Field> fields = {header_field("from", "FROM", FieldUnit::Time),
                               header_field("to", "TO", FieldUnit::Time)};
  for (Field& field : value_fields(report, report.with_mysql)) fields.push_back(std::move(field));
  return fields;
}

std::string column_heading(const std::string& name) { return kapstats_core::to_upper(name); }

// CPU is tested first, so its report factor can't turn it into bytes. Among the other resources a
// factor other than 1 means bytes; a name that is no resource falls back to a count.
FieldUnit column_unit(const std::string& name) {
  const std::optional<kapstats_db::Resource> resource = kapstats_db::resource_for_key(name);
  if (!resource) return FieldUnit::Count;
  if (*resource == kapstats_db::Resource::Cpu) return FieldUnit::Percent;
  if (kapstats_db::info(*resource).report_factor != 1) return FieldUnit::Bytes;
  return FieldUnit::Count;
}

std::string unit_text(FieldUnit unit, double value) {
  if (unit == FieldUnit::Percent) return percent_text(value);
  if (unit == FieldUnit::Bytes) return iec_bytes(value);
  return kapstats_core::format_two_decimals(value);
}

// Text and time are handled before unit_text, which takes a double and would print them as
// numbers. A missing value gives an empty cell, which differs from a value of 0.
std::string display_text(const Field& field, const JsonObject& record) {
  const JsonValue* value = field.value(record);
  if (value == nullptr) return "";
  if (field.unit == FieldUnit::Text) return plain_text(*value);
  if (field.unit == FieldUnit::Time) return short_local_time(integer_of(*value));
  return unit_text(field.unit, number_of(*value));
}

// 1536 is divided once to 1.5 and reads "1.50 KiB"; 1023.5 becomes 0.9995 and reads "1.00 KiB".
// The sign is kept, because the limits are compared with the absolute value. Past the last unit
// the number just grows.
std::string iec_bytes(double bytes) {
  static constexpr const char* UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // NaN and infinity read as "0 B"; an infinite value would otherwise be divided up to the last
  // unit.
  if (!std::isfinite(bytes)) bytes = 0;
  std::size_t unit = 0;
  double scaled = bytes;
  // From 1023.5 on a value would print as 1024 of its unit: it reads as 1.00 of the next.
  while (std::fabs(scaled) >= 1023.5 && unit + 1 < std::size(UNITS)) {
    scaled /= 1024;
    ++unit;
  }
  // Three significant digits, whole bytes.
  const int decimals = unit == 0                   ? 0
                       : std::fabs(scaled) < 9.995 ? 2
                       : std::fabs(scaled) < 99.95 ? 1
                                                   : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, scaled, UNITS[unit]);
  return text;
}

// Tests run from the largest unit down: 5400 is no multiple of 86400 or 3600, but 5400 / 60 gives
// "90m". Zero divides evenly by everything, so the check for a positive value is what makes it
// "0s"; negative values also stay in seconds.
std::string period_text(std::int64_t seconds) {
  if (seconds > 0 && seconds % 86400 == 0) return std::to_string(seconds / 86400) + "d";
  if (seconds > 0 && seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
  if (seconds > 0 && seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
  return std::to_string(seconds) + "s";
}

}  // namespace kapstats_cli
