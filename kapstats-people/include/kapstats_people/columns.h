// The one table of the columns a format can show: for each, its key (the CSV and TSV header), its
// heading (a table's, a chart's), the kind of number it is and its unit, whether a narrow table
// may cut it, and where the JSON document holds it. Every format reads a record's values through
// this table; units come from the resource table, never from a column's name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kapstats_people/report.h"

namespace kapstats_people {

// How a value reads for people.
enum class ValueKind {
  Plain,          // text, or an id: as it is
  Count,          // a number with at most two decimals
  PercentOfCore,  // CPU: "12.5%"
  Bytes,          // IEC units: "512 B", "1.50 KiB", "12.3 MiB", "150 GiB"
  Time,           // Unix seconds, shown as local time
};

// Which value of a record a column shows.
enum class Source {
  Id,
  Name,
  Domain,
  Reseller,
  From,
  To,
  Usage,  // of the column's cell
  Limit,
  Faults,
  MysqlCpu,
  MysqlCpuLimit,
  MysqlIo,
  MysqlIoLimit,
  Order,  // the summary's ordering value
};

struct ColumnSpec {
  std::string key;      // "cpu_limit"
  std::string heading;  // "CPU-LIM"
  ValueKind kind = ValueKind::Count;
  std::string unit;         // words for a chart: "% of one core", "bytes"; "" for none
  bool cuttable = false;    // text a narrow table may shorten
  std::string member_path;  // in the document's record: "limits.cpu.kap"; "" when not there
  Source source = Source::Id;
  std::size_t cell = 0;  // the cell of Usage, Limit and Faults
};

// A value as the document writes it: nothing (the record has no such value), an integer, a
// double or text.
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// The header columns of a list; the summary's ordering value when no other column shows it (a
// peak such as "CPU-PEAK", the fault total "ANY-FLT", or a measure of a resource not requested);
// then per requested column its usage, limit and fault count, then the four reguard values when
// the records carry them (never for resellers).
std::vector<ColumnSpec> account_columns(const Report& report);
std::vector<ColumnSpec> reseller_columns(const Report& report);
std::vector<ColumnSpec> detail_columns(const Report& report);

// The value columns of `report` (usage, limit, faults per column; the reguard values when
// `with_mysql`), without the header columns.
std::vector<ColumnSpec> value_columns(const Report& report, bool with_mysql);

// The usage, limit and fault-count columns of requested column `cell`. REQUIRES: `cell` is an
// index of report.columns.
struct ResourceColumns {
  ColumnSpec usage;
  ColumnSpec limit;
  ColumnSpec faults;
};
ResourceColumns resource_columns(const Report& report, std::size_t cell);

// The four reguard columns: MySQL CPU, its limit, MySQL I/O and its limit.
std::array<ColumnSpec, 4> mysql_columns();

// The column of the summary's ordering value: "CPU usage", "CPU peak", "EP limit", "IO faults",
// "Faults" (all resources), "MySQL CPU usage"; in its own unit.
ColumnSpec order_column(const Report& report);

// The span a detail row's values stand for, as the formats for people show it: the hour that
// ends at the bucket's start for a bucket holding an hourly row, the bucket otherwise; clipped to
// the report's window.
std::pair<std::int64_t, std::int64_t> shown_span(const Report& report, const DetailRow& row);

// ", hourly rows from <local time> to <local time>" for a detail report with buckets shorter
// than an hour whose window reads hourly rows; "" otherwise.
std::string hourly_note(const Report& report);

// The value `column` shows of a record; nothing when the record has none.
FieldValue value_of(const ColumnSpec& column, const AccountRecord& record);
FieldValue value_of(const ColumnSpec& column, const ResellerRecord& record);
FieldValue value_of(const ColumnSpec& column, const DetailRow& record);

// The value as the JSON document writes it (a double not finite reads "0"); "" for nothing.
std::string document_text(const FieldValue& value);

// The value as a number: an integer converted, a double not finite 0 (as the document writes
// it), text and nothing 0.
double as_number(const FieldValue& value);

// The value for people, in the column's kind; "" for nothing.
std::string display_text(const ColumnSpec& column, const FieldValue& value);

// A number in `kind` for people (Plain and Time as Count).
std::string unit_text(ValueKind kind, double value);

// Bytes in IEC units with three significant digits: "512 B", "1.50 KiB", "12.3 MiB", "150 GiB".
std::string iec_bytes(double bytes);

// "15m", "1h", "1d", "90s": the largest unit that divides `seconds`.
std::string period_text(std::int64_t seconds);

}  // namespace kapstats_people
