#include <langinfo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "kapstats_core/number_format.h"
#include "kapstats_core/text.h"
#include "kapstats_people/columns.h"
#include "kapstats_people/records.h"
#include "kapstats_people/render.h"
#include "kapstats_people/time_text.h"
#include "smartcols_library.h"

namespace kapstats_people {
namespace {

struct TableFree {
  const Libsmartcols* scols = nullptr;
  void operator()(libscols_table* table) const { scols->scols_unref_table(table); }
};
using Table = std::unique_ptr<libscols_table, TableFree>;

std::string no_memory() { return "Failed to render the table: out of memory"; }

// A column as it is printed: heading, alignment and the cell of every row.
struct TableColumn {
  std::string heading;
  bool text = false;      // left-aligned; numbers are right-aligned
  bool cuttable = false;  // a narrow terminal may shorten it
  int cut_order = 0;      // cuttable columns are shortened in this order
  std::vector<std::string> cells;
  // What a title calls the column when it is left out ("IO-FLT" for a compact layout's "FLT");
  // its heading when empty.
  std::string name = {};
};

// The cut order of a column a table never leaves out, however narrow (a name).
constexpr int LAST_CUT = 2;

// The narrowest a cut column gets: its heading's first characters and an ellipsis.
constexpr std::size_t NARROWEST_CUT = 4;

std::size_t text_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();
       at += kapstats_core::utf8_char_length(text.substr(at))) {
    ++width;
  }
  return width;
}

// Whether the locale prints UTF-8: else a table writes plain ASCII where it draws.
bool utf8_locale() { return std::string_view(::nl_langinfo(CODESET)) == "UTF-8"; }

// The mark of a cut text: an ellipsis where the locale prints UTF-8, else a full stop.
const char* cut_mark() { return utf8_locale() ? "\u2026" : "."; }

// The first `width` characters of `text`, the last of them the cut mark when it is cut.
std::string cut_to(const std::string& text, std::size_t width) {
  if (text_width(text) <= width) return text;
  std::size_t end = 0;
  for (std::size_t n = 0; n + 1 < width && end < text.size(); ++n) {
    end += kapstats_core::utf8_char_length(std::string_view(text).substr(end));
  }
  return text.substr(0, end) + cut_mark();
}

std::size_t column_width(const TableColumn& column) {
  std::size_t width = text_width(column.heading);
  for (const std::string& cell : column.cells) width = std::max(width, text_width(cell));
  return width;
}

std::size_t table_width(const std::vector<TableColumn>& columns) {
  std::size_t width = columns.empty() ? 0 : columns.size() - 1;
  for (const TableColumn& column : columns) width += column_width(column);
  return width;
}

// Shortens the cuttable columns, in their cut order, until the table fits `width` or they are
// as narrow as they get; returns whether it fits.
bool cut_to_fit(std::vector<TableColumn>& columns, std::size_t width) {
  std::vector<TableColumn*> cuttable;
  for (TableColumn& column : columns) {
    if (column.cuttable) cuttable.push_back(&column);
  }
  std::stable_sort(
      cuttable.begin(), cuttable.end(),
      [](const TableColumn* a, const TableColumn* b) { return a->cut_order < b->cut_order; });
  for (TableColumn* column : cuttable) {
    const std::size_t total = table_width(columns);
    if (total <= width) return true;
    const std::size_t now = column_width(*column);
    const std::size_t narrowest = std::min(now, NARROWEST_CUT);
    const std::size_t wanted = std::max(narrowest, now - std::min(now, total - width));
    column->heading = cut_to(column->heading, wanted);
    for (std::string& cell : column->cells) cell = cut_to(cell, wanted);
  }
  return table_width(columns) <= width;
}

// How many decimals a count needs to read as the table shows counts: 0, 1 or 2.
int decimals_needed(double value) {
  const double hundredths = std::round(std::fabs(value) * 100);
  if (std::fmod(hundredths, 100) == 0) return 0;
  return std::fmod(hundredths, 10) == 0 ? 1 : 2;
}

std::string with_decimals(double value, int decimals) {
  char text[400];  // the largest double has 309 integer digits
  std::snprintf(text, sizeof text, "%.*f", decimals, std::isfinite(value) ? value : 0.0);
  return text;
}

// What a cell reads when the record has no such value.
constexpr const char* MISSING = "-";

// The cells of `column` for `records`: counts with one number of decimals for the whole column,
// as many as its most precise value needs.
template <typename Record>
std::vector<std::string> cells_of(const ColumnSpec& column, const std::vector<Record>& records,
                                  std::optional<int> fixed_decimals = std::nullopt) {
  std::vector<std::string> cells;
  cells.reserve(records.size());
  if (column.kind != ValueKind::Count) {
    // Names come from outside: every character a terminal would act on is written as an escape.
    for (const Record& record : records) {
      const FieldValue value = value_of(column, record);
      if (std::holds_alternative<std::monostate>(value) && column.kind != ValueKind::Plain) {
        cells.emplace_back(MISSING);
        continue;
      }
      const std::string text = display_text(column, value);
      cells.push_back(column.kind == ValueKind::Plain ? kapstats_core::terminal_text(text) : text);
    }
    return cells;
  }
  int decimals = fixed_decimals.value_or(0);
  if (!fixed_decimals) {
    for (const Record& record : records) {
      decimals = std::max(decimals, decimals_needed(as_number(value_of(column, record))));
    }
  }
  for (const Record& record : records) {
    const FieldValue value = value_of(column, record);
    cells.push_back(std::holds_alternative<std::monostate>(value)
                        ? MISSING
                        : with_decimals(as_number(value), decimals));
  }
  return cells;
}

bool is_mysql_io(const ColumnSpec& column) {
  return column.source == Source::MysqlIo || column.source == Source::MysqlIoLimit;
}

// The IEC units a table's MySQL I/O figures are written in.
constexpr std::array<const char*, 5> IO_UNITS = {"B", "KiB", "MiB", "GiB", "TiB"};

// The one unit of a table's MySQL I/O usage and limit, in every row, so that they compare at a
// glance (reguard's rows give limits in MiB, its helper in KiB): the largest IEC unit in which
// every figure that is not 0 reads at least 1 (`smallest`, the least of them; bytes without).
std::size_t io_unit(std::optional<double> smallest) {
  std::size_t unit = 0;
  while (smallest && *smallest >= std::pow(1024.0, unit + 1) && unit + 1 < IO_UNITS.size()) ++unit;
  return unit;
}

// The least MySQL I/O figure of `record` that is not 0, folded into `smallest`.
template <typename Record>
void note_io_figures(const Record& record, std::optional<double>& smallest) {
  static const std::array<ColumnSpec, 2> io = {mysql_column(Source::MysqlIo),
                                               mysql_column(Source::MysqlIoLimit)};
  for (const ColumnSpec& column : io) {
    const double value = std::fabs(as_number(value_of(column, record)));
    if (value > 0 && (!smallest || value < *smallest)) smallest = value;
  }
}

template <typename Record>
std::size_t io_unit_of(const std::vector<Record>& records) {
  std::optional<double> smallest;
  for (const Record& record : records) note_io_figures(record, smallest);
  return io_unit(smallest);
}

double in_io_unit(double bytes, std::size_t unit) { return bytes / std::pow(1024.0, unit); }

// The cells of a MySQL I/O column in `unit`, with one number of decimals for the column (as a
// count's, or `fixed_decimals`).
template <typename Record>
std::vector<std::string> io_cells(const ColumnSpec& column, const std::vector<Record>& records,
                                  std::size_t unit,
                                  std::optional<int> fixed_decimals = std::nullopt) {
  int decimals = fixed_decimals.value_or(0);
  if (!fixed_decimals) {
    for (const Record& record : records) {
      decimals = std::max(decimals,
                          decimals_needed(in_io_unit(as_number(value_of(column, record)), unit)));
    }
  }
  std::vector<std::string> cells;
  cells.reserve(records.size());
  for (const Record& record : records) {
    const FieldValue value = value_of(column, record);
    cells.push_back(std::holds_alternative<std::monostate>(value)
                        ? MISSING
                        : with_decimals(in_io_unit(as_number(value), unit), decimals) + " " +
                              IO_UNITS[unit]);
  }
  return cells;
}

// Domain is cut first, then the reseller's name; ids and user names never are.
// The domain is cut first, then the reseller; a name (a reseller's, in its own list) last.
int cut_order(const ColumnSpec& column) {
  if (column.source == Source::Domain) return 0;
  return column.source == Source::Reseller ? 1 : LAST_CUT;
}

// Names read left-aligned; ids, times and numbers right-aligned.
bool is_text(const ColumnSpec& column) {
  return column.kind == ValueKind::Plain && column.source != Source::Id;
}

// How the cells of every block of a table are written, the same for all of them: the decimals
// of each column (of counts and MySQL I/O figures) and the unit of the MySQL I/O figures.
struct BlockFormat {
  std::vector<int> decimals;
  std::size_t io_unit = 0;
};

// The layout of every column, the counts and MySQL I/O figures with their own number of decimals
// and unit, or with those of `format` when given.
template <typename Record>
std::vector<TableColumn> full_layout(const std::vector<ColumnSpec>& columns,
                                     const std::vector<Record>& records,
                                     const BlockFormat* format = nullptr) {
  std::vector<TableColumn> layout;
  const std::size_t unit = format ? format->io_unit : io_unit_of(records);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnSpec& column = columns[i];
    std::vector<std::string> cells;
    if (is_mysql_io(column)) {
      cells = format ? io_cells(column, records, unit, format->decimals[i])
                     : io_cells(column, records, unit);
    } else {
      cells = format ? cells_of(column, records, format->decimals[i]) : cells_of(column, records);
    }
    layout.push_back(TableColumn{column.heading, is_text(column), column.cuttable,
                                 cut_order(column), std::move(cells)});
  }
  return layout;
}

// Bytes in two significant digits and the first letter of their IEC unit: "511M", "1.0G", "0".
std::string short_bytes(double value) {
  static constexpr const char* UNITS[] = {"", "K", "M", "G", "T", "P", "E"};
  if (!std::isfinite(value)) value = 0;
  std::size_t unit = 0;
  while (std::fabs(value) >= 1023.5 && unit + 1 < std::size(UNITS)) {
    value /= 1024;
    ++unit;
  }
  return with_decimals(value, unit > 0 && std::fabs(value) < 9.95 ? 1 : 0) + UNITS[unit];
}

// The decimals of a count column in the compact layout: as many as its values need, fewer as
// they grow (none from 100, at most one from 10).
template <typename Record>
int compact_decimals(const ColumnSpec& column, const std::vector<Record>& records) {
  int decimals = 0;
  double largest = 0;
  for (const Record& record : records) {
    const double value = as_number(value_of(column, record));
    decimals = std::max(decimals, decimals_needed(value));
    largest = std::max(largest, std::fabs(value));
  }
  return std::min(decimals, largest >= 100 ? 0 : largest >= 10 ? 1 : 2);
}

// A usage or a limit, short: CPU in whole percent, bytes as short_bytes, counts with `decimals`.
std::string short_value(ValueKind kind, double value, int decimals) {
  if (kind == ValueKind::PercentOfCore) return with_decimals(value, 0);
  if (kind == ValueKind::Bytes) return short_bytes(value);
  return with_decimals(value, decimals);
}

// The MySQL I/O usage and limit of each record as a compact cell, both in the table's one unit,
// its first letter once after them: "37/150M".
template <typename Record>
std::vector<std::string> io_pair_cells(const ColumnSpec& usage, const ColumnSpec& limit,
                                       const std::vector<Record>& records) {
  const std::size_t unit = io_unit_of(records);
  const std::string letter = unit == 0 ? "" : std::string(1, IO_UNITS[unit][0]);
  const auto decimals = [&](const ColumnSpec& column) {
    int needed = 0;
    double largest = 0;
    for (const Record& record : records) {
      const double value = in_io_unit(as_number(value_of(column, record)), unit);
      needed = std::max(needed, decimals_needed(value));
      largest = std::max(largest, std::fabs(value));
    }
    return std::min(needed, largest >= 100 ? 0 : largest >= 10 ? 1 : 2);
  };
  const int usage_decimals = decimals(usage);
  const int limit_decimals = decimals(limit);
  std::vector<std::string> cells;
  for (const Record& record : records) {
    const FieldValue used = value_of(usage, record);
    if (std::holds_alternative<std::monostate>(used)) {
      cells.emplace_back(MISSING);
      continue;
    }
    cells.push_back(
        with_decimals(in_io_unit(as_number(used), unit), usage_decimals) + "/" +
        with_decimals(in_io_unit(as_number(value_of(limit, record)), unit), limit_decimals) +
        letter);
  }
  return cells;
}

// A row's times as a narrow table shows them, the offset stated in the title: FROM as "05-01
// 12:00", TO as "13:00" on the same local day.
std::vector<std::string> short_times(const ColumnSpec& column,
                                     const std::vector<DetailRow>& records) {
  std::vector<std::string> cells;
  for (const DetailRow& record : records) {
    const std::string text =
        tick_local_time(column.source == Source::From ? record.from : record.to);
    const std::string from = tick_local_time(record.from);
    if (column.source == Source::To && text.substr(0, 5) == from.substr(0, 5)) {
      cells.push_back(text.substr(6));
    } else {
      cells.push_back(text);
    }
  }
  return cells;
}

// The compact layout of a list, for a terminal too narrow for the full one: the header columns
// (a detail row's times without year and offset), then per requested column one cell
// "usage/limit" and its fault count (FLT), then the reguard values "usage/limit" for CPU and I/O.
template <typename Record>
std::vector<TableColumn> compact_layout(const ReportFrame& report,
                                        const std::vector<ColumnSpec>& columns,
                                        const std::vector<Record>& records) {
  std::vector<TableColumn> layout;
  const auto pair_column = [&records](const ColumnSpec& usage, const ColumnSpec& limit,
                                      std::string heading) {
    TableColumn column{std::move(heading), false, false, 0, {}};
    if (is_mysql_io(usage)) {
      column.cells = io_pair_cells(usage, limit, records);
      return column;
    }
    const int usage_decimals = compact_decimals(usage, records);
    const int limit_decimals = compact_decimals(limit, records);
    for (const Record& record : records) {
      const FieldValue used = value_of(usage, record);
      if (std::holds_alternative<std::monostate>(used)) {
        column.cells.emplace_back(MISSING);
        continue;
      }
      std::string cell =
          short_value(usage.kind, as_number(used), usage_decimals) + "/" +
          short_value(limit.kind, as_number(value_of(limit, record)), limit_decimals);
      if (usage.kind == ValueKind::PercentOfCore) cell += "%";
      column.cells.push_back(std::move(cell));
    }
    return column;
  };
  bool with_mysql = false;
  for (const ColumnSpec& column : columns) {
    // The value columns are shown by their pairs.
    if (column.part) {
      with_mysql = with_mysql || is_mysql(column.source);
      continue;
    }
    if constexpr (std::is_same_v<Record, DetailRow>) {
      if (column.source == Source::From || column.source == Source::To) {
        layout.push_back(
            TableColumn{column.heading, false, false, 0, short_times(column, records)});
        continue;
      }
    }
    layout.push_back(TableColumn{column.heading, is_text(column), column.cuttable,
                                 cut_order(column), cells_of(column, records)});
  }
  for (const ValuePair& pair : value_pairs(report.columns, with_mysql)) {
    layout.push_back(pair_column(pair.usage, pair.limit, pair.compact_heading));
    if (pair.faults) {
      layout.push_back(TableColumn{"FLT", false, false, 0, cells_of(*pair.faults, records),
                                   pair.compact_heading + "-FLT"});
    }
  }
  return layout;
}

tl::expected<std::string, std::string> printed(const std::vector<TableColumn>& layout,
                                               std::size_t rows, std::optional<std::size_t> width,
                                               bool headings = true) {
  const tl::expected<const Libsmartcols*, std::string> library = load_libsmartcols();
  if (!library) return tl::make_unexpected("Failed to render the table: " + library.error());
  const Libsmartcols& scols = **library;
  Table table(scols.scols_new_table(), TableFree{&scols});
  if (!table) return tl::make_unexpected(no_memory());
  if (!headings) scols.scols_table_enable_noheadings(table.get(), 1);
  if (width) {
    scols.scols_table_set_termforce(table.get(), SCOLS_TERMFORCE_ALWAYS);
    scols.scols_table_set_termwidth(table.get(), *width);
  }
  for (const TableColumn& column : layout) {
    const int flags = column.text ? (column.cuttable ? SCOLS_FL_TRUNC : 0) : SCOLS_FL_RIGHT;
    if (scols.scols_table_new_column(table.get(), column.heading.c_str(), 0, flags) == nullptr) {
      return tl::make_unexpected(no_memory());
    }
  }
  for (std::size_t row = 0; row < rows; ++row) {
    libscols_line* line = scols.scols_table_new_line(table.get(), nullptr);
    if (line == nullptr) return tl::make_unexpected(no_memory());
    for (std::size_t i = 0; i < layout.size(); ++i) {
      if (scols.scols_line_set_data(line, i, layout[i].cells[row].c_str()) != 0) {
        return tl::make_unexpected(no_memory());
      }
    }
  }
  char* data = nullptr;
  if (scols.scols_print_table_to_string(table.get(), &data) != 0 || data == nullptr) {
    return tl::make_unexpected(no_memory());
  }
  std::string text(data);
  std::free(data);
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// Whether a list of records, laid out in full, fits `width` (cut text included).
template <typename Record>
bool fits(const std::vector<ColumnSpec>& columns, const std::vector<Record>& records,
          std::size_t width) {
  std::vector<TableColumn> layout = full_layout(columns, records);
  return cut_to_fit(layout, width);
}

// Leaves the domain and then the reseller out until the cut table fits `width` or neither is
// left: the names of those left out.
std::vector<std::string> leave_out_to_fit(std::vector<TableColumn>& layout, std::size_t width) {
  std::vector<TableColumn> whole = layout;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].cuttable && whole[i].cut_order < LAST_CUT) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&whole](std::size_t a, std::size_t b) {
    return whole[a].cut_order < whole[b].cut_order;
  });
  std::vector<std::string> left_out;
  std::vector<bool> kept(whole.size(), true);
  for (std::size_t index : order) {
    kept[index] = false;
    left_out.push_back(whole[index].heading);
    layout.clear();
    for (std::size_t i = 0; i < whole.size(); ++i) {
      if (kept[i]) layout.push_back(whole[i]);
    }
    if (cut_to_fit(layout, width)) break;
  }
  return left_out;
}

// Where a compact layout without the domain and the reseller is still too wide (a summary that
// also shows its ordering value, such as ANY-FLT): the fault counts beside the pairs are left
// out, the last first, until it fits; the names of those left out.
std::vector<std::string> leave_out_faults_to_fit(std::vector<TableColumn>& layout,
                                                 std::size_t width) {
  std::vector<std::string> left_out;
  for (std::size_t i = layout.size(); i > 0 && table_width(layout) > width; --i) {
    if (layout[i - 1].heading != "FLT" || layout[i - 1].name.empty()) continue;
    left_out.push_back(layout[i - 1].name);
    layout.erase(layout.begin() + static_cast<std::ptrdiff_t>(i - 1));
  }
  return left_out;
}

// A table's text, the columns a terminal's width left out, and what it left of the periods.
struct TableText {
  std::string text;
  std::vector<std::string> left_out;
  std::string periods_note;  // "DAYS: the last 12 of 30 for the terminal's width"
};

// The levels of a sparkline, lowest first: block characters where the locale prints UTF-8, else
// plain ASCII.
const std::array<const char*, 8>& spark_levels() {
  static const std::array<const char*, 8> blocks = {"\u2581", "\u2582", "\u2583", "\u2584",
                                                    "\u2585", "\u2586", "\u2587", "\u2588"};
  static const std::array<const char*, 8> ascii = {"_", ".", ":", "-", "=", "+", "*", "#"};
  return utf8_locale() ? blocks : ascii;
}

// The heading of a summary's periods: days or hours.
std::string periods_heading(const ReportFrame& report) {
  return periods_are_hours(report) ? "HOURS" : "DAYS";
}

// The sparkline of a record's last `last` periods, scaled to its own range, a blank where it has
// no value, and after it when its highest period is: "05-03" (a day), "14:00" (an hour); "-"
// for a record without any value.
std::string sparkline(const ReportFrame& report, const std::vector<std::optional<double>>& values,
                      std::size_t last) {
  const std::size_t count = std::min(last, report.periods.size());
  const std::size_t first = report.periods.size() - count;
  std::optional<double> low;
  std::optional<double> high;
  std::size_t highest = 0;
  const auto value_at = [&values](std::size_t p) -> std::optional<double> {
    if (p >= values.size() || !values[p] || !std::isfinite(*values[p])) return std::nullopt;
    return values[p];
  };
  for (std::size_t p = first; p < report.periods.size(); ++p) {
    const std::optional<double> v = value_at(p);
    if (!v) continue;
    if (!low || *v < *low) low = v;
    if (!high || *v > *high) {
      high = v;
      highest = p;
    }
  }
  if (!high) return MISSING;
  std::string line;
  for (std::size_t p = first; p < report.periods.size(); ++p) {
    const std::optional<double> v = value_at(p);
    if (!v) {
      line += ' ';
      continue;
    }
    const double span = *high - *low;
    const long level = span > 0 ? std::lround((*v - *low) / span * 7) : 0;
    line += spark_levels()[static_cast<std::size_t>(std::clamp(level, 0L, 7L))];
  }
  return line + " " + period_label(report, report.periods[highest].first);
}

// The column of the records' last `last` periods.
template <typename Record>
TableColumn periods_column(const ReportFrame& report, const std::vector<Record>& records,
                           std::size_t last) {
  TableColumn column{periods_heading(report), true, false, LAST_CUT, {}};
  for (const Record& record : records) {
    column.cells.push_back(sparkline(report, record.periods, last));
  }
  return column;
}

// A list of records as a table. With a terminal `width`, a list that does not fit (or all of a
// report's lists, when one of them does not: `compact`) takes the compact layout, and the
// cuttable columns are cut to fit, then left out (the domain first, then the reseller) where
// cutting them is not enough; ids and user names are never cut.
template <typename Record>
tl::expected<TableText, std::string> table_text(const ReportFrame& report,
                                                const std::vector<ColumnSpec>& columns,
                                                const std::vector<Record>& records,
                                                std::optional<std::size_t> width,
                                                bool compact = false) {
  // A summary's periods, where its records carry them, as a sparkline column after the others.
  constexpr bool summary = !std::is_same_v<Record, DetailRow>;
  const std::size_t periods = summary ? report.periods.size() : 0;
  std::vector<TableColumn> layout = full_layout(columns, records);
  if constexpr (summary) {
    if (periods > 0) layout.push_back(periods_column(report, records, periods));
  }
  std::vector<std::string> left_out;
  std::string periods_note;
  if (width && (compact || !cut_to_fit(layout, *width))) {
    const std::vector<TableColumn> whole = compact_layout(report, columns, records);
    // The domain and the reseller give way first, then the sparkline: it shortens to the last
    // periods that fit beside the cut text, then goes; then the domain and reseller are left out.
    bool placed = false;
    if constexpr (summary) {
      for (std::size_t last = periods; last > 0 && !placed; --last) {
        const TableColumn sparks = periods_column(report, records, last);
        const std::size_t room = 1 + column_width(sparks);
        if (room >= *width) continue;
        layout = whole;
        if (!cut_to_fit(layout, *width - room)) continue;
        layout.push_back(sparks);
        placed = true;
        if (last < periods) {
          periods_note = periods_heading(report) + ": the last " + std::to_string(last) + " of " +
                         std::to_string(periods) + " for the terminal's width";
        }
      }
    }
    if (!placed) {
      if (periods > 0) left_out.push_back(periods_heading(report));
      layout = whole;
      if (!cut_to_fit(layout, *width)) {
        layout = whole;
        std::vector<std::string> more = leave_out_to_fit(layout, *width);
        if (table_width(layout) > *width) {
          for (std::string& name : leave_out_faults_to_fit(layout, *width)) {
            more.push_back(std::move(name));
          }
        }
        left_out.insert(left_out.begin(), more.begin(), more.end());
      }
    }
  }
  tl::expected<std::string, std::string> text = printed(layout, records.size(), width);
  if (!text) return tl::make_unexpected(text.error());
  return TableText{std::move(*text), std::move(left_out), std::move(periods_note)};
}

// "DOMAIN left out for the terminal's width (a wider one shows it)", "DOMAIN and RESELLER …";
// "" for none.
std::string left_out_part(const std::vector<std::string>& names);

// What a table left out for the terminal's width: one part of its title (left_out_part), or where
// that part would not fit `width`, two: "left out for the terminal's width: DOMAIN, …, IO" and
// "a wider terminal shows them".
std::vector<std::string> left_out_parts(const std::vector<std::string>& names,
                                        std::optional<std::size_t> width) {
  if (names.empty()) return {"", ""};
  const std::string one = left_out_part(names);
  if (!width || text_width(one) <= *width) return {one, ""};
  std::string text = "left out for the terminal's width: ";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
  return {text, "a wider terminal shows " + std::string(names.size() == 1 ? "it" : "them")};
}

std::string left_out_part(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text + " left out for the terminal's width (a wider one shows " +
         (names.size() == 1 ? "it" : "them") + ")";
}

std::string window_text(const ReportFrame& report) {
  return short_local_time(report.from) + " to " + short_local_time(report.to);
}

// A detail table of more rows than this is printed in blocks of this many rows, its columns as
// wide as their widest cell in any block, so that the rows are never held all at once.
constexpr std::size_t BLOCK_ROWS = 4096;

// A detail row as it reads: FROM and TO are the span its values stand for.
DetailRow shown_row(const DetailRow& row) {
  DetailRow shown = row;
  shown.from = row.span_from;
  shown.to = row.span_to;
  return shown;
}

RecordVisitor rows_only(std::function<void(const DetailRow&)> row) {
  RecordVisitor visitor;
  visitor.row = std::move(row);
  return visitor;
}

// Hands the shown rows of `records` to `block` in blocks of BLOCK_ROWS.
void each_block(const RecordStream& records,
                const std::function<void(const std::vector<DetailRow>&)>& block) {
  std::vector<DetailRow> rows;
  records(rows_only([&](const DetailRow& row) {
    rows.push_back(shown_row(row));
    if (rows.size() == BLOCK_ROWS) {
      block(rows);
      rows.clear();
    }
  }));
  if (!rows.empty()) block(rows);
}

// `cell` padded to `width` characters: on the left for a right-aligned column.
std::string padded(const std::string& cell, std::size_t width, bool text) {
  const std::size_t have = text_width(cell);
  if (have >= width) return cell;
  const std::string blanks(width - have, ' ');
  return text ? cell + blanks : blanks + cell;
}

// A title of `parts` joined by ", ", broken into lines before a part that would take a line past
// `width` (a terminal's); on one line without.
std::string title_lines(const std::vector<std::string>& parts, std::optional<std::size_t> width) {
  std::string text;
  std::size_t line = 0;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (text.empty()) {
      text = part;
      line = text_width(part);
      continue;
    }
    if (width && line + 2 + text_width(part) > *width) {
      text += ",\n" + part;
      line = text_width(part);
    } else {
      text += ", " + part;
      line += 2 + text_width(part);
    }
  }
  return text + "\n";
}

// The columns a table shows: all but the hidden.
std::vector<ColumnSpec> shown(std::vector<ColumnSpec> columns) {
  columns.erase(std::remove_if(columns.begin(), columns.end(),
                               [](const ColumnSpec& column) { return column.hidden; }),
                columns.end());
  return columns;
}

bool is_peak(const ColumnSpec& column) { return column.part == PairPart::Peak; }

// The columns without the peaks, which give way on a terminal too narrow for the full layout.
std::vector<ColumnSpec> without_peaks(std::vector<ColumnSpec> columns) {
  columns.erase(std::remove_if(columns.begin(), columns.end(), is_peak), columns.end());
  return columns;
}

constexpr const char* PEAKS_LEFT_OUT = "peaks left out (a wider terminal, or CSV, shows them)";

// The title's word on the peaks of `columns`: what they are, or that they gave way; none without.
std::string peaks_part(const ReportFrame& report, const std::vector<ColumnSpec>& columns,
                       bool left_out) {
  if (left_out) return PEAKS_LEFT_OUT;
  return std::any_of(columns.begin(), columns.end(), is_peak) ? peak_note(report) : "";
}

// A summary's table: its accounts, and its resellers after a blank line, both in the full layout,
// without the peaks or, on a terminal too narrow for either, both compact.
tl::expected<std::string, std::string> summary_table(const ReportFrame& report,
                                                     const std::vector<AccountRecord>& users,
                                                     const std::vector<ResellerRecord>& resellers,
                                                     std::optional<std::size_t> width) {
  std::vector<ColumnSpec> account_list = shown(account_columns(report));
  std::vector<ColumnSpec> reseller_list = shown(reseller_columns(report));
  const auto all_fit = [&] {
    return fits(account_list, users, *width) && fits(reseller_list, resellers, *width);
  };
  const bool had_peaks = std::any_of(account_list.begin(), account_list.end(), is_peak);
  bool peaks_left_out = false;
  if (width && had_peaks && !all_fit()) {
    account_list = without_peaks(std::move(account_list));
    reseller_list = without_peaks(std::move(reseller_list));
    peaks_left_out = true;
  }
  const bool compact = width && !all_fit();
  tl::expected<TableText, std::string> user_rows =
      table_text(report, account_list, users, width, compact);
  if (!user_rows) return tl::make_unexpected(user_rows.error());
  std::optional<TableText> reseller_rows;
  if (!resellers.empty()) {
    tl::expected<TableText, std::string> rows =
        table_text(report, reseller_list, resellers, width, compact);
    if (!rows) return tl::make_unexpected(rows.error());
    reseller_rows = std::move(*rows);
  }
  // What either list left out, once each, in the order they gave way.
  std::vector<std::string> left_out = user_rows->left_out;
  for (const std::string& name :
       reseller_rows ? reseller_rows->left_out : std::vector<std::string>{}) {
    if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) {
      left_out.push_back(name);
    }
  }
  // The resellers' list, narrower, may keep more of the periods than the accounts': said apart.
  std::string reseller_periods;
  if (reseller_rows && !reseller_rows->periods_note.empty() &&
      reseller_rows->periods_note != user_rows->periods_note) {
    reseller_periods = "resellers' " + reseller_rows->periods_note;
  }
  std::string text =
      title_lines({"Accounts", window_text(report), count_of(users.size(), "account", "accounts"),
                   hourly_note(report), peaks_part(report, account_list, peaks_left_out),
                   left_out_parts(left_out, width)[0], left_out_parts(left_out, width)[1],
                   user_rows->periods_note, reseller_periods},
                  width);
  text += user_rows->text;
  if (!reseller_rows) return text;
  text += "\nResellers, " + count_of(resellers.size(), "reseller", "resellers") + "\n";
  return text + reseller_rows->text;
}

// A detail table printed in blocks of BLOCK_ROWS rows, each block laid out by `layout_of`: each
// column as wide as its widest cell (or heading) in any block, every block's cells padded to
// that width, so that they read as one table; the headings once. A terminal's width is not
// fitted to: the lines are as long as in a pipe. The rows are never held all at once.
tl::expected<void, std::string> print_blocks(
    const RecordStream& records,
    const std::function<std::vector<TableColumn>(const std::vector<DetailRow>&)>& layout_of,
    const TextSink& sink) {
  std::vector<std::size_t> widths;
  each_block(records, [&](const std::vector<DetailRow>& rows) {
    const std::vector<TableColumn> layout = layout_of(rows);
    widths.resize(std::max(widths.size(), layout.size()), 0);
    for (std::size_t i = 0; i < layout.size(); ++i) {
      widths[i] = std::max(widths[i], column_width(layout[i]));
    }
  });
  bool first = true;
  std::string failure;
  each_block(records, [&](const std::vector<DetailRow>& rows) {
    if (!failure.empty()) return;
    std::vector<TableColumn> layout = layout_of(rows);
    // The last column is never padded after its text, as the table library prints it.
    for (std::size_t i = 0; i + 1 < layout.size(); ++i) {
      for (std::string& cell : layout[i].cells) cell = padded(cell, widths[i], layout[i].text);
    }
    if (!layout.empty() && !layout.back().text) {
      for (std::string& cell : layout.back().cells) {
        cell = padded(cell, widths[layout.size() - 1], false);
      }
    }
    tl::expected<std::string, std::string> text = printed(layout, rows.size(), std::nullopt, first);
    if (!text) {
      failure = text.error();
      return;
    }
    sink(*text);
    first = false;
  });
  if (!failure.empty()) return tl::make_unexpected(failure);
  return {};
}

tl::expected<void, std::string> detail_table(const ReportFrame& frame, const RecordStream& records,
                                             std::optional<std::size_t> width,
                                             const TextSink& sink) {
  const std::vector<ColumnSpec> columns = detail_columns(frame);
  // The rows, the unit of the MySQL I/O figures and the decimals of each count column over all
  // of them.
  std::size_t count = 0;
  BlockFormat format;
  format.decimals.assign(columns.size(), 0);
  std::optional<double> smallest_io;
  records(rows_only([&](const DetailRow& row) {
    ++count;
    note_io_figures(row, smallest_io);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].kind != ValueKind::Count) continue;
      format.decimals[i] =
          std::max(format.decimals[i], decimals_needed(as_number(value_of(columns[i], row))));
    }
  }));
  format.io_unit = io_unit(smallest_io);
  const auto title = [&](const std::vector<ColumnSpec>& shown_columns, bool peaks_left_out) {
    return title_lines({account_title(frame), window_text(frame),
                        count_of(count, "row", "rows") + " of " + period_text(frame.time_unit),
                        hourly_note(frame), peaks_part(frame, shown_columns, peaks_left_out)},
                       width);
  };
  if (count <= BLOCK_ROWS) {
    std::vector<DetailRow> shown;
    shown.reserve(count);
    records(rows_only([&](const DetailRow& row) { shown.push_back(shown_row(row)); }));
    // The peaks give way first where the full layout does not fit.
    std::vector<ColumnSpec> shown_columns = columns;
    const bool peaks_left_out = width && std::any_of(columns.begin(), columns.end(), is_peak) &&
                                !fits(columns, shown, *width);
    if (peaks_left_out) shown_columns = without_peaks(std::move(shown_columns));
    sink(title(shown_columns, peaks_left_out));
    tl::expected<TableText, std::string> rows = table_text(frame, shown_columns, shown, width);
    if (!rows) return tl::make_unexpected(rows.error());
    sink(rows->text);
    return {};
  }
  sink(title(columns, false));
  // The decimals of the MySQL I/O figures in their unit.
  if (frame.with_mysql) {
    records(rows_only([&](const DetailRow& row) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!is_mysql_io(columns[i])) continue;
        format.decimals[i] = std::max(
            format.decimals[i],
            decimals_needed(in_io_unit(as_number(value_of(columns[i], row)), format.io_unit)));
      }
    }));
  }
  return print_blocks(
      records,
      [&](const std::vector<DetailRow>& rows) { return full_layout(columns, rows, &format); },
      sink);
}

// The columns a comparison's table sets side by side: the one that shows the ordering value
// first, then each shown resource's average (and the MySQL values); the limits, peaks and other
// counts are CSV's.
std::vector<ColumnSpec> compared_columns(const ReportFrame& report,
                                         const std::vector<ColumnSpec>& list) {
  std::vector<ColumnSpec> usage;
  std::optional<ColumnSpec> ordering;
  const kapstats_db::OrderColumn& order = report.order.column;
  for (const ColumnSpec& column : list) {
    if (column.source == Source::Order) {
      if (!column.hidden) ordering = column;
      continue;
    }
    if (!column.part) continue;
    const bool ordered =
        !report.order.mysql && !order.any_faults && column.cell < report.columns.size() &&
        report.columns[column.cell].resource == order.resource && !is_mysql(column.source) &&
        ((order.measure == kapstats_db::OrderMeasure::Average && column.part == PairPart::Usage) ||
         (order.measure == kapstats_db::OrderMeasure::Peak && column.part == PairPart::Peak) ||
         (order.measure == kapstats_db::OrderMeasure::Faults && column.part == PairPart::Faults));
    if (ordered || (report.order.mysql && column.source == Source::MysqlCpu)) {
      if (!ordering) ordering = column;
      continue;
    }
    if (column.part == PairPart::Usage) usage.push_back(column);
  }
  if (ordering) usage.insert(usage.begin(), *ordering);
  return usage;
}

// The change cells of `column` between the records and their earlier values: "+2.80% (+3%)",
// "new" or "gone" for an account in one window only, "-" where a window has no value.
template <typename Record>
std::vector<std::string> change_cells(const ColumnSpec& column,
                                      const std::vector<Record>& records) {
  std::vector<std::string> cells;
  for (const Record& record : records) {
    if (record.presence != Presence::Both) {
      cells.emplace_back(presence_word(record.presence));
      continue;
    }
    const std::optional<Change> change =
        change_of(value_of(column, record), value_of(column, earlier_record(record)));
    if (!change) {
      cells.emplace_back(MISSING);
      continue;
    }
    const std::string relative = relative_text(*change);
    cells.push_back(change_text(column, *change) + (relative.empty() ? "" : " (" + relative + ")"));
  }
  return cells;
}

// The heading of a column's earlier value and of its change: "CPU-WAS", "CPU-CHANGE".
std::string was_heading(const ColumnSpec& column) { return column.heading + "-WAS"; }
std::string change_heading(const ColumnSpec& column) { return column.heading + "-CHANGE"; }

// A comparison's columns for `records`: the header columns, and each compared column's group of
// cells (its value now, its earlier value and, in a summary, the change), kept apart so that a
// group gives way whole; each count or MySQL I/O column with the decimals and unit of `format`
// when given.
struct ComparedLayout {
  std::vector<TableColumn> heads;
  std::vector<std::vector<TableColumn>> groups;
};

// The figures of a comparison's compared columns as a table shows them: one number of decimals
// per column for its value and its earlier value alike, and one unit of the MySQL I/O figures.
struct ComparedFormat {
  std::vector<int> decimals;  // parallel to compared_columns
  std::size_t io_unit = 0;
};

// Notes the MySQL I/O figures of `records` and of their earlier values in `smallest`.
template <typename Record>
void note_compared_io(const std::vector<Record>& records, std::optional<double>& smallest) {
  for (const Record& record : records) {
    note_io_figures(record, smallest);
    if (record.before) note_io_figures(earlier_record(record), smallest);
  }
}

// Widens `format`'s decimals to what the values of `records` and their earlier values need in
// its I/O unit.
template <typename Record>
void widen_compared_decimals(const std::vector<ColumnSpec>& compared,
                             const std::vector<Record>& records, ComparedFormat& format) {
  format.decimals.resize(compared.size(), 0);
  for (const Record& record : records) {
    const Record earlier = earlier_record(record);
    for (std::size_t k = 0; k < compared.size(); ++k) {
      const ColumnSpec& column = compared[k];
      if (column.kind != ValueKind::Count && !is_mysql_io(column)) continue;
      for (const Record* shown : {&record, &earlier}) {
        if (shown == &earlier && !record.before) continue;
        double value = as_number(value_of(column, *shown));
        if (is_mysql_io(column)) value = in_io_unit(value, format.io_unit);
        format.decimals[k] = std::max(format.decimals[k], decimals_needed(value));
      }
    }
  }
}

// The layout of a comparison's list for `records`, its figures as `format` says, or where it is
// not given, as these records' own values need.
template <typename Record>
ComparedLayout compared_layout(const ReportFrame& report, const std::vector<ColumnSpec>& list,
                               const std::vector<Record>& records,
                               const ComparedFormat* format = nullptr) {
  std::vector<ColumnSpec> heads;
  for (const ColumnSpec& column : list) {
    if (!column.part && column.source != Source::Order) heads.push_back(column);
  }
  const std::vector<ColumnSpec> compared = compared_columns(report, list);
  ComparedFormat own;
  if (format == nullptr) {
    std::optional<double> smallest;
    note_compared_io(records, smallest);
    own.io_unit = io_unit(smallest);
    widen_compared_decimals(compared, records, own);
    format = &own;
  }
  std::vector<Record> earlier;
  earlier.reserve(records.size());
  for (const Record& record : records) earlier.push_back(earlier_record(record));
  ComparedLayout layout;
  layout.heads = full_layout(heads, records);
  for (std::size_t k = 0; k < compared.size(); ++k) {
    const ColumnSpec& column = compared[k];
    const BlockFormat figures{{format->decimals[k]}, format->io_unit};
    std::vector<TableColumn> group;
    TableColumn now = full_layout(std::vector<ColumnSpec>{column}, records, &figures).front();
    TableColumn was = full_layout(std::vector<ColumnSpec>{column}, earlier, &figures).front();
    was.heading = was_heading(column);
    // An earlier record of an account without one shows nothing, not its current values.
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!records[i].before) was.cells[i] = MISSING;
    }
    group.push_back(std::move(now));
    group.push_back(std::move(was));
    if constexpr (requires { records.front().presence; }) {
      group.push_back(
          TableColumn{change_heading(column), false, false, 0, change_cells(column, records)});
    }
    layout.groups.push_back(std::move(group));
  }
  return layout;
}

// A comparison's list. Where `width` is too narrow, the domain and the reseller give way, then
// the compared columns from the last (never the first, the ordering value's); the names of those
// left out.
template <typename Record>
tl::expected<TableText, std::string> compared_list(const ReportFrame& report,
                                                   const std::vector<ColumnSpec>& list,
                                                   const std::vector<Record>& records,
                                                   std::optional<std::size_t> width) {
  const std::vector<ColumnSpec> compared = compared_columns(report, list);
  ComparedLayout parts = compared_layout(report, list, records);
  const std::vector<TableColumn>& layout = parts.heads;
  const std::vector<std::vector<TableColumn>>& groups = parts.groups;
  const auto joined = [&](std::size_t kept) {
    std::vector<TableColumn> all = layout;
    for (std::size_t g = 0; g < kept; ++g) {
      all.insert(all.end(), groups[g].begin(), groups[g].end());
    }
    return all;
  };
  std::vector<std::string> left_out;
  std::vector<TableColumn> shown;
  if (!width) {
    // Nothing to fit: the columns themselves, not a copy.
    shown = std::move(parts.heads);
    for (std::vector<TableColumn>& group : parts.groups) {
      std::move(group.begin(), group.end(), std::back_inserter(shown));
    }
  } else {
    shown = joined(groups.size());
  }
  if (width && !cut_to_fit(shown, *width)) {
    shown = joined(groups.size());
    left_out = leave_out_to_fit(shown, *width);
    for (std::size_t kept = groups.size(); kept > 1 && !cut_to_fit(shown, *width); --kept) {
      left_out.push_back(compared[kept - 1].heading);
      std::vector<TableColumn> fewer = joined(kept - 1);
      std::vector<TableColumn> heads_kept;
      for (TableColumn& column : fewer) {
        if (std::find(left_out.begin(), left_out.end(), column.heading) == left_out.end()) {
          heads_kept.push_back(std::move(column));
        }
      }
      shown = std::move(heads_kept);
    }
  }
  tl::expected<std::string, std::string> text = printed(shown, records.size(), width);
  if (!text) return tl::make_unexpected(text.error());
  return TableText{std::move(*text), std::move(left_out), ""};
}

// "against 2024-04-17 12:00 +00:00 to 2024-04-24 12:00 +00:00 (7d before)": the earlier
// window, a title's part after the current one's.
std::string earlier_window(const ReportFrame& report) {
  return "against " + short_local_time(report.compare->from) + " to " +
         short_local_time(report.compare->to) + " (" + period_text(report.compare->shift) +
         " before)";
}

// Where the earlier window starts before the history's first row: "no rows before
// <time> in the earlier window"; "" otherwise.
std::string history_part(const ReportFrame& report) {
  if (!report.compare->history_first) return "";
  return "the earlier window has no rows before " +
         short_local_time(*report.compare->history_first);
}

// A comparison's detail of more than BLOCK_ROWS rows: in blocks, every column as wide as its
// widest cell in any block and nothing left out (as a long detail table, it is not fitted to a
// terminal); the rows are never held all at once.
tl::expected<void, std::string> compared_blocks(const ReportFrame& frame,
                                                const RecordStream& records, std::size_t count,
                                                const TextSink& sink) {
  const std::vector<ColumnSpec> list = detail_columns(frame);
  // One unit and one number of decimals per column over every block.
  const std::vector<ColumnSpec> compared = compared_columns(frame, list);
  ComparedFormat format;
  std::optional<double> smallest;
  each_block(records,
             [&](const std::vector<DetailRow>& rows) { note_compared_io(rows, smallest); });
  format.io_unit = io_unit(smallest);
  each_block(records, [&](const std::vector<DetailRow>& rows) {
    widen_compared_decimals(compared, rows, format);
  });
  sink(title_lines(
      {account_title(frame), window_text(frame), earlier_window(frame),
       count_of(count, "row", "rows") + " of " + period_text(frame.time_unit),
       "-WAS: the row as far into the earlier window", hourly_note(frame), history_part(frame)},
      std::nullopt));
  return print_blocks(
      records,
      [&](const std::vector<DetailRow>& rows) {
        ComparedLayout parts = compared_layout(frame, list, rows, &format);
        std::vector<TableColumn> all = std::move(parts.heads);
        for (std::vector<TableColumn>& group : parts.groups) {
          std::move(group.begin(), group.end(), std::back_inserter(all));
        }
        return all;
      },
      sink);
}

tl::expected<void, std::string> compared_table(const ReportFrame& frame,
                                               const RecordStream& records,
                                               std::optional<std::size_t> width,
                                               const TextSink& sink) {
  if (frame.detail) {
    std::size_t count = 0;
    records(rows_only([&count](const DetailRow&) { ++count; }));
    if (count > BLOCK_ROWS) return compared_blocks(frame, records, count, sink);
  }
  // The records are held (a table is as wide as its widest cell), each list at its size.
  std::size_t account_count = 0;
  RecordVisitor counting;
  counting.account = [&account_count](const AccountRecord&) { ++account_count; };
  if (!frame.detail) records(counting);
  std::vector<AccountRecord> users;
  users.reserve(account_count);
  std::vector<ResellerRecord> resellers;
  std::vector<DetailRow> rows;
  RecordVisitor visitor;
  visitor.account = [&users](const AccountRecord& record) { users.push_back(record); };
  visitor.reseller = [&resellers](const ResellerRecord& record) { resellers.push_back(record); };
  visitor.row = [&rows](const DetailRow& row) { rows.push_back(shown_row(row)); };
  records(visitor);
  if (frame.detail) {
    tl::expected<TableText, std::string> table =
        compared_list(frame, detail_columns(frame), rows, width);
    if (!table) return tl::make_unexpected(table.error());
    const std::vector<std::string> left_out = left_out_parts(table->left_out, width);
    sink(title_lines({account_title(frame), window_text(frame), earlier_window(frame),
                      count_of(rows.size(), "row", "rows") + " of " + period_text(frame.time_unit),
                      "-WAS: the row as far into the earlier window", hourly_note(frame),
                      history_part(frame), left_out[0], left_out[1]},
                     width));
    sink(table->text);
    return {};
  }
  tl::expected<TableText, std::string> accounts =
      compared_list(frame, account_columns(frame), users, width);
  if (!accounts) return tl::make_unexpected(accounts.error());
  std::optional<TableText> reseller_rows;
  if (!resellers.empty()) {
    tl::expected<TableText, std::string> table =
        compared_list(frame, reseller_columns(frame), resellers, width);
    if (!table) return tl::make_unexpected(table.error());
    reseller_rows = std::move(*table);
  }
  std::vector<std::string> left_out = accounts->left_out;
  for (const std::string& name :
       reseller_rows ? reseller_rows->left_out : std::vector<std::string>{}) {
    if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) {
      left_out.push_back(name);
    }
  }
  const ColumnSpec order = order_column(frame);
  const std::vector<std::string> left_out_titles = left_out_parts(left_out, width);
  sink(
      title_lines({"Accounts", window_text(frame), earlier_window(frame),
                   count_of(users.size(), "account", "accounts"),
                   "by the change of " + order.heading + ", largest rise first", hourly_note(frame),
                   history_part(frame), left_out_titles[0], left_out_titles[1]},
                  width));
  sink(accounts->text);
  if (!reseller_rows) return {};
  sink("\nResellers, " + count_of(resellers.size(), "reseller", "resellers") + "\n");
  sink(reseller_rows->text);
  return {};
}

}  // namespace

tl::expected<void, std::string> write_table(const ReportFrame& frame, const RecordStream& records,
                                            std::optional<std::size_t> width,
                                            const TextSink& sink) {
  if (frame.compare) return compared_table(frame, records, width, sink);
  if (frame.detail) return detail_table(frame, records, width, sink);
  // A summary's records are held: a table is as wide as its widest cell.
  std::vector<AccountRecord> users;
  std::vector<ResellerRecord> resellers;
  RecordVisitor visitor;
  visitor.account = [&users](const AccountRecord& record) { users.push_back(record); };
  visitor.reseller = [&resellers](const ResellerRecord& record) { resellers.push_back(record); };
  records(visitor);
  tl::expected<std::string, std::string> text = summary_table(frame, users, resellers, width);
  if (!text) return tl::make_unexpected(text.error());
  sink(*text);
  return {};
}

}  // namespace kapstats_people
