// The one table of the values a record can carry, which every writer reads: the JSON document,
// the table, CSV and TSV, the SVG chart and OpenMetrics. For each value: where a record holds
// it, its CSV and TSV key, its table heading, the unit it is counted in, where the document holds
// it (group, column and member), its OpenMetrics family and the name its help gives it. The pairs
// of a value and its limit (a chart's panel, a compact table's cell) are rows of their own; the
// summary's ordering value is a row that a table shows only where no other column shows it.
// Units come from the resource table, never from a column's name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  Peak,
  Limit,
  Faults,
  MysqlCpu,
  MysqlCpuLimit,
  MysqlIo,
  MysqlIoLimit,
  Order,  // the summary's ordering value
};

// Which part of a pair a value is: the value itself, its limit, or its limit hits; a peak stands
// beside its value, in no pair.
enum class PairPart { Usage, Peak, Limit, Faults };

// Where the document holds a value: the group,
enum class DocumentGroup {
  None,  // a header column (whose document key is its key), or a value the document does not have
  Usage,
  Limits,
  Faults,
};
// and the member of its column's object.
enum class DocumentMember { None, Kap, Mysql };

// The document's key of a group ("usage", "limits", "faults") and of a member ("kap", "mysql");
// "" for None.
std::string_view document_key(DocumentGroup group);
std::string_view document_key(DocumentMember member);

// What a value is counted in.
enum class UnitRule {
  OfResource,  // the resource's reported unit: CPU in percent of a core, memory bytes, counts
  Faults,      // limit hits
  ReguardCpu,  // MySQL CPU: reguard counts it in percent of one core, as the KAP its CPU
  Bytes,       // MySQL I/O
};

// One value of a record, described once for every writer.
struct ValueRow {
  Source source;
  PairPart part;
  std::string_view key;      // CSV and TSV: after a KAP column's name ("_limit"), or whole
  std::string_view heading;  // a table's: after a KAP column's upper-cased name, or whole
  UnitRule unit;
  DocumentGroup group;      // the document: the group,
  std::string_view column;  // the column ("" for the KAP column's own name; "cpu", "io")
  DocumentMember member;    // and the member
  // OpenMetrics: the family after "orvane_statistics_", a KAP column's metric name first (see
  // metric_name) and its unit's suffix last; a reguard value's whole.
  std::string_view family;
  // OpenMetrics: the value's name in its family's help, after a KAP column's upper-cased name
  // ("" for "CPU"), or whole ("MYSQL-CPU"): a limit is named as its value; and the words before
  // and after the name that say what the value is ("Average CPU", "Limit of CPU in force (the
  // largest)").
  std::string_view help_name;
  std::string_view help_before;
  std::string_view help_after;
};

// A KAP column's usage, its peak (not in the document), limit and fault count.
inline constexpr std::array<ValueRow, 4> KAP_VALUE_ROWS = {{
    {Source::Usage, PairPart::Usage, "", "", UnitRule::OfResource, DocumentGroup::Usage, "",
     DocumentMember::Kap, "", "", "Average ", ""},
    {Source::Peak, PairPart::Peak, "_peak", "-PEAK", UnitRule::OfResource, DocumentGroup::None, "",
     DocumentMember::None, "_peak", "", "Highest ",
     " of the rows the average stands for (a raw sample, or an hour's mean where hourly rows are "
     "read)"},
    {Source::Limit, PairPart::Limit, "_limit", "-LIM", UnitRule::OfResource, DocumentGroup::Limits,
     "", DocumentMember::Kap, "_limit", "", "Limit of ", " in force (the largest)"},
    // The faults of every column share one family, whose help is its own.
    {Source::Faults, PairPart::Faults, "_faults", "-FLT", UnitRule::Faults, DocumentGroup::Faults,
     "", DocumentMember::Kap, "faults", "-FLT", "", ""},
}};

// The reguard values: MySQL CPU, its limit, MySQL I/O and its limit.
inline constexpr std::array<ValueRow, 4> MYSQL_VALUE_ROWS = {{
    {Source::MysqlCpu, PairPart::Usage, "mysql_cpu", "MYSQL-CPU", UnitRule::ReguardCpu,
     DocumentGroup::Usage, "cpu", DocumentMember::Mysql, "mysql_cpu_ratio", "MYSQL-CPU", "Mean ",
     " of"},
    {Source::MysqlCpuLimit, PairPart::Limit, "mysql_cpu_limit", "MYSQL-CPU-LIM",
     UnitRule::ReguardCpu, DocumentGroup::Limits, "cpu", DocumentMember::Mysql,
     "mysql_cpu_limit_ratio", "MYSQL-CPU", "Limit of ", " at the latest of"},
    {Source::MysqlIo, PairPart::Usage, "mysql_io", "MYSQL-IO", UnitRule::Bytes,
     DocumentGroup::Usage, "io", DocumentMember::Mysql, "mysql_io_bytes", "MYSQL-IO", "Mean ",
     " of"},
    {Source::MysqlIoLimit, PairPart::Limit, "mysql_io_limit", "MYSQL-IO-LIM", UnitRule::Bytes,
     DocumentGroup::Limits, "io", DocumentMember::Mysql, "mysql_io_limit_bytes", "MYSQL-IO",
     "Limit of ", " at the latest of"},
}};

// A value shown with its limit, and for a KAP column its limit hits: a chart's panel, a compact
// table's "usage/limit" cell.
struct PairRow {
  Source usage;
  Source limit;
  bool faults;  // the pair has a fault count (a KAP column's)
  // The panel's title ("" for the KAP column's upper-cased name), the panel's class suffix (""
  // for the KAP column's name) and the compact table's heading ("" for the upper-cased name).
  std::string_view title;
  std::string_view panel;
  std::string_view compact_heading;
};

// A KAP column's pair, and the reguard values' two.
inline constexpr PairRow KAP_PAIR_ROW = {Source::Usage, Source::Limit, true, "", "", ""};
inline constexpr std::array<PairRow, 2> MYSQL_PAIR_ROWS = {{
    {Source::MysqlCpu, Source::MysqlCpuLimit, false, "MySQL CPU", "mysql-cpu", "MYSQL-CPU"},
    {Source::MysqlIo, Source::MysqlIoLimit, false, "MySQL I/O", "mysql-io", "MYSQL-IO"},
}};

// A resource's name in OpenMetrics and the unit its usage and limit are given in there: the base
// unit of the reported one (CPU as a ratio of one core, memory in bytes); counts have none.
struct MetricName {
  std::string_view name;  // "cpu", "virtual_memory"
  std::string_view unit;  // "ratio", "bytes", or "" for a count
  int decimal_shift;      // the reported value's decimal point moved by this much (CPU: -2)
};
MetricName metric_name(kapstats_db::Resource resource);

// Whether `source` is one of reguard's values.
bool is_mysql(Source source);

struct ColumnSpec {
  std::string key;      // "cpu_limit"
  std::string heading;  // "CPU-LIM"
  ValueKind kind = ValueKind::Count;
  std::string unit;       // words for a chart: "% of one core", "bytes"; "" for none
  bool cuttable = false;  // text a narrow table may shorten
  // A table leaves the column out: the ordering value where another column shows it.
  bool hidden = false;
  Source source = Source::Id;
  std::optional<PairPart> part;  // a value column's; none for a header column
  std::size_t cell = 0;          // the cell of Usage, Limit and Faults
  // Where the document holds it: group, column and member (usage, "cpu", kap); None for a header
  // column (whose document key is `key`) and a value the document does not have.
  DocumentGroup group = DocumentGroup::None;
  std::string column;
  DocumentMember member = DocumentMember::None;
  // OpenMetrics: the family after the prefix ("cpu_limit_ratio"), its unit ("ratio", "bytes", ""),
  // the decimal shift into that unit and what the family's help says the value is ("Average CPU",
  // "Mean MYSQL-CPU of"); no family for a word that names no resource.
  std::string family;
  std::string family_unit;
  int decimal_shift = 0;
  std::string help;
};

// A value as the document writes it: nothing (the record has no such value), an integer, a
// double or text.
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// The header columns of a list; the summary's ordering value (hidden where another column shows
// it: shown for the fault total "ANY-FLT", a measure of a resource not requested, or reguard's
// CPU without the reguard values); then per requested column its usage, limit and fault count,
// then the four reguard values when the records carry them (never for resellers).
std::vector<ColumnSpec> account_columns(const ReportFrame& report);
std::vector<ColumnSpec> reseller_columns(const ReportFrame& report);
std::vector<ColumnSpec> detail_columns(const ReportFrame& report);

// The value columns of `columns` (usage, limit, faults per column; the reguard values when
// `with_mysql`), without the header columns.
std::vector<ColumnSpec> value_columns(const std::vector<ReportColumn>& columns, bool with_mysql);

// A value with its limit (and its fault count), as a pair row makes it of the value columns.
struct ValuePair {
  ColumnSpec usage;
  ColumnSpec limit;
  std::optional<ColumnSpec> faults;
  std::string title;            // a chart panel's: "CPU", "MySQL CPU"
  std::string panel;            // the panel's class suffix: "cpu", "mysql-cpu"
  std::string compact_heading;  // a compact table's: "CPU", "MYSQL-CPU"
};

// The pairs of `columns` (one per requested column, then the reguard values' two when
// `with_mysql`), in the order of their value columns.
std::vector<ValuePair> value_pairs(const std::vector<ReportColumn>& columns, bool with_mysql);

// The reguard value column of `source`. REQUIRES: is_mysql(source).
ColumnSpec mysql_column(Source source);

// The column of the summary's ordering value, as a chart names it: "CPU usage", "IO faults",
// "Faults" (all resources), "MySQL CPU usage"; in its own unit. A list's column of it is the
// same under a table's heading.
ColumnSpec order_column(const ReportFrame& report);

// The limit that goes with the ordering value, where the records carry one: a requested
// resource's limit for its average or peak, reguard's CPU limit for its CPU; nothing for faults.
std::optional<ColumnSpec> order_limit_column(const ReportFrame& report);

// "hourly rows from <local time> to <local time>" for a report whose window reads hourly rows,
// the part from the start of the first hourly row's hour to the last one, within the window, and
// why its raw minutes were not read where the report says so; "" otherwise.
std::string hourly_note(const ReportFrame& report);

// What the figures of a summary were read from: raw samples (no part of the window is read from
// hourly rows), hourly rows (the whole window is), or both.
RowSource window_source(const ReportFrame& report);

// What the peaks of a report are, for a title: "PEAK: the highest sample", and where hourly rows
// are read, "PEAK: the highest sample, or hourly mean in hourly rows".
std::string peak_note(const ReportFrame& report);

// Whether a summary's periods are hours (a window of a day or less), not days.
bool periods_are_hours(const ReportFrame& report);

// A period's start as its table and chart name it: "05-03" for a day, "14:00" for an hour.
std::string period_label(const ReportFrame& report, std::int64_t start);

// "KAP 71001 (alice)", or "KAP 71001" when the account's name is not known.
std::string account_title(const ReportFrame& report);

// The value `column` shows of a record; nothing when the record has none (a detail row without
// KAP values, a row without reguard samples).
FieldValue value_of(const ColumnSpec& column, const AccountRecord& record);
FieldValue value_of(const ColumnSpec& column, const ResellerRecord& record);
FieldValue value_of(const ColumnSpec& column, const DetailRow& record);

// The record as it stood in the earlier window of a comparison: its values the earlier ones; no
// values where it had none there.
AccountRecord earlier_record(const AccountRecord& record);
ResellerRecord earlier_record(const ResellerRecord& record);
DetailRow earlier_record(const DetailRow& record);

// How a value changed between the earlier window and the current one: the difference, and the
// difference over the earlier value where that is not 0.
struct Change {
  double absolute = 0;
  std::optional<double> relative;
  bool counts = false;  // both values are counts: the difference is one
};

// The change of a numeric value: the difference at the values' precision (whole for counts,
// three decimals otherwise), the relative one to four decimals; nothing where either window has
// no value.
std::optional<Change> change_of(const FieldValue& now, const FieldValue& before);

// "+12.5", "-3" (the change's sign always written) and "+40%" for people, in the column's kind.
std::string change_text(const ColumnSpec& column, const Change& change);
std::string relative_text(const Change& change);

// "new" or "gone" (the account has rows in one window only), or "" for both.
std::string_view presence_word(Presence presence);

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

// "1 account", "3 accounts": `count` and the word `one` or `many` that goes with it.
std::string count_of(std::size_t count, const char* one, const char* many);

// "15m", "1h", "1d", "90s": the largest unit that divides `seconds`.
std::string period_text(std::int64_t seconds);

// "raw", "hourly" or "mixed".
std::string_view source_word(RowSource source);

}  // namespace kapstats_people
