#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "kapstats_core/text.h"
#include "kapstats_people/columns.h"
#include "kapstats_people/render.h"
#include "kapstats_people/time_text.h"
#include "svg_writer.h"

namespace kapstats_people {
namespace {

constexpr double WIDTH = 960;
constexpr double LEFT = 84;  // room for the value labels of the y axis
constexpr double RIGHT = 24;
constexpr double TOP = 64;  // title and legend
constexpr double PANEL_HEIGHT = 150;
constexpr double PANEL_GAP = 60;  // the x axis labels and the next panel's title
constexpr double PLOT_WIDTH = WIDTH - LEFT - RIGHT;
constexpr const char* USAGE_COLOUR = "#1f77b4";
constexpr const char* LIMIT_COLOUR = "#d62728";
constexpr const char* GRID_COLOUR = "#dddddd";

// One panel of the detail chart: a value over time, its limit and, for KAP columns, its faults.
struct Series {
  std::string id;  // the panel's class suffix: the column, "mysql-cpu", "mysql-io"
  std::string title;
  ColumnSpec usage;
  ColumnSpec limit;
  std::optional<ColumnSpec> faults;
};

double value_at(const DetailRow& row, const ColumnSpec& column) {
  return as_number(value_of(column, row));
}

// "CPU (% of one core)": a heading with its unit, when it has one.
std::string titled(const std::string& heading, const ColumnSpec& column) {
  return column.unit.empty() ? heading : heading + " (" + column.unit + ")";
}

std::vector<Series> detail_series(const Report& report) {
  std::vector<Series> series;
  for (std::size_t i = 0; i < report.columns.size(); ++i) {
    ResourceColumns columns = resource_columns(report, i);
    series.push_back(Series{report.columns[i].name, titled(columns.usage.heading, columns.usage),
                            std::move(columns.usage), std::move(columns.limit),
                            std::move(columns.faults)});
  }
  if (report.with_mysql) {
    const std::array<ColumnSpec, 4> mysql = mysql_columns();
    series.push_back(Series{"mysql-cpu", "MySQL CPU", mysql[0], mysql[1], std::nullopt});
    series.push_back(Series{"mysql-io", "MySQL I/O (bytes)", mysql[2], mysql[3], std::nullopt});
  }
  return series;
}

// Maps times to x and values to y within one panel.
struct Scale {
  double start = 0;
  double end = 1;
  double top = 1;  // the largest value shown
  double panel_top = 0;

  double x(double time) const { return LEFT + (time - start) / (end - start) * PLOT_WIDTH; }
  double y(double value) const { return panel_top + PANEL_HEIGHT - value / top * PANEL_HEIGHT; }
};

std::string svg_point(double x, double y) { return svg_number(x) + "," + svg_number(y); }

// The legend at `y`; with `merged`, also the band of points that stand for many buckets.
void legend(SvgWriter& svg, double y, bool merged) {
  svg.open("g", {{"class", "legend"},
                 {"transform", "translate(" + svg_number(LEFT) + "," + svg_number(y) + ")"}});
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
  svg.element("text", {{"x", "272"}, {"y", "4"}}, "bucket with faults (their count)");
  if (merged) {
    svg.element("rect", {{"x", "470"},
                         {"y", "-4"},
                         {"width", "24"},
                         {"height", "8"},
                         {"fill", USAGE_COLOUR},
                         {"fill-opacity", "0.25"}});
    svg.element("text", {{"x", "500"}, {"y", "4"}},
                "lowest to highest usage of the buckets a point stands for");
  }
  svg.close();
}

// A round step for about four intervals up to `largest`: 1, 2 or 5 times a power of ten; for
// bytes, of that times the IEC unit the values read in.
double value_step(double largest, ValueKind kind) {
  double unit = 1;
  if (kind == ValueKind::Bytes) {
    while (largest / unit >= 1024) unit *= 1024;
  }
  const double wanted = largest / unit / 4;
  const double power = std::pow(10, std::floor(std::log10(wanted)));
  for (double multiple : {1.0, 2.0, 5.0}) {
    if (multiple * power >= wanted) return multiple * power * unit;
  }
  return 10 * power * unit;
}

// The top of a panel: the first round step above every value, with room over the largest.
double round_top(double largest, double step) {
  return std::max(step, std::ceil(largest * 1.05 / step) * step);
}

// Round local times for the x axis: the shortest of these steps that leaves at most six ticks,
// each at a multiple of the step in local time (whole hours, local midnight for days).
constexpr std::int64_t TIME_STEPS[] = {60,    300,   600,   900,   1800,   3600,  7200,
                                       10800, 21600, 43200, 86400, 172800, 604800};

std::vector<std::int64_t> time_ticks(double start, double end) {
  std::int64_t step = TIME_STEPS[std::size(TIME_STEPS) - 1];
  for (std::int64_t candidate : TIME_STEPS) {
    if ((end - start) / static_cast<double>(candidate) <= 6) {
      step = candidate;
      break;
    }
  }
  const std::int64_t first = static_cast<std::int64_t>(std::ceil(start));
  const std::int64_t offset = utc_offset(first);
  std::int64_t tick = (first + offset + step - 1) / step * step - offset;
  if (tick < first) tick += step;
  std::vector<std::int64_t> ticks;
  for (; static_cast<double>(tick) <= end && ticks.size() < 16; tick += step) ticks.push_back(tick);
  return ticks;
}

void axes(SvgWriter& svg, const Scale& scale, ValueKind unit, double step) {
  for (double value = 0; value <= scale.top * (1 + 1e-9); value += step) {
    const std::string y = svg_number(scale.y(value));
    svg.element("line", {{"x1", svg_number(LEFT)},
                         {"y1", y},
                         {"x2", svg_number(LEFT + PLOT_WIDTH)},
                         {"y2", y},
                         {"stroke", GRID_COLOUR}});
    svg.element("text",
                {{"class", "tick"},
                 {"x", svg_number(LEFT - 6)},
                 {"y", svg_number(scale.y(value) + 4)},
                 {"text-anchor", "end"}},
                unit_text(unit, value));
  }
  for (std::int64_t time : time_ticks(scale.start, scale.end)) {
    const double x = scale.x(static_cast<double>(time));
    svg.element("line", {{"x1", svg_number(x)},
                         {"y1", svg_number(scale.panel_top + PANEL_HEIGHT)},
                         {"x2", svg_number(x)},
                         {"y2", svg_number(scale.panel_top + PANEL_HEIGHT + 4)},
                         {"stroke", "#888888"}});
    // A label near an edge of the plot ends, or starts, at its tick.
    const char* anchor = x > LEFT + PLOT_WIDTH - 40 ? "end" : x < LEFT + 40 ? "start" : "middle";
    svg.element("text",
                {{"class", "time-tick"},
                 {"x", svg_number(x)},
                 {"y", svg_number(scale.panel_top + PANEL_HEIGHT + 16)},
                 {"text-anchor", anchor}},
                tick_local_time(time));
  }
}

// At most this many points per series: about two per pixel of the plot's width. A longer series
// is drawn from points that each stand for the buckets of half a pixel.
constexpr std::size_t MOST_POINTS = static_cast<std::size_t>(2 * PLOT_WIDTH);

// One point of a panel: a bucket, or the buckets of half a pixel with their mean, lowest and
// highest usage, highest limit and summed faults.
struct PanelPoint {
  double from = 0;  // the span shown, Unix seconds
  double to = 0;
  double usage = 0;
  double low = 0;
  double high = 0;
  double limit = 0;
  double faults = 0;
  bool hourly = false;  // one hourly row, drawn as one value over its hour
  std::int64_t at = 0;  // the first bucket's start, for the fault marker's title
  std::size_t buckets = 1;
};

// The points of one series in time order (buckets that only the reguard history has come after
// the others in the report, but a line must not go back in time), merged to half-pixel points
// when there are more than MOST_POINTS.
std::vector<PanelPoint> panel_points(const Report& frame, const RecordSource& records,
                                     const Series& series, const Scale& scale) {
  std::vector<PanelPoint> points;
  records(RecordSink{{}, {}, [&](const DetailRow& row) {
                       const auto [span_from, span_to] = shown_span(frame, row);
                       const double usage = value_at(row, series.usage);
                       points.push_back(
                           PanelPoint{static_cast<double>(span_from), static_cast<double>(span_to),
                                      usage, usage, usage, value_at(row, series.limit),
                                      series.faults ? value_at(row, *series.faults) : 0, row.hourly,
                                      row.from, 1});
                     }});
  std::stable_sort(points.begin(), points.end(),
                   [](const PanelPoint& a, const PanelPoint& b) { return a.at < b.at; });
  if (points.size() <= MOST_POINTS) return points;
  const double slot = (scale.end - scale.start) / static_cast<double>(MOST_POINTS);
  const auto slot_of = [&](const PanelPoint& point) {
    return static_cast<std::int64_t>(
        std::floor(((point.from + point.to) / 2 - scale.start) / slot));
  };
  std::vector<PanelPoint> merged;
  std::int64_t current = 0;
  for (const PanelPoint& point : points) {
    const std::int64_t at = slot_of(point);
    if (merged.empty() || at != current) {
      merged.push_back(point);
      current = at;
      continue;
    }
    PanelPoint& into = merged.back();
    into.usage += (point.usage - into.usage) / static_cast<double>(into.buckets + 1);
    into.low = std::min(into.low, point.low);
    into.high = std::max(into.high, point.high);
    into.limit = std::max(into.limit, point.limit);
    into.faults += point.faults;
    into.from = std::min(into.from, point.from);
    into.to = std::max(into.to, point.to);
    into.hourly = false;
    ++into.buckets;
  }
  return merged;
}

void panel(SvgWriter& svg, const std::vector<PanelPoint>& points, const Series& series,
           Scale scale) {
  double largest = 0;
  for (const PanelPoint& point : points) largest = std::max({largest, point.high, point.limit});
  if (!(largest > 0) || !std::isfinite(largest)) largest = 1;
  const double step = value_step(largest, series.usage.kind);
  scale.top = round_top(largest, step);
  svg.open("g", {{"class", "panel"}, {"data-column", series.id}});
  svg.element(
      "text",
      {{"x", svg_number(LEFT)}, {"y", svg_number(scale.panel_top - 8)}, {"font-weight", "bold"}},
      series.title);
  axes(svg, scale, series.usage.kind, step);
  std::string usage;
  std::string limit;
  std::string highs;
  std::string lows;
  bool merged = false;
  for (const PanelPoint& point : points) {
    const double limit_y = scale.y(point.limit);
    const double usage_y = scale.y(point.usage);
    // An hourly row is drawn as what it is: one value over its hour.
    const std::string drawn =
        point.hourly
            ? svg_point(scale.x(point.from), usage_y) + " " + svg_point(scale.x(point.to), usage_y)
            : svg_point(scale.x((point.from + point.to) / 2), usage_y);
    usage += (usage.empty() ? "" : " ") + drawn;
    limit += (limit.empty() ? "" : " ") + svg_point(scale.x(point.from), limit_y) + " " +
             svg_point(scale.x(point.to), limit_y);
    const double mid = scale.x((point.from + point.to) / 2);
    highs += (highs.empty() ? "" : " ") + svg_point(mid, scale.y(point.high));
    lows = svg_point(mid, scale.y(point.low)) + (lows.empty() ? "" : " ") + lows;
    merged = merged || point.buckets > 1;
  }
  // Points that stand for many buckets show their lowest and highest usage as a band, so that a
  // peak the mean hides stays visible.
  if (merged) {
    svg.open("polygon", {{"class", "usage-range"},
                         {"points", highs + " " + lows},
                         {"fill", USAGE_COLOUR},
                         {"fill-opacity", "0.25"},
                         // The outline keeps a band one point wide (a short peak) visible.
                         {"stroke", USAGE_COLOUR},
                         {"stroke-opacity", "0.5"},
                         {"stroke-width", "1"},
                         {"stroke-linejoin", "round"}});
    svg.element("title", {}, "lowest to highest usage of the buckets each point stands for");
    svg.close();
  }
  svg.element("polyline", {{"class", "limit"},
                           {"points", limit},
                           {"fill", "none"},
                           {"stroke", LIMIT_COLOUR},
                           {"stroke-dasharray", "5 3"}});
  if (!points.empty()) {
    const double last_limit = points.back().limit;
    svg.element("text",
                {{"class", "limit-label"},
                 {"x", svg_number(LEFT + PLOT_WIDTH)},
                 {"y", svg_number(scale.y(last_limit) - 4)},
                 {"text-anchor", "end"},
                 {"fill", LIMIT_COLOUR}},
                "limit " + unit_text(series.limit.kind, last_limit));
  }
  svg.element("polyline", {{"class", "usage"},
                           {"points", usage},
                           {"fill", "none"},
                           {"stroke", USAGE_COLOUR},
                           {"stroke-width", "1.5"}});
  if (series.faults) {
    for (const PanelPoint& point : points) {
      if (point.faults <= 0) continue;
      const double mid = (point.from + point.to) / 2;
      // The marker grows with the count, which is also written beside it.
      const double cx = scale.x(mid);
      const double cy = scale.y(point.usage);
      const double radius = std::min(8.0, 2.5 + 1.5 * std::log10(point.faults) * 2);
      const std::string count = unit_text(ValueKind::Count, point.faults);
      svg.open("circle", {{"class", "fault"},
                          {"data-faults", count},
                          {"cx", svg_number(cx)},
                          {"cy", svg_number(cy)},
                          {"r", svg_number(radius)},
                          {"fill", LIMIT_COLOUR}});
      svg.element("title", {},
                  (point.buckets > 1 ? "from " : "") + short_local_time(point.at) + ": " + count +
                      " faults");
      svg.close();
      svg.element("text",
                  {{"class", "fault-count"},
                   {"x", svg_number(cx)},
                   {"y", svg_number(cy - radius - 2)},
                   {"text-anchor", "middle"},
                   {"font-size", "9"},
                   {"fill", LIMIT_COLOUR}},
                  count);
    }
  }
  svg.close();
}

std::string detail_chart(const Report& report, const RecordSource& records) {
  const std::vector<Series> all = detail_series(report);
  Scale scale;
  scale.start = static_cast<double>(report.from);
  scale.end = static_cast<double>(report.to);
  // The plot is the window: the first and last buckets are drawn clipped to it.
  if (scale.end <= scale.start) scale.end = scale.start + 1;
  const double height =
      TOP + static_cast<double>(std::max<std::size_t>(all.size(), 1)) * (PANEL_HEIGHT + PANEL_GAP);
  const std::string heading = "KAP " + std::to_string(report.id.value_or(0)) + ", " +
                              short_local_time(report.from) + " to " + short_local_time(report.to) +
                              ", buckets of " + period_text(report.time_unit);
  const std::string note = hourly_note(report);
  SvgWriter svg(WIDTH, height, heading + note);
  svg.element("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
  svg.element("text",
              {{"x", svg_number(LEFT)}, {"y", "22"}, {"font-size", "14"}, {"font-weight", "bold"}},
              heading);
  // The part read from hourly rows on a line of its own: with it the title would not fit.
  if (!note.empty()) {
    svg.element("text", {{"x", svg_number(LEFT)}, {"y", "38"}}, "H" + note.substr(3));
  }
  std::size_t buckets = 0;
  records(RecordSink{{}, {}, [&buckets](const DetailRow&) { ++buckets; }});
  legend(svg, note.empty() ? 40 : 54, buckets > MOST_POINTS);
  if (all.empty()) {
    svg.element("text", {{"x", svg_number(LEFT)}, {"y", svg_number(TOP + 40)}}, "No columns shown");
  }
  // One series is held at a time, as its points only.
  for (std::size_t i = 0; i < all.size(); ++i) {
    scale.panel_top = TOP + 24 + static_cast<double>(i) * (PANEL_HEIGHT + PANEL_GAP);
    panel(svg, panel_points(report, records, all[i], scale), all[i], scale);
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
    end += kapstats_core::utf8_char_length(std::string_view(text).substr(end));
    ++n;
  }
  return end < text.size() ? text.substr(0, end) + "\u2026" : text;
}

std::string summary_chart(const Report& report) {
  const std::size_t count = report.users.size();
  const double height =
      TOP + 24 + static_cast<double>(std::max<std::size_t>(count, 1)) * (BAR_HEIGHT + BAR_GAP);
  // The bars are the value the report is ordered by, in its own unit.
  const ColumnSpec order = order_column(report);
  const std::string title = "Accounts by " + titled(order.heading, order) + ", " +
                            short_local_time(report.from) + " to " + short_local_time(report.to);
  SvgWriter svg(WIDTH, height, title);
  svg.element("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
  svg.element("text", {{"x", "12"}, {"y", "22"}, {"font-size", "14"}, {"font-weight", "bold"}},
              title);
  if (count == 0) {
    svg.element("text", {{"x", "12"}, {"y", svg_number(TOP + 12)}}, "No accounts");
    return svg.finish();
  }
  double largest = 0;
  for (const AccountRecord& record : report.users) {
    largest = std::max(largest, as_number(value_of(order, record)));
  }
  const double scale =
      largest > 0 && std::isfinite(largest) ? (WIDTH - LABEL_WIDTH - VALUE_ROOM) / largest : 0;
  svg.open("g", {{"class", "bars"}, {"data-value", order.key}});
  for (std::size_t i = 0; i < report.users.size(); ++i) {
    const AccountRecord& record = report.users[i];
    const double value = as_number(value_of(order, record));
    const double y = TOP + static_cast<double>(i) * (BAR_HEIGHT + BAR_GAP);
    const std::string label =
        shortened(record.name, LABEL_CHARS) + " (" + std::to_string(record.id) + ")";
    svg.element(
        "text",
        {{"x", svg_number(LABEL_WIDTH - 8)}, {"y", svg_number(y + 12)}, {"text-anchor", "end"}},
        label);
    const double width = std::max(0.0, value * scale);
    svg.open("rect", {{"class", "bar"},
                      {"x", svg_number(LABEL_WIDTH)},
                      {"y", svg_number(y)},
                      {"width", svg_number(width)},
                      {"height", svg_number(BAR_HEIGHT)},
                      {"fill", USAGE_COLOUR}});
    svg.element("title", {}, label + ": " + unit_text(order.kind, value));
    svg.close();
    svg.element("text", {{"x", svg_number(LABEL_WIDTH + width + 6)}, {"y", svg_number(y + 12)}},
                unit_text(order.kind, value));
  }
  svg.close();
  return svg.finish();
}

}  // namespace

std::string render_svg(const Report& report) { return render_svg(report, held_records(report)); }

std::string render_svg(const Report& frame, const RecordSource& records) {
  if (frame.detail) return detail_chart(frame, records);
  // A summary's chart has a bar per account: they are few enough to hold.
  Report report = frame;
  report.users.clear();
  records(RecordSink{
      [&report](const AccountRecord& record) { report.users.push_back(record); }, {}, {}});
  return summary_chart(report);
}

}  // namespace kapstats_people
