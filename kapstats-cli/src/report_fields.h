// The columns of a report as the table and the delimited formats lay it out: which value of a
// record each one shows, under which names, and in what unit it reads for people.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kapstats_cli/json.h"
#include "kapstats_cli/report.h"

namespace kapstats_cli {

// How a value reads in a table.
enum class FieldUnit {
  Text,     // as it is
  Count,    // an integer, or a number with at most two decimals
  Percent,  // CPU, in percent of one core: "12.5%"
  Bytes,    // IEC units: "512 B", "1.50 KiB", "12.3 MiB", "150 GiB"
  Time,     // Unix seconds, shown as local time
};

struct Field {
  std::string name;     // CSV and TSV header: "cpu_limit"
  std::string heading;  // table header: "CPU-LIM"
  FieldUnit unit = FieldUnit::Count;
  // The record's value, or nullptr when the record has none (left empty).
  std::function<const JsonValue*(const JsonObject& record)> value;
  bool cuttable = false;  // a name a narrow table may shorten
};

// The header fields of a list ("id", "username", … or "from", "to"), then per requested column
// its usage, limit and (with faults) fault count, then the four reguard values when the records
// carry them (never for resellers).
std::vector<Field> account_fields(const Report& report);
std::vector<Field> reseller_fields(const Report& report);
std::vector<Field> detail_fields(const Report& report);

// The resource fields of `report` (usage, limit, faults per column; reguard values when
// `with_mysql`), without the header fields.
std::vector<Field> value_fields(const Report& report, bool with_mysql);

// `field`'s value of `record` for people: the unit applied; "" when the record has none.
std::string display_text(const Field& field, const JsonObject& record);

// A number in `unit` for people (Text and Time as Count).
std::string unit_text(FieldUnit unit, double value);

// How a table and a chart name report column `name`: upper case ("CPU", "PMEM").
std::string column_heading(const std::string& name);

// The unit of the usage and limit of report column `name`: CPU in percent, memory in bytes.
FieldUnit column_unit(const std::string& name);

// Bytes in IEC units with three significant digits: "512 B", "1.50 KiB", "12.3 MiB", "150 GiB".
std::string iec_bytes(double bytes);

// "15m", "1h", "1d", "90s": the largest unit that divides `seconds`.
std::string period_text(std::int64_t seconds);

}  // namespace kapstats_cli
