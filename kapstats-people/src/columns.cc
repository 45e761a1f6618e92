/*
 * Turns a report's frame into lists of described columns, then reads and words the value each
 * column stands for in a given record. The list builders expand the value tables (KAP_VALUE_ROWS,
 * MYSQL_VALUE_ROWS) once per requested KAP column and once for reguard. value_of then follows a
 * column's source and cell index into a record, and display_text or document_text makes text of
 * the result. A comparison takes the same path twice, the second time on earlier_record's copy,
 * and change_of works on the two values. An empty FieldValue means the record has no such value
 * and is kept apart from 0. Nothing is held between calls, but a column's cell index fits only
 * records made for the same requested columns.
 */
#include "kapstats_people/columns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "kapstats_core/number_format.h"
#include "kapstats_core/text.h"
#include "kapstats_people/time_text.h"

namespace kapstats_people {
namespace {

using kapstats_db::OrderMeasure;
using kapstats_db::ReportUnit;

ValueKind kind_of(ReportUnit unit) {
  switch (unit) {
    case ReportUnit::PercentOfCore:
      return ValueKind::PercentOfCore;
    case ReportUnit::Bytes:
      return ValueKind::Bytes;
    case ReportUnit::Count:
      break;
  }
  return ValueKind::Count;
}

// The kind of a column's usage and limit: its resource's unit; a word that names no resource
// counts.
ValueKind column_kind(const ReportColumn& column) {
  return column.resource ? kind_of(kapstats_db::info(*column.resource).unit) : ValueKind::Count;
}

// Words for a unit that the kind alone settles. Counts, plain text and times get an empty string,
// so a caller that knows more (the resource, or that the values are faults) writes its own words
// over it.
std::string unit_words(ValueKind kind) {
  if (kind == ValueKind::PercentOfCore) return "% of one core";
  if (kind == ValueKind::Bytes) return "bytes";
  return "";
}

// The unit of a resource's usage and limit, counts included: EP and NPROC count processes, IOPS
// operations; I/O is in the collector's own unit.
std::string unit_words(kapstats_db::Resource resource, ValueKind kind) {
  switch (resource) {
    case kapstats_db::Resource::Ep:
    case kapstats_db::Resource::Nproc:
      return "processes";
    case kapstats_db::Resource::Iops:
      return "operations";
    case kapstats_db::Resource::Io:
      return "as the collector stores it";
    // CPU and the two memory resources end here, where the kind already says enough.
    default:
      return unit_words(kind);
  }
}

// The base of every column built here. The unit is derived from the kind, so a more exact unit has
// to be set after this call, as value_column and order_column do. `cell` matters only to sources
// read from a record's KAP cells; the others leave it at 0.
ColumnSpec spec(std::string key, std::string heading, ValueKind kind, Source source,
                std::size_t cell = 0) {
  ColumnSpec column;
  column.key = std::move(key);
  column.heading = std::move(heading);
  column.kind = kind;
  column.unit = unit_words(kind);
  column.source = source;
  column.cell = cell;
  return column;
}

// A column that describes the record instead of measuring it. The Plain kind makes display_text
// print the value as the document writes it, so an id is not put through the two-decimal format
// for counts.
ColumnSpec header(std::string key, std::string heading, Source source, bool cuttable = false) {
  ColumnSpec column = spec(std::move(key), std::move(heading), ValueKind::Plain, source);
  column.cuttable = cuttable;
  return column;
}

// The column of `row` of the value table: of the requested KAP column `cell` when given.
ColumnSpec value_column(const ValueRow& row, const ReportColumn* kap, std::size_t cell) {
  // A null `kap` marks a row of the reguard table: the name is then empty, and key, heading and
  // help come from the table row alone.
  const std::string name = kap != nullptr ? kap->name : "";
  ValueKind kind = ValueKind::Count;
  switch (row.unit) {
    case UnitRule::OfResource:
      kind = kap != nullptr ? column_kind(*kap) : ValueKind::Count;
      break;
    case UnitRule::Bytes:
      kind = ValueKind::Bytes;
      break;
    case UnitRule::ReguardCpu:
      kind = ValueKind::PercentOfCore;
      break;
    case UnitRule::Faults:
      break;
  }
  const std::string upper = kapstats_core::to_upper(name);
  ColumnSpec column =
      spec(name + std::string(row.key), upper + std::string(row.heading), kind, row.source, cell);
  column.part = row.part;
  // Fault counts have the kind Count, for which spec leaves the unit empty, so the word is set
  // here. The next step does likewise for a resource's usage and limit, where the kind cannot tell
  // processes from operations.
  if (row.unit == UnitRule::Faults) column.unit = "faults";
  if (row.unit == UnitRule::OfResource && kap != nullptr && kap->resource) {
    column.unit = unit_words(*kap->resource, kind);
  }
  column.group = row.group;
  // A table row that names no column of its own belongs to the requested KAP column, under that
  // column's name.
  column.column = row.column.empty() ? name : std::string(row.column);
  column.member = row.member;
  column.help = std::string(row.help_before) + upper + std::string(row.help_name) +
                std::string(row.help_after);
  // Three ways to a metric family. Reguard rows bring a full family name; fault rows share the
  // row's one family across all resources; other rows put the row's family between the resource's
  // metric name and its unit, so CPU gives "cpu", the row's part, then "_ratio", while EP gets no
  // unit suffix. A word that names no resource is given no family except for its faults.
  if (kap == nullptr) {
    column.family = std::string(row.family);
    column.family_unit = row.unit == UnitRule::Bytes ? "bytes" : "ratio";
    // Percent of a core becomes a ratio by moving the decimal point two places: 12.5 is 0.125.
    column.decimal_shift = row.unit == UnitRule::ReguardCpu ? -2 : 0;
  } else if (row.unit == UnitRule::Faults) {
    column.family = std::string(row.family);
  } else if (kap->resource) {
    const MetricName metric = metric_name(*kap->resource);
    column.family = std::string(metric.name) + std::string(row.family) +
                    (metric.unit.empty() ? "" : "_" + std::string(metric.unit));
    column.family_unit = std::string(metric.unit);
    column.decimal_shift = metric.decimal_shift;
  }
  return column;
}

// One decimal for every percentage. snprintf bounds the write, so an extremely large value is cut
// to the buffer instead of running past it.
std::string percent_text(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f%%", value);
  return text;
}

// Faults are the fall-through, so callers check is_cell first; any other source would come back as
// a fault count.
FieldValue cell_value(const ColumnSpec& column, const std::vector<ResourceCell>& cells) {
  // A gone account's record has no cells at all, and its columns must read as empty, not as 0.
  if (column.cell >= cells.size()) return {};
  const ResourceCell& cell = cells[column.cell];
  if (column.source == Source::Usage) return cell.usage;
  if (column.source == Source::Limit) return cell.limit;
  if (column.source == Source::Peak) return cell.peak;
  return cell.faults;
}

// The I/O limit is the fall-through here, so callers check is_mysql first. A record without
// reguard values yields an empty value for every source.
FieldValue mysql_value(const ColumnSpec& column, const std::optional<MysqlCells>& mysql) {
  if (!mysql) return {};
  if (column.source == Source::MysqlCpu) return mysql->cpu;
  if (column.source == Source::MysqlCpuLimit) return mysql->cpu_limit;
  if (column.source == Source::MysqlIo) return mysql->io;
  return mysql->io_limit;
}

// Whether `source` is a value of a KAP column's cell: a row of KAP_VALUE_ROWS.
bool is_cell(Source source) {
  return std::any_of(KAP_VALUE_ROWS.begin(), KAP_VALUE_ROWS.end(),
                     [source](const ValueRow& row) { return row.source == source; });
}

// How an ordering measure is named after its resource: in a title ("CPU usage") and as the
// suffix of a table heading ("CPU-FLT").
const char* measure_words(OrderMeasure measure) {
  if (measure == OrderMeasure::Peak) return " peak";
  return measure == OrderMeasure::Average ? " usage" : " faults";
}
const char* measure_suffix(OrderMeasure measure) {
  if (measure == OrderMeasure::Peak) return "-PEAK";
  return measure == OrderMeasure::Average ? "" : "-FLT";
}

// The summary's ordering value as a list's column: under a table's heading ("CPU", "CPU-FLT",
// "ANY-FLT", "MYSQL-CPU"), hidden where a value column shows that value already (a measure of a
// requested resource, reguard's CPU with the reguard values).
ColumnSpec order_list_column(const ReportFrame& report) {
  // Starts from order_column and keeps its key, kind, unit and source; only the heading is
  // shortened for a table, and the column may be hidden.
  ColumnSpec column = order_column(report);
  const kapstats_db::OrderColumn& order = report.order.column;
  if (report.order.mysql) {
    column.heading = "MYSQL-CPU";
    column.hidden = report.with_mysql;
  } else if (order.any_faults) {
    column.heading = "ANY-FLT";
  } else {
    column.heading = kapstats_core::to_upper(kapstats_db::info(order.resource).key) +
                     measure_suffix(order.measure);
    // Only the resource is compared, not the measure, because value_columns gives a requested
    // resource all of its value rows. A requested word that names no resource holds an empty
    // optional, which equals no resource, so it never hides the column.
    column.hidden = std::any_of(
        report.columns.begin(), report.columns.end(),
        [&order](const ReportColumn& requested) { return requested.resource == order.resource; });
  }
  return column;
}

}  // namespace

// The metric name, unit and decimal shift of a resource. Only CPU is shifted, since its percent is
// reported as a ratio; resources without a base unit leave it empty, which also drops the unit
// suffix from the family name in value_column.
MetricName metric_name(kapstats_db::Resource resource) {
  switch (resource) {
    case kapstats_db::Resource::Cpu:
      return {"cpu", "ratio", -2};
    case kapstats_db::Resource::Ep:
      return {"entry_processes", "", 0};
    case kapstats_db::Resource::VMem:
      return {"virtual_memory", "bytes", 0};
    case kapstats_db::Resource::PMem:
      return {"physical_memory", "bytes", 0};
    case kapstats_db::Resource::Nproc:
      return {"processes", "", 0};
    case kapstats_db::Resource::Io:
      return {"io", "", 0};
    case kapstats_db::Resource::Iops:
      break;
  }
  return {"io_operations", "", 0};
}

std::string_view document_key(DocumentGroup group) {
  switch (group) {
    case DocumentGroup::Usage:
      return "usage";
    case DocumentGroup::Limits:
      return "limits";
    case DocumentGroup::Faults:
      return "faults";
    case DocumentGroup::None:
      break;
  }
  return "";
}

std::string_view document_key(DocumentMember member) {
  switch (member) {
    case DocumentMember::Kap:
      return "kap";
    case DocumentMember::Mysql:
      return "mysql";
    case DocumentMember::None:
      break;
  }
  return "";
}

// The order is a contract: all value rows of the first requested column, then those of the second,
// and so on, with the reguard rows last. value_pairs computes positions from it, so column i
// starts at i times KAP_VALUE_ROWS.size(). A change of order here must be matched there.
std::vector<ColumnSpec> value_columns(const std::vector<ReportColumn>& columns, bool with_mysql) {
  std::vector<ColumnSpec> values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (const ValueRow& row : KAP_VALUE_ROWS) values.push_back(value_column(row, &columns[i], i));
  }
  if (with_mysql) {
    for (const ValueRow& row : MYSQL_VALUE_ROWS) values.push_back(value_column(row, nullptr, 0));
  }
  return values;
}

// Groups the flat list of value_columns into usage, limit and, where the pair row asks for it,
// faults. Each pair is searched for only within its own block, because the same source occurs once
// per requested column and a search of the whole list would find the first column's.
std::vector<ValuePair> value_pairs(const std::vector<ReportColumn>& columns, bool with_mysql) {
  const std::vector<ColumnSpec> values = value_columns(columns, with_mysql);
  // The value column of `source` among the `count` columns from `first`.
  const auto find = [&values](std::size_t first, std::size_t count, Source source) {
    for (std::size_t i = first; i < first + count && i < values.size(); ++i) {
      if (values[i].source == source) return values[i];
    }
    // A source missing from the block gives a default column, not a failure.
    return ColumnSpec{};
  };
  std::vector<ValuePair> pairs;
  // Title, panel and compact heading fall back to the column's name where the pair row leaves them
  // empty. Reguard pairs are added with an empty name, so their words can come only from their
  // row.
  const auto add = [&](const PairRow& row, std::size_t first, std::size_t count,
                       const std::string& name) {
    ValuePair pair;
    pair.usage = find(first, count, row.usage);
    pair.limit = find(first, count, row.limit);
    if (row.faults) pair.faults = find(first, count, Source::Faults);
    const std::string upper = kapstats_core::to_upper(name);
    pair.title = row.title.empty() ? upper : std::string(row.title);
    pair.panel = row.panel.empty() ? name : std::string(row.panel);
    pair.compact_heading = row.compact_heading.empty() ? upper : std::string(row.compact_heading);
    pairs.push_back(std::move(pair));
  };
  for (std::size_t i = 0; i < columns.size(); ++i) {
    add(KAP_PAIR_ROW, i * KAP_VALUE_ROWS.size(), KAP_VALUE_ROWS.size(), columns[i].name);
  }
  if (with_mysql) {
    for (const PairRow& row : MYSQL_PAIR_ROWS) {
      // The reguard block begins after every KAP block: with 3 requested columns, at 3 times
      // KAP_VALUE_ROWS.size().
      add(row, columns.size() * KAP_VALUE_ROWS.size(), MYSQL_VALUE_ROWS.size(), "");
    }
  }
  return pairs;
}

// A source that is not in the reguard table gets the table's first row, so callers should pass
// only sources for which is_mysql holds.
ColumnSpec mysql_column(Source source) {
  for (const ValueRow& row : MYSQL_VALUE_ROWS) {
    if (row.source == source) return value_column(row, nullptr, 0);
  }
  return value_column(MYSQL_VALUE_ROWS.front(), nullptr, 0);
}

// Identity columns first, then the ordering value, then the measured values. Only domain and
// reseller are marked cuttable; the user name is not.
std::vector<ColumnSpec> account_columns(const ReportFrame& report) {
  ColumnSpec user = header("name", "USER", Source::Name);
  std::vector<ColumnSpec> columns = {header("id", "ID", Source::Id), std::move(user),
                                     header("domain", "DOMAIN", Source::Domain, true),
                                     header("reseller", "RESELLER", Source::Reseller, true)};
  columns.push_back(order_list_column(report));
  // The temporary list lives until the loop ends and belongs to nobody else, so its columns can be
  // moved out.
  for (ColumnSpec& column : value_columns(report.columns, report.with_mysql)) {
    columns.push_back(std::move(column));
  }
  return columns;
}

std::vector<ColumnSpec> reseller_columns(const ReportFrame& report) {
  std::vector<ColumnSpec> columns = {header("id", "ID", Source::Id),
                                     header("name", "RESELLER", Source::Name, true)};
  columns.push_back(order_list_column(report));
  // Reguard values are left out whatever the report asks for, because a ResellerRecord has no
  // place for them.
  for (ColumnSpec& column : value_columns(report.columns, false)) {
    columns.push_back(std::move(column));
  }
  return columns;
}

std::vector<ColumnSpec> detail_columns(const ReportFrame& report) {
  ColumnSpec from = header("from", "FROM", Source::From);
  ColumnSpec to = header("to", "TO", Source::To);
  // As Time, the bounds are shown as local time by display_text; document_text still gives them as
  // Unix seconds.
  from.kind = to.kind = ValueKind::Time;
  std::vector<ColumnSpec> columns = {std::move(from), std::move(to)};
  for (ColumnSpec& column : value_columns(report.columns, report.with_mysql)) {
    columns.push_back(std::move(column));
  }
  return columns;
}

// Describes the value the summary is ordered by, read from a record's order_value. The cases are
// tested in a fixed order: with `mysql` set the order column is unused, and with any_faults no
// single resource is meant, so the resource is looked up only after both.
ColumnSpec order_column(const ReportFrame& report) {
  if (report.order.mysql) {
    return spec("mysql_cpu", "MySQL CPU usage", ValueKind::PercentOfCore, Source::Order);
  }
  const kapstats_db::OrderColumn& order = report.order.column;
  if (order.any_faults) return spec("any_faults", "Faults", ValueKind::Count, Source::Order);
  const kapstats_db::ResourceInfo& info = kapstats_db::info(order.resource);
  const ValueKind kind =
      order.measure == OrderMeasure::Faults ? ValueKind::Count : kind_of(info.unit);
  ColumnSpec column =
      spec(std::string(info.key), kapstats_core::to_upper(info.key) + measure_words(order.measure),
           kind, Source::Order);
  if (order.measure != OrderMeasure::Faults) column.unit = unit_words(order.resource, kind);
  return column;
}

// The limit that belongs beside the ordering value, or nothing when the records cannot supply one:
// faults have no limit, reguard's limit needs the reguard values, and a resource's limit is in the
// cells only if that resource was requested. The returned column carries the index of that
// request, so value_of reads the right cell.
std::optional<ColumnSpec> order_limit_column(const ReportFrame& report) {
  if (report.order.mysql) {
    if (!report.with_mysql) return std::nullopt;
    return mysql_column(Source::MysqlCpuLimit);
  }
  const kapstats_db::OrderColumn& order = report.order.column;
  if (order.any_faults || order.measure == OrderMeasure::Faults) return std::nullopt;
  for (std::size_t i = 0; i < report.columns.size(); ++i) {
    if (report.columns[i].resource != order.resource) continue;
    for (const ValueRow& row : KAP_VALUE_ROWS) {
      if (row.source == Source::Limit) return value_column(row, &report.columns[i], i);
    }
  }
  return std::nullopt;
}

// Cell and reguard sources are settled first, by table, and the switch handles what is left. A
// source an account does not have gives an empty value.
FieldValue value_of(const ColumnSpec& column, const AccountRecord& record) {
  if (is_cell(column.source)) return cell_value(column, record.cells);
  if (is_mysql(column.source)) return mysql_value(column, record.mysql);
  switch (column.source) {
    case Source::Id:
      return record.id;
    case Source::Name:
      return record.name;
    case Source::Domain:
      // Empty instead of an empty string, so that a writer can tell a field that does not apply
      // from one that is blank.
      if (record.reseller_form) return {};
      return record.domain;
    case Source::Reseller:
      if (record.reseller_form) return {};
      return record.reseller;
    case Source::Order:
      // A gone account's order_value is merely the default 0, which would read as a measured zero.
      if (record.presence == Presence::Gone) return {};
      return record.order_value;
    default:
      return {};
  }
}

FieldValue value_of(const ColumnSpec& column, const ResellerRecord& record) {
  if (is_cell(column.source)) return cell_value(column, record.cells);
  if (column.source == Source::Id) return record.id;
  if (column.source == Source::Name) return record.name;
  if (column.source == Source::Order) {
    if (record.presence == Presence::Gone) return {};
    return record.order_value;
  }
  return {};
}

// Both ends are clamped to the window, so the note never names a time outside it: with the window
// and the first hourly row both at 1000, the start reads 1000, not 999. Empty when no part of the
// window came from hourly rows.
std::string hourly_note(const ReportFrame& report) {
  if (!report.hourly) return "";
  // The part runs from the start of the first hourly row's hour to the last hourly row.
  const std::string part = "hourly rows from " +
                           short_local_time(std::max(report.hourly->first - 1, report.from)) +
                           " to " + short_local_time(std::min(report.hourly->second, report.to));
  return report.resolution_note.empty() ? part : part + " (" + report.resolution_note + ")";
}

// The hourly range includes its last second while the window's end is exclusive, hence the 1 taken
// off. For a window of 0 to 7200, hourly rows over 0 to 7199 cover it whole and give Hourly; a
// range ending at 7000 leaves a raw part and gives Mixed.
RowSource window_source(const ReportFrame& report) {
  if (!report.hourly) return RowSource::Raw;
  // Hourly rows created in [first, second] are read; raw samples outside that range.
  const bool raw_part = report.hourly->first > report.from || report.hourly->second < report.to - 1;
  return raw_part ? RowSource::Mixed : RowSource::Hourly;
}

std::string peak_note(const ReportFrame& report) {
  return report.hourly ? "PEAK: the highest sample, or hourly mean in hourly rows"
                       : "PEAK: the highest sample";
}

// Measured from the first period's start to the last one's end, so 24 periods of one hour, 86400
// seconds, still count as hours. The emptiness test must come first, as front and back need an
// element.
bool periods_are_hours(const ReportFrame& report) {
  return !report.periods.empty() &&
         report.periods.back().second - report.periods.front().first <= 86400;
}

std::string period_label(const ReportFrame& report, std::int64_t start) {
  const std::string at = tick_local_time(start);  // "05-03 14:00"
  // Both cuts rely on tick_local_time's fixed layout: the date in the first five characters, a
  // blank, then the time from position 6. The example gives "14:00" for hours and "05-03" for
  // days.
  return periods_are_hours(report) ? at.substr(6) : at.substr(0, 5);
}

// Without a known name the title is the id alone. The name passes through terminal_text before it
// is joined in.
std::string account_title(const ReportFrame& report) {
  std::string title = "KAP " + std::to_string(report.id.value_or(0));
  if (report.name) title += " (" + kapstats_core::terminal_text(*report.name) + ")";
  return title;
}

std::string_view source_word(RowSource source) {
  switch (source) {
    case RowSource::Hourly:
      return "hourly";
    case RowSource::Mixed:
      return "mixed";
    case RowSource::Raw:
      break;
  }
  return "raw";
}

FieldValue value_of(const ColumnSpec& column, const DetailRow& record) {
  // A row of reguard samples alone has no KAP values, so its cells are not consulted.
  if (is_cell(column.source)) return record.kap ? cell_value(column, record.cells) : FieldValue{};
  if (is_mysql(column.source)) return mysql_value(column, record.mysql);
  if (column.source == Source::From) return record.from;
  if (column.source == Source::To) return record.to;
  return {};
}

namespace {

// `record` with the earlier values in place of its own.
template <typename Record>
Record with_earlier_values(const Record& record) {
  // Works on a copy, so what is not replaced, such as id and names, stays the current record's.
  // The values are cleared before the earlier ones are filled in; otherwise a record without
  // earlier values would show its current ones as the earlier window's.
  Record earlier = record;
  earlier.cells.clear();
  earlier.order_value = 0;
  // ResellerRecord has no `mysql` member; the compile-time test lets one template serve both
  // record types.
  if constexpr (requires { earlier.mysql; }) earlier.mysql.reset();
  if (record.before) {
    earlier.cells = record.before->cells;
    if constexpr (requires { earlier.mysql; }) earlier.mysql = record.before->mysql;
    earlier.order_value = record.before->order_value;
  }
  earlier.before.reset();
  // Presence is seen from the earlier window: a new account has nothing there and becomes Gone,
  // which makes value_of leave its ordering value empty instead of 0. An account gone now but
  // present before becomes Both, so its earlier value is shown.
  earlier.presence = record.before ? Presence::Both : Presence::Gone;
  return earlier;
}

}  // namespace

AccountRecord earlier_record(const AccountRecord& record) { return with_earlier_values(record); }

ResellerRecord earlier_record(const ResellerRecord& record) { return with_earlier_values(record); }

// The detail counterpart of with_earlier_values, which it cannot share because a row has bounds
// and the `kap` flag in place of an ordering value and a presence. Without an earlier row the
// bounds stay the current row's and every value reads as empty.
DetailRow earlier_record(const DetailRow& record) {
  DetailRow earlier = record;
  earlier.cells.clear();
  earlier.mysql.reset();
  earlier.kap = false;
  if (record.before) {
    earlier.cells = record.before->cells;
    earlier.mysql = record.before->mysql;
    // An earlier row made of reguard samples alone has no cells, and the flag has to say so for
    // value_of.
    earlier.kap = !earlier.cells.empty();
    earlier.from = record.before->from;
    earlier.to = record.before->to;
    earlier.span_from = record.before->span_from;
    earlier.span_to = record.before->span_to;
  }
  earlier.before.reset();
  return earlier;
}

// The difference between two values, or nothing when either is empty or text. For 15.0 now and
// 12.0 before, the absolute change is 3 and the relative one 0.25. Two integers are marked as
// counts, and their difference is not rounded.
std::optional<Change> change_of(const FieldValue& now, const FieldValue& before) {
  const auto number = [](const FieldValue& value) -> std::optional<double> {
    if (std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value)) {
      return as_number(value);
    }
    return std::nullopt;
  };
  const std::optional<double> a = number(now);
  const std::optional<double> b = number(before);
  if (!a || !b) return std::nullopt;
  Change change;
  change.counts =
      std::holds_alternative<std::int64_t>(now) && std::holds_alternative<std::int64_t>(before);
  // At the values' own precision: counts whole, the rest to the document's three decimals.
  change.absolute = change.counts ? *a - *b : std::round((*a - *b) * 1000) / 1000;
  // No relative change exists from 0. Dividing by the magnitude keeps the sign that of the change
  // even for a negative base: from -50 to -25 is +0.5. Four decimals of a ratio are two of a
  // percentage.
  if (*b != 0) change.relative = std::round((*a - *b) / std::fabs(*b) * 10000) / 10000;
  return change;
}

std::string change_text(const ColumnSpec& column, const Change& change) {
  // The size is formatted without its sign, which is put in front at the end; a change of exactly
  // 0 gets none.
  const double size = std::fabs(change.absolute);
  std::string text = unit_text(column.kind, size);
  // A change of CPU too small for one decimal keeps the three it has: "+0.04%", not "+0.0%".
  if (column.kind == ValueKind::PercentOfCore && size > 0 && size < 0.05) {
    char precise[48];
    std::snprintf(precise, sizeof precise, "%.3g%%", size);
    text = precise;
  }
  if (change.absolute > 0) return "+" + text;
  if (change.absolute < 0) return "-" + text;
  return text;
}

std::string relative_text(const Change& change) {
  // No text rather than "0%" when the earlier value was 0, since that is not the same as no
  // change.
  if (!change.relative) return "";
  // Whole percents, halves away from zero.
  const long long percent = std::llround(*change.relative * 100);
  // Tested after rounding, so a change of 0.0025 reads "0%" and not "+0%". Below, only the plus
  // has to be added, as to_string writes the minus itself.
  if (percent == 0) return "0%";
  return (percent > 0 ? "+" : "") + std::to_string(percent) + "%";
}

// An account present in both windows is the ordinary case and gets no mark.
std::string_view presence_word(Presence presence) {
  switch (presence) {
    case Presence::New:
      return "new";
    case Presence::Gone:
      return "gone";
    case Presence::Both:
      break;
  }
  return "";
}

// The value as the document writes it, without a unit. An empty value gives an empty string, the
// same as empty text, so a caller that must tell them apart has to look at the FieldValue itself.
std::string document_text(const FieldValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) {
    // The document writes a value that is not finite as the integer 0.
    return std::isfinite(*number) ? kapstats_core::format_report_double(*number) : "0";
  }
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return "";
}

// For drawing and arithmetic: what is not a finite number counts as 0, empty values and text
// included. change_of therefore checks the type before it calls this. Integers beyond 2^53 may
// lose their last digits.
double as_number(const FieldValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*integer);
  }
  if (const auto* number = std::get_if<double>(&value)) return std::isfinite(*number) ? *number : 0;
  return 0;
}

// The value for people, with its unit. An empty value must be caught first: as_number would turn
// it into 0 and it would be shown as a measured zero.
std::string display_text(const ColumnSpec& column, const FieldValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return "";
  if (column.kind == ValueKind::Plain) return document_text(value);
  if (column.kind == ValueKind::Time) {
    const auto* instant = std::get_if<std::int64_t>(&value);
    return instant ? short_local_time(*instant) : "";
  }
  return unit_text(column.kind, as_number(value));
}

std::string unit_text(ValueKind kind, double value) {
  if (kind == ValueKind::PercentOfCore) return percent_text(value);
  if (kind == ValueKind::Bytes) return iec_bytes(value);
  return kapstats_core::format_two_decimals(value);
}

// Scales by 1024 and picks the decimals by size: 1536 reads "1.50 KiB". 1023.5 is already divided,
// to 0.9995, and reads "1.00 KiB". The limits 9.995 and 99.95 are where rounding would add a
// digit: 9.996 reads "10.0", not "10.00". EiB is the last unit, so larger values keep growing in
// it. Magnitudes are compared, so a negative size scales the same way.
std::string iec_bytes(double bytes) {
  static constexpr const char* UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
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

std::string count_of(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The largest unit that divides the length exactly, so nothing is rounded away: 172800 is "2d",
// 5400 is "90m" and 90 is "90s". The tests for more than 0 keep a length of 0 from reading "0d";
// it and negative lengths are given in seconds.
std::string period_text(std::int64_t seconds) {
  if (seconds > 0 && seconds % 86400 == 0) return std::to_string(seconds / 86400) + "d";
  if (seconds > 0 && seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
  if (seconds > 0 && seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
  return std::to_string(seconds) + "s";
}

// Asks the table, so a row added there is recognised here at once; mysql_value must then learn its
// source too, or it would return the I/O limit for it.
bool is_mysql(Source source) {
  return std::any_of(MYSQL_VALUE_ROWS.begin(), MYSQL_VALUE_ROWS.end(),
                     [source](const ValueRow& row) { return row.source == source; });
}

}  // namespace kapstats_people
