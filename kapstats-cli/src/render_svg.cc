/*
 * Draws a report as one SVG document. A detail report gets a panel per series, with usage and
 * limit over time and dots where faults occurred; a summary gets one horizontal bar per account,
 * measured by the value the report is ordered by. A RecordPath says where a value sits in a
 * record, so KAP and MySQL values share the drawing code. The panels share one time range in
 * Scale, while its top and position change from panel to panel. The height is computed before the
 * writer is created, because the writer takes it at construction.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "kapstats_cli/render.h"
#include "kapstats_cli/time_text.h"
#include "kapstats_core/text.h"
#include "report_fields.h"
#include "svg_writer.h"

namespace kapstats_cli {
namespace {

constexpr double WIDTH = 960;
constexpr double LEFT = 84;  // room for the value labels of the y axis
constexpr double RIGHT = 24;
constexpr double TOP = 64;  // title and legend
constexpr double PANEL_HEIGHT = 150;
constexpr double PANEL_GAP = 60;  // the x axis labels and the next panel's title
// The plot is what the margins leave: 960 - 84 - 24 = 852 units.
constexpr double PLOT_WIDTH = WIDTH - LEFT - RIGHT;
constexpr const char* USAGE_COLOUR = "#1f77b4";
constexpr const char* LIMIT_COLOUR = "#d62728";
constexpr const char* GRID_COLOUR = "#dddddd";

// One panel of the detail chart: a value over time, its limit and, for KAP columns, its faults.
struct Series {
  std::string id;  // the panel's class suffix: the column, "mysql-cpu", "mysql-io"
  std::string title;
  FieldUnit unit = FieldUnit::Count;
  RecordPath usage;
  RecordPath limit;
  // Empty for the MySQL panels, which then get no fault dots.
  std::optional<RecordPath> faults;
};

// A value the record lacks is drawn as 0, so the usage line has a point for every row.
double value_at(const JsonObject& record, const RecordPath& path) {
  const JsonValue* value = record_value(record, path.group, path.column, path.member);
  return value == nullptr ? 0 : number_of(*value);
}

std::string unit_words(FieldUnit unit) {
  if (unit == FieldUnit::Percent) return " (% of one core)";
  if (unit == FieldUnit::Bytes) return " (bytes)";
  return "";
}

// The order here is the order of the panels down the page: the report's columns first, then the
// two MySQL panels.
std::vector<Series> detail_series(const Report& report) {
  std::vector<Series> series;
  for (const std::string& column : report.columns) {
    const FieldUnit unit = column_unit(column);
    series.push_back(Series{column, column_heading(column) + unit_words(unit), unit,
                            RecordPath{"usage", column, "kap"}, RecordPath{"limits", column, "kap"},
                            RecordPath{"faults", column, "kap"}});
  }
  if (report.with_mysql) {
    // The unit must agree with path_unit, which labels the same value in the summary chart.
    series.push_back(Series{"mysql-cpu", "MySQL CPU", FieldUnit::Count,
                            RecordPath{"usage", "cpu", "mysql"},
                            RecordPath{"limits", "cpu", "mysql"}, std::nullopt});
    series.push_back(Series{"mysql-io", "MySQL I/O (bytes)", FieldUnit::Bytes,
                            RecordPath{"usage", "io", "mysql"}, RecordPath{"limits", "io", "mysql"},
                            std::nullopt});
  }
  return series;
}

// Maps times to x and values to y within one panel.
struct Scale {
  double start = 0;
  double end = 1;
  double top = 1;  // the largest value shown
  double panel_top = 0;

  // Needs end to be greater than start; detail_chart widens an empty range before it draws.
  double x(double time) const { return LEFT + (time - start) / (end - start) * PLOT_WIDTH; }
  // SVG's y grows downwards, so the value is subtracted from the bottom edge. With panel_top 88
  // and top 100, 0 lands at 238, 25 at 200.5 and 100 at 88.
  double y(double value) const { return panel_top + PANEL_HEIGHT - value / top * PANEL_HEIGHT; }
};

std::string point(double x, double y) { return svg_number(x) + "," + svg_number(y); }

// The samples repeat the colours, the dash pattern and the dot radius used in panel, so a change
// there has to be made here too.
void legend(SvgWriter& svg) {
  svg.open("g", {{"class", "legend"}, {"transform", "translate(" + svg_number(LEFT) + ",40)"}});
  svg.element("line", {{"x1", "0"},
                       {"y1", "0"},
                       {"x2", "24"},
                       {"y2", "0"},
                       {"stroke", USAGE_COLOUR},
                       {"stroke-width", "2"}});
  svg.element("text", {{"x", "30"}, {"y", "4"}}, "usage (bucket average)");
  svg.element("line", {{"x1", "180"},
                       {"y1", "0"},
                       {"x2", "204"},
                       {"y2", "0"},
                       {"stroke", LIMIT_COLOUR},
                       {"stroke-dasharray", "5 3"}});
  svg.element("text", {{"x", "210"}, {"y", "4"}}, "limit");
  svg.element("circle", {{"cx", "264"}, {"cy", "0"}, {"r", "3.5"}, {"fill", LIMIT_COLOUR}});
  svg.element("text", {{"x", "272"}, {"y", "4"}}, "bucket with faults");
  svg.close();
}

void axes(SvgWriter& svg, const Scale& scale, FieldUnit unit) {
  // Three grid lines: at 0, at half of the top and at the top.
  for (int step = 0; step <= 2; ++step) {
    const double value = scale.top * step / 2;
    const std::string y = svg_number(scale.y(value));
    svg.element("line", {{"x1", svg_number(LEFT)},
                         {"y1", y},
                         {"x2", svg_number(LEFT + PLOT_WIDTH)},
                         {"y2", y},
                         {"stroke", GRID_COLOUR}});
    svg.element("text",
                {{"x", svg_number(LEFT - 6)},
                 {"y", svg_number(scale.y(value) + 4)},
                 {"text-anchor", "end"}},
                unit_text(unit, value));
  }
  for (int step = 0; step <= 4; ++step) {
    const double time = scale.start + (scale.end - scale.start) * step / 4;
    // The outer labels are anchored inwards so that they do not run past the ends of the plot.
    const char* anchor = step == 0 ? "start" : step == 4 ? "end" : "middle";
    svg.element("text",
                {{"x", svg_number(scale.x(time))},
                 {"y", svg_number(scale.panel_top + PANEL_HEIGHT + 16)},
                 {"text-anchor", anchor}},
                tick_local_time(static_cast<std::int64_t>(time)));
  }
}

// The detail rows in time order: buckets that only the reguard history has come after the others
// in the report, but a line must not go back in time.
std::vector<const JsonObject*> rows_in_time_order(const Report& report) {
  // The pointers refer into report.rows, so the result is valid only while the report lives and
  // its rows stay put.
  std::vector<const JsonObject*> rows;
  for (const JsonObject& row : report.rows) rows.push_back(&row);
  // Rows with the same start keep the report's order. Every row must have "from", since the found
  // value is dereferenced directly.
  std::stable_sort(rows.begin(), rows.end(), [](const JsonObject* a, const JsonObject* b) {
    return integer_of(*a->find("from")) < integer_of(*b->find("from"));
  });
  return rows;
}

// The scale is a copy, so the top set here for one panel does not carry over to the next.
void panel(SvgWriter& svg, const std::vector<const JsonObject*>& rows, const Series& series,
           Scale scale) {
  double largest = 0;
  for (const JsonObject* row : rows) {
    // The limit counts as well as the usage, so that whichever is higher still fits in the panel.
    largest = std::max({largest, value_at(*row, series.usage), value_at(*row, series.limit)});
  }
  // A tenth of headroom is kept above the largest value: 200 gives a top of about 220. When
  // nothing is above 0 the top is 1, because Scale::y divides by it.
  scale.top = largest > 0 && std::isfinite(largest) ? largest * 1.1 : 1;
  svg.open("g", {{"class", "panel"}, {"data-column", series.id}});
  svg.element(
      "text",
      {{"x", svg_number(LEFT)}, {"y", svg_number(scale.panel_top - 8)}, {"font-weight", "bold"}},
      series.title);
  axes(svg, scale, series.unit);
  std::string usage;
  std::string limit;
  for (const JsonObject* row : rows) {
    const double from = static_cast<double>(integer_of(*row->find("from")));
    const double to = static_cast<double>(integer_of(*row->find("to")));
    const double limit_y = scale.y(value_at(*row, series.limit));
    // An average belongs to the whole bucket, so usage is placed at its middle, while the limit
    // runs from edge to edge as a step. A bucket from 0 to 60 gives a usage point at 30 and limit
    // points at 0 and 60.
    usage += (usage.empty() ? "" : " ") +
             point(scale.x((from + to) / 2), scale.y(value_at(*row, series.usage)));
    limit += (limit.empty() ? "" : " ") + point(scale.x(from), limit_y) + " " +
             point(scale.x(to), limit_y);
  }
  svg.element("polyline", {{"class", "limit"},
                           {"points", limit},
                           {"fill", "none"},
                           {"stroke", LIMIT_COLOUR},
                           {"stroke-dasharray", "5 3"}});
  svg.element("polyline", {{"class", "usage"},
                           {"points", usage},
                           {"fill", "none"},
                           {"stroke", USAGE_COLOUR},
                           {"stroke-width", "1.5"}});
  if (series.faults) {
    for (const JsonObject* row : rows) {
      const double faults = value_at(*row, *series.faults);
      if (faults <= 0) continue;
      const std::int64_t from = integer_of(*row->find("from"));
      const double mid = (static_cast<double>(from) + integer_of(*row->find("to"))) / 2;
      // The circle is left open to hold a title element, which browsers show as a tooltip; the
      // close below belongs to it.
      svg.open("circle", {{"class", "fault"},
                          {"cx", svg_number(scale.x(mid))},
                          {"cy", svg_number(scale.y(value_at(*row, series.usage)))},
                          {"r", "3.5"},
                          {"fill", LIMIT_COLOUR}});
      svg.element("title", {},
                  short_local_time(from) + ": " + unit_text(FieldUnit::Count, faults) + " faults");
      svg.close();
    }
  }
  svg.close();
}

std::string detail_chart(const Report& report) {
  const std::vector<Series> all = detail_series(report);
  Scale scale;
  scale.start = static_cast<double>(report.window.from);
  scale.end = static_cast<double>(report.window.to);
  const std::vector<const JsonObject*> rows = rows_in_time_order(report);
  // Buckets can reach beyond the requested window, so the range is widened to the first row's
  // start and the last row's end. This relies on the rows being in time order.
  if (!rows.empty()) {
    scale.start =
        std::min(scale.start, static_cast<double>(integer_of(*rows.front()->find("from"))));
    scale.end = std::max(scale.end, static_cast<double>(integer_of(*rows.back()->find("to"))));
  }
  // Scale::x divides by the length of the range, which must not be zero.
  if (scale.end <= scale.start) scale.end = scale.start + 1;
  // At least one panel's height is kept for the message shown when there are no columns. Two
  // panels give 64 + 2 * 210 = 484.
  const double height =
      TOP + static_cast<double>(std::max<std::size_t>(all.size(), 1)) * (PANEL_HEIGHT + PANEL_GAP);
  const std::string title =
      "KAP " + std::to_string(report.id.value_or(0)) + ", " + short_local_time(report.window.from) +
      " to " + short_local_time(report.window.to) + ", buckets of " + period_text(report.time_unit);
  SvgWriter svg(WIDTH, height, title);
  svg.element("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
  svg.element("text",
              {{"x", svg_number(LEFT)}, {"y", "22"}, {"font-size", "14"}, {"font-weight", "bold"}},
              title);
  legend(svg);
  if (all.empty()) {
    svg.element("text", {{"x", svg_number(LEFT)}, {"y", svg_number(TOP + 40)}}, "No columns shown");
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The extra 24 units hold the panel's title, drawn 8 above the plot. The first panel starts at
    // 88 and the second at 298.
    scale.panel_top = TOP + 24 + static_cast<double>(i) * (PANEL_HEIGHT + PANEL_GAP);
    panel(svg, rows, all[i], scale);
  }
  return svg.finish();
}

constexpr double BAR_HEIGHT = 16;
constexpr double BAR_GAP = 6;
constexpr double LABEL_WIDTH = 250;
constexpr double VALUE_ROOM = 110;  // the value written after the longest bar
constexpr std::size_t LABEL_CHARS = 38;

// The first `count` characters of `text`, with "…" when cut.
std::string shortened(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  std::size_t n = 0;
  while (end < text.size() && n < count) {
    // Advances by whole UTF-8 characters, because a cut at a byte count could split one and leave
    // invalid text.
    end += kapstats_core::utf8_char_length(std::string_view(text).substr(end));
    ++n;
  }
  // The ellipsis comes on top of the count, so a label cut at 38 characters has 39.
  return end < text.size() ? text.substr(0, end) + "\u2026" : text;
}

// The unit of a record value: fault counts are counts, reguard I/O is bytes and reguard CPU a
// plain number; KAP values have their column's unit.
FieldUnit path_unit(const RecordPath& path) {
  if (path.group == "faults") return FieldUnit::Count;
  if (path.member == "mysql") return path.column == "io" ? FieldUnit::Bytes : FieldUnit::Count;
  return column_unit(path.column);
}

std::string order_title(const RecordPath& path) {
  const char* what = path.group == "faults"   ? " faults"
                     : path.group == "limits" ? " limit"
                                              : " usage";
  // Returns before the unit words are added: column_unit describes the KAP column, not the MySQL
  // value of the same name.
  if (path.member == "mysql") return "MySQL " + column_heading(path.column) + what;
  return column_heading(path.column) + what + unit_words(column_unit(path.column));
}

std::string summary_chart(const Report& report) {
  // Without an order there is no value to measure bars by, so the count is 0 and the early return
  // below is taken. That return is what allows report.order to be dereferenced after it.
  const std::size_t count = report.order ? report.users.size() : 0;
  // One row's height is kept even with no accounts, for the message. Ten accounts give 64 + 24 +
  // 10 * 22 = 308.
  const double height =
      TOP + 24 + static_cast<double>(std::max<std::size_t>(count, 1)) * (BAR_HEIGHT + BAR_GAP);
  std::string title = "Accounts";
  if (report.order) title += " by " + order_title(*report.order);
  title +=
      ", " + short_local_time(report.window.from) + " to " + short_local_time(report.window.to);
  SvgWriter svg(WIDTH, height, title);
  svg.element("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
  svg.element("text", {{"x", "12"}, {"y", "22"}, {"font-size", "14"}, {"font-weight", "bold"}},
              title);
  if (count == 0) {
    svg.element("text", {{"x", "12"}, {"y", svg_number(TOP + 12)}}, "No accounts");
    return svg.finish();
  }
  const RecordPath& path = *report.order;
  const FieldUnit unit = path_unit(path);
  double largest = 0;
  for (const JsonObject& record : report.users) largest = std::max(largest, value_at(record, path));
  // The longest bar gets 960 - 250 - 110 = 600 units: with a largest value of 300 the scale is 2,
  // and a value of 50 is 100 wide. When nothing is above 0 the scale is 0, which avoids dividing
  // by zero.
  const double scale =
      largest > 0 && std::isfinite(largest) ? (WIDTH - LABEL_WIDTH - VALUE_ROOM) / largest : 0;
  svg.open("g",
           {{"class", "bars"}, {"data-value", path.group + "." + path.column + "." + path.member}});
  // Bars follow the order of report.users as it stands; nothing is sorted here.
  for (std::size_t i = 0; i < report.users.size(); ++i) {
    const JsonObject& record = report.users[i];
    const double value = value_at(record, path);
    const double y = TOP + static_cast<double>(i) * (BAR_HEIGHT + BAR_GAP);
    const JsonValue* name = record.find("username");
    // Records in the reseller form carry "name" instead of "username".
    if (name == nullptr) name = record.find("name");
    // The id is appended after the cut, so it stays whole however long the name is.
    const std::string label = shortened(name ? plain_text(*name) : "N/A", LABEL_CHARS) + " (" +
                              plain_text(*record.find("id")) + ")";
    svg.element(
        "text",
        {{"x", svg_number(LABEL_WIDTH - 8)}, {"y", svg_number(y + 12)}, {"text-anchor", "end"}},
        label);
    // SVG does not allow a negative width, so a value below 0 gets an empty bar while its text
    // still shows the number.
    const double width = std::max(0.0, value * scale);
    svg.open("rect", {{"class", "bar"},
                      {"x", svg_number(LABEL_WIDTH)},
                      {"y", svg_number(y)},
                      {"width", svg_number(width)},
                      {"height", svg_number(BAR_HEIGHT)},
                      {"fill", USAGE_COLOUR}});
    svg.element("title", {}, label + ": " + unit_text(unit, value));
    svg.close();
    // Written just past the end of the bar, in the space VALUE_ROOM keeps free beside the longest
    // one.
    svg.element("text", {{"x", svg_number(LABEL_WIDTH + width + 6)}, {"y", svg_number(y + 12)}},
                unit_text(unit, value));
  }
  svg.close();
  return svg.finish();
}

}  // namespace

std::string render_svg(const Report& report) {
  return report.detail ? detail_chart(report) : summary_chart(report);
}

}  // namespace kapstats_cli
