#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <vector>

#include "kapstats_core/text.h"
#include "kapstats_people/columns.h"
#include "kapstats_people/records.h"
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
  // A KAP value is missing where reguard has a sample and the collector none: the line breaks
  // there. The reguard history is sparser than the buckets: its line joins the samples it has.
  bool breaks = true;
};

// "CPU (% of one core)": a heading with its unit, when it has one.
std::string titled(const std::string& heading, const ColumnSpec& column) {
  return column.unit.empty() ? heading : heading + " (" + column.unit + ")";
}

std::vector<Series> detail_series(const ReportFrame& report) {
  std::vector<Series> series;
  for (ValuePair& pair : value_pairs(report.columns, report.with_mysql)) {
    // A pair with faults is a KAP column's, whose line breaks where it has no value.
    const bool breaks = pair.faults.has_value();
    std::string title = titled(pair.title, pair.usage);
    series.push_back(Series{std::move(pair.panel), std::move(title), std::move(pair.usage),
                            std::move(pair.limit), std::move(pair.faults), breaks});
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

// The legend at `y`; with `hourly`, the band says it is of hourly means in the hourly rows.
void legend(SvgWriter& svg, double y, bool hourly) {
  const std::string band = hourly
                               ? "lowest to highest of its samples (of hourly means in hourly rows)"
                               : "lowest to highest of its samples";
  // What follows the band's words moves right by as much as they are longer.
  const double shift = hourly ? 168 : 0;
  const auto at = [shift](double x) { return svg_number(x + shift); };
  svg.open("g", {{"class", "legend"},
                 {"transform", "translate(" + svg_number(LEFT) + "," + svg_number(y) + ")"}});
  svg.element("line", {{"x1", "0"},
                       {"y1", "0"},
                       {"x2", "24"},
                       {"y2", "0"},
                       {"stroke", USAGE_COLOUR},
                       {"stroke-width", "2"}});
  svg.element("text", {{"x", "30"}, {"y", "4"}}, "average");
  svg.element("rect", {{"x", "90"},
                       {"y", "-4"},
                       {"width", "24"},
                       {"height", "8"},
                       {"fill", USAGE_COLOUR},
                       {"fill-opacity", "0.25"}});
  svg.element("text", {{"x", "120"}, {"y", "4"}}, band);
  svg.element("line", {{"x1", at(330)},
                       {"y1", "0"},
                       {"x2", at(354)},
                       {"y2", "0"},
                       {"stroke", LIMIT_COLOUR},
                       {"stroke-dasharray", "5 3"}});
  svg.element("text", {{"x", at(360)}, {"y", "4"}}, "limit");
  svg.element("circle", {{"cx", at(410)}, {"cy", "0"}, {"r", "3.5"}, {"fill", LIMIT_COLOUR}});
  svg.element("text", {{"x", at(418)}, {"y", "4"}}, "faults (their count)");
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
// is drawn from points that each stand for the rows of half a pixel.
constexpr std::size_t MOST_POINTS = static_cast<std::size_t>(2 * PLOT_WIDTH);

// One point of a panel: a row, or the rows of half a pixel with their mean (by their samples),
// lowest and highest level, highest limit and summed faults. A point without a value is a gap.
struct PanelPoint {
  double from = 0;  // the span shown, Unix seconds
  double to = 0;
  bool present = true;
  double usage = 0;
  double low = 0;
  double high = 0;
  double limit = 0;
  double faults = 0;
  double weight = 1;     // the samples the usage is the average of (at least 1)
  bool step = false;     // one hourly row below an hour: one value over its hour
  std::int64_t at = 0;   // the first row's span start, for a fault marker's title
  std::int64_t end = 0;  // the last row's span end
  std::size_t rows = 1;
};

PanelPoint point_of(const DetailRow& row, const Series& series, std::int64_t time_unit) {
  PanelPoint point;
  point.from = static_cast<double>(row.span_from);
  point.to = static_cast<double>(row.span_to);
  point.at = row.span_from;
  point.end = row.span_to;
  const FieldValue usage = value_of(series.usage, row);
  point.present = !std::holds_alternative<std::monostate>(usage);
  point.usage = as_number(usage);
  point.low = point.high = point.usage;
  // A KAP cell carries the lowest and highest level of its samples.
  if (point.present && series.usage.source == Source::Usage &&
      series.usage.cell < row.cells.size()) {
    point.low = std::min(point.usage, row.cells[series.usage.cell].low);
    point.high = std::max(point.usage, row.cells[series.usage.cell].high);
  }
  point.limit = as_number(value_of(series.limit, row));
  point.faults = series.faults ? as_number(value_of(*series.faults, row)) : 0;
  point.weight = std::max<double>(1, static_cast<double>(row.samples));
  point.step = row.source == RowSource::Hourly && time_unit < 3600;
  return point;
}

// Adds `point` to the merged point `into`.
void merge_into(PanelPoint& into, const PanelPoint& point) {
  if (!into.present) {
    const std::int64_t at = into.at;
    into = point;
    into.at = at;
    into.from = std::min(into.from, point.from);
    into.step = false;
    return;
  }
  if (point.present) {
    into.usage =
        (into.usage * into.weight + point.usage * point.weight) / (into.weight + point.weight);
    into.weight += point.weight;
    into.low = std::min(into.low, point.low);
    into.high = std::max(into.high, point.high);
    into.limit = std::max(into.limit, point.limit);
    into.faults += point.faults;
  }
  into.from = std::min(into.from, point.from);
  into.to = std::max(into.to, point.to);
  into.end = std::max(into.end, point.end);
  into.step = false;
  ++into.rows;
}

// The points of one series in time order, merged to half-pixel points when there are more than
// MOST_POINTS. A series that joins its samples leaves out the rows without one.
std::vector<PanelPoint> panel_points(const ReportFrame& frame, const RecordStream& records,
                                     const Series& series, const Scale& scale, std::size_t rows) {
  std::vector<PanelPoint> points;
  const double slot = (scale.end - scale.start) / static_cast<double>(MOST_POINTS);
  const bool merging = rows > MOST_POINTS;
  std::int64_t current = 0;
  RecordVisitor visitor;
  visitor.row = [&](const DetailRow& row) {
    const PanelPoint point = point_of(row, series, frame.time_unit);
    if (!point.present && !series.breaks) return;
    const std::int64_t at =
        static_cast<std::int64_t>(std::floor(((point.from + point.to) / 2 - scale.start) / slot));
    if (merging && !points.empty() && at == current) {
      merge_into(points.back(), point);
      return;
    }
    points.push_back(point);
    current = at;
  };
  records(visitor);
  return points;
}

// The width of `text` in the chart's font at `size`: the advances of DejaVu Sans, the widest of
// the common sans-serif faces a viewer may choose, so that a label measured here fits in any.
double text_width(std::string_view text, double size) {
  double em = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      em += 0.637;
    } else if (c == '.' || c == ',' || c == ' ') {
      em += 0.318;
    } else {
      em += 0.7;
    }
  }
  return em * size;
}

// A fault label: the faults of points that lie close together, merged until no two labels (or
// markers) overlap.
struct FaultMark {
  double first_x = 0;
  double last_x = 0;
  double y = 0;  // of the busiest point's usage
  double busiest = 0;
  double faults = 0;
  std::int64_t at = 0;
  std::int64_t end = 0;

  double x() const { return (first_x + last_x) / 2; }
  double radius() const { return std::min(8.0, 2.5 + 3 * std::log10(std::max(1.0, faults))); }
  // The half width the mark takes: its label's or its marker's, and a pixel of room.
  double half_width() const {
    return std::max(text_width(unit_text(ValueKind::Count, faults), FAULT_FONT) / 2, radius()) + 1;
  }
  static constexpr double FAULT_FONT = 9;
};

std::vector<FaultMark> fault_marks(const std::vector<PanelPoint>& points, const Scale& scale) {
  std::vector<FaultMark> marks;
  for (const PanelPoint& point : points) {
    if (!point.present || point.faults <= 0) continue;
    const double x = scale.x((point.from + point.to) / 2);
    FaultMark mark{x, x, scale.y(point.usage), point.faults, point.faults, point.at, point.end};
    marks.push_back(mark);
    // A mark that would overlap the one before is merged into it, as often as that happens.
    while (marks.size() > 1) {
      FaultMark& last = marks.back();
      FaultMark& before = marks[marks.size() - 2];
      if (before.x() + before.half_width() <= last.x() - last.half_width()) break;
      before.last_x = last.last_x;
      if (last.busiest > before.busiest) {
        before.busiest = last.busiest;
        before.y = last.y;
      }
      before.faults += last.faults;
      before.end = last.end;
      marks.pop_back();
    }
  }
  return marks;
}

void fault_labels(SvgWriter& svg, const std::vector<PanelPoint>& points, const Scale& scale) {
  for (const FaultMark& mark : fault_marks(points, scale)) {
    // The marker grows with the count, which is also written above it.
    const std::string count = unit_text(ValueKind::Count, mark.faults);
    const double radius = mark.radius();
    svg.open("circle", {{"class", "fault"},
                        {"data-faults", count},
                        {"cx", svg_number(mark.x())},
                        {"cy", svg_number(mark.y)},
                        {"r", svg_number(radius)},
                        {"fill", LIMIT_COLOUR}});
    svg.element(
        "title", {},
        short_local_time(mark.at) + " to " + short_local_time(mark.end) + ": " + count + " faults");
    svg.close();
    svg.element("text",
                {{"class", "fault-count"},
                 {"x", svg_number(mark.x())},
                 {"y", svg_number(mark.y - radius - 2)},
                 {"text-anchor", "middle"},
                 {"font-size", svg_number(FaultMark::FAULT_FONT)},
                 {"fill", LIMIT_COLOUR}},
                count);
  }
}

// The runs of present points: a line and its limit break between them.
std::vector<std::vector<const PanelPoint*>> runs_of(const std::vector<PanelPoint>& points) {
  std::vector<std::vector<const PanelPoint*>> runs;
  bool open = false;
  for (const PanelPoint& point : points) {
    if (!point.present) {
      open = false;
      continue;
    }
    if (!open) runs.emplace_back();
    runs.back().push_back(&point);
    open = true;
  }
  return runs;
}

// The earlier window's usage in a comparison: a lighter line under the current one, each of its
// rows drawn at its offset into the window.
constexpr const char* BEFORE_COLOUR = "#9ecae1";

void panel(SvgWriter& svg, const std::vector<PanelPoint>& points, const Series& series, Scale scale,
           const std::vector<PanelPoint>* earlier = nullptr) {
  double largest = 0;
  for (const PanelPoint& point : points) {
    if (point.present) largest = std::max({largest, point.high, point.limit});
  }
  if (earlier) {
    for (const PanelPoint& point : *earlier) {
      if (point.present) largest = std::max(largest, point.usage);
    }
  }
  if (!(largest > 0) || !std::isfinite(largest)) largest = 1;
  const double step = value_step(largest, series.usage.kind);
  scale.top = round_top(largest, step);
  svg.open("g", {{"class", "panel"}, {"data-column", series.id}});
  svg.element(
      "text",
      {{"x", svg_number(LEFT)}, {"y", svg_number(scale.panel_top - 8)}, {"font-weight", "bold"}},
      series.title);
  axes(svg, scale, series.usage.kind, step);
  const std::vector<std::vector<const PanelPoint*>> runs = runs_of(points);
  // The band of each run's lowest to highest levels, where they differ, so that a peak the
  // average hides stays visible.
  for (const std::vector<const PanelPoint*>& run : runs) {
    const bool spread = std::any_of(
        run.begin(), run.end(), [](const PanelPoint* point) { return point->low < point->high; });
    if (!spread) continue;
    std::string highs;
    std::string lows;
    for (const PanelPoint* point : run) {
      const double from = scale.x(point->from);
      const double to = scale.x(point->to);
      // Over the span of each point, so that a one-point peak keeps its width.
      highs += (highs.empty() ? "" : " ") + svg_point(from, scale.y(point->high)) + " " +
               svg_point(to, scale.y(point->high));
      lows = svg_point(to, scale.y(point->low)) + " " + svg_point(from, scale.y(point->low)) +
             (lows.empty() ? "" : " ") + lows;
    }
    svg.open("polygon", {{"class", "usage-range"},
                         {"points", highs + " " + lows},
                         {"fill", USAGE_COLOUR},
                         {"fill-opacity", "0.25"},
                         {"stroke", "none"}});
    svg.element("title", {}, "lowest to highest level of the samples each point stands for");
    svg.close();
  }
  for (const std::vector<const PanelPoint*>& run : runs) {
    std::string limit;
    for (const PanelPoint* point : run) {
      const double limit_y = scale.y(point->limit);
      limit += (limit.empty() ? "" : " ") + svg_point(scale.x(point->from), limit_y) + " " +
               svg_point(scale.x(point->to), limit_y);
    }
    svg.element("polyline", {{"class", "limit"},
                             {"points", limit},
                             {"fill", "none"},
                             {"stroke", LIMIT_COLOUR},
                             {"stroke-dasharray", "5 3"}});
  }
  if (!runs.empty()) {
    const double last_limit = runs.back().back()->limit;
    svg.element("text",
                {{"class", "limit-label"},
                 {"x", svg_number(LEFT + PLOT_WIDTH)},
                 {"y", svg_number(scale.y(last_limit) - 4)},
                 {"text-anchor", "end"},
                 {"fill", LIMIT_COLOUR}},
                "limit " + unit_text(series.limit.kind, last_limit));
  }
  if (earlier) {
    for (const std::vector<const PanelPoint*>& run : runs_of(*earlier)) {
      std::string usage;
      for (const PanelPoint* point : run) {
        usage += (usage.empty() ? "" : " ") +
                 svg_point(scale.x((point->from + point->to) / 2), scale.y(point->usage));
      }
      svg.element("polyline", {{"class", "usage-before"},
                               {"points", usage},
                               {"fill", "none"},
                               {"stroke", BEFORE_COLOUR},
                               {"stroke-width", "1.5"}});
    }
  }
  for (const std::vector<const PanelPoint*>& run : runs) {
    std::string usage;
    for (const PanelPoint* point : run) {
      const double usage_y = scale.y(point->usage);
      // An hourly row below an hour is drawn as what it is: one value over its hour.
      const std::string drawn = point->step
                                    ? svg_point(scale.x(point->from), usage_y) + " " +
                                          svg_point(scale.x(point->to), usage_y)
                                    : svg_point(scale.x((point->from + point->to) / 2), usage_y);
      usage += (usage.empty() ? "" : " ") + drawn;
    }
    svg.element("polyline", {{"class", "usage"},
                             {"points", usage},
                             {"fill", "none"},
                             {"stroke", USAGE_COLOUR},
                             {"stroke-width", "1.5"}});
  }
  if (series.faults) fault_labels(svg, points, scale);
  svg.close();
}

// The room a comparison's legend of the two windows takes above the panels.
constexpr double COMPARE_LEGEND_ROOM = 18;

// The legend of a comparison's two windows at `y`: the current one's line, the earlier one's.
void windows_legend(SvgWriter& svg, double y, const ReportFrame& report) {
  svg.open("g", {{"class", "windows-legend"},
                 {"transform", "translate(" + svg_number(LEFT) + "," + svg_number(y) + ")"}});
  const auto entry = [&svg](double x, const char* colour, const std::string& words) {
    svg.element("line", {{"x1", svg_number(x)},
                         {"y1", "0"},
                         {"x2", svg_number(x + 24)},
                         {"y2", "0"},
                         {"stroke", colour},
                         {"stroke-width", "2"}});
    svg.element("text", {{"x", svg_number(x + 30)}, {"y", "4"}}, words);
  };
  const std::string now = "this window";
  entry(0, USAGE_COLOUR, now);
  entry(text_width(now, 11) + 48, BEFORE_COLOUR,
        "the window " + period_text(report.compare->shift) + " before, at the same offset (" +
            short_local_time(report.compare->from) + " to " + short_local_time(report.compare->to) +
            ")");
  svg.close();
}

std::string detail_chart(const ReportFrame& report, const RecordStream& records) {
  const std::vector<Series> all = detail_series(report);
  Scale scale;
  scale.start = static_cast<double>(report.from);
  scale.end = static_cast<double>(report.to);
  // The plot is the window: the spans of the first and last rows are clipped to it.
  if (scale.end <= scale.start) scale.end = scale.start + 1;
  const double height =
      TOP + (report.compare ? COMPARE_LEGEND_ROOM : 0) +
      static_cast<double>(std::max<std::size_t>(all.size(), 1)) * (PANEL_HEIGHT + PANEL_GAP);
  std::size_t rows = 0;
  RecordVisitor counting;
  counting.row = [&rows](const DetailRow&) { ++rows; };
  records(counting);
  const std::string heading = account_title(report) + ", " + short_local_time(report.from) +
                              " to " + short_local_time(report.to) + ", rows of " +
                              period_text(report.time_unit);
  const std::string note = hourly_note(report);
  SvgWriter svg(WIDTH, height, heading + (note.empty() ? "" : ", " + note));
  svg.element("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
  svg.element("text",
              {{"x", svg_number(LEFT)}, {"y", "22"}, {"font-size", "14"}, {"font-weight", "bold"}},
              heading);
  // The part read from hourly rows on a line of its own: with it the title would not fit; why its
  // minutes were not read on one more.
  double legend_y = 40;
  if (!note.empty()) {
    const std::string part = report.resolution_note.empty()
                                 ? note
                                 : note.substr(0, note.size() - report.resolution_note.size() - 3);
    svg.element("text", {{"class", "hourly-note"}, {"x", svg_number(LEFT)}, {"y", "38"}},
                "Read from " + part);
    legend_y = 54;
    if (!report.resolution_note.empty()) {
      svg.element("text", {{"class", "resolution-note"}, {"x", svg_number(LEFT)}, {"y", "52"}},
                  static_cast<char>(
                      std::toupper(static_cast<unsigned char>(report.resolution_note.front()))) +
                      report.resolution_note.substr(1));
      legend_y = 66;
    }
  }
  legend(svg, legend_y, report.hourly.has_value());
  double panels_top = TOP + 24;
  if (report.compare) {
    windows_legend(svg, legend_y + 16, report);
    panels_top += COMPARE_LEGEND_ROOM;
  }
  if (all.empty()) {
    svg.element("text", {{"x", svg_number(LEFT)}, {"y", svg_number(TOP + 40)}}, "No columns shown");
  }
  // The earlier window's rows, each moved forward by the shift onto the current window's time.
  const RecordStream earlier = [&records, &report](const RecordVisitor& visitor) {
    RecordVisitor moved;
    moved.row = [&visitor, &report](const DetailRow& row) {
      if (!row.before || !visitor.row) return;
      DetailRow then = earlier_record(row);
      const std::int64_t shift = report.compare->shift;
      then.from += shift;
      then.to += shift;
      then.span_from += shift;
      then.span_to += shift;
      visitor.row(then);
    };
    records(moved);
  };
  // One series is held at a time, as its points only (the earlier window's beside it).
  for (std::size_t i = 0; i < all.size(); ++i) {
    scale.panel_top = panels_top + static_cast<double>(i) * (PANEL_HEIGHT + PANEL_GAP);
    const std::vector<PanelPoint> points = panel_points(report, records, all[i], scale, rows);
    if (!report.compare) {
      panel(svg, points, all[i], scale);
      continue;
    }
    const std::vector<PanelPoint> before = panel_points(report, earlier, all[i], scale, rows);
    panel(svg, points, all[i], scale, &before);
  }
  return svg.finish();
}

constexpr double BAR_HEIGHT = 16;
// The most bars a summary's chart draws: a busy server's every account would make it a page
// tall.
constexpr std::size_t CHART_BARS = 50;
constexpr double BAR_GAP = 6;
constexpr double LABEL_WIDTH = 250;
constexpr double VALUE_ROOM = 110;        // the value written after the longest bar
constexpr double LIMIT_VALUE_ROOM = 150;  // the value and its limit ("1.50 GiB of 2.00 GiB")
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

// The heatmap's colour of `share` (0 the lowest value shown, 1 the highest): from a pale to a
// deep blue.
std::string heat_colour(double share) {
  const double t = std::clamp(share, 0.0, 1.0);
  const auto channel = [t](int low, int high) {
    return static_cast<int>(std::lround(low + (high - low) * t));
  };
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(0xde, 0x08), channel(0xeb, 0x30),
                channel(0xf7, 0x6b));
  return text;
}

constexpr double HEAT_TOP_GAP = 56;  // the heatmap's title and period labels above its rows

// The height the heatmap of `rows` accounts takes below the bars; none without periods.
double heatmap_height(const ReportFrame& report, std::size_t rows) {
  if (report.periods.empty() || rows == 0) return 0;
  return HEAT_TOP_GAP + static_cast<double>(rows) * (BAR_HEIGHT + BAR_GAP) + 40;
}

// Each account's periods below the bars, in the bars' order: a cell per period coloured on one
// scale for all of them (its legend below), the value on hover; a period without a row of the
// account is a pale outline, never a colour of 0.
void heatmap(SvgWriter& svg, const ReportFrame& report, const std::vector<AccountRecord>& users,
             const ColumnSpec& order, double top) {
  if (report.periods.empty() || users.empty()) return;
  std::optional<double> low;
  std::optional<double> high;
  for (const AccountRecord& record : users) {
    for (const std::optional<double>& value : record.periods) {
      if (!value || !std::isfinite(*value)) continue;
      low = low ? std::min(*low, *value) : *value;
      high = high ? std::max(*high, *value) : *value;
    }
  }
  const double cell = std::clamp(
      (WIDTH - LABEL_WIDTH - 20) / static_cast<double>(report.periods.size()), 2.0, 24.0);
  svg.element(
      "text", {{"x", "12"}, {"y", svg_number(top + 16)}, {"font-weight", "bold"}},
      titled(order.heading, order) + (periods_are_hours(report) ? " per hour" : " per day"));
  svg.open("g", {{"class", "heatmap"}});
  // The first and the last period's start above the columns.
  const auto label = [&report](std::size_t p) {
    return period_label(report, report.periods[p].first);
  };
  const double rows_top = top + HEAT_TOP_GAP;
  svg.element("text", {{"x", svg_number(LABEL_WIDTH)}, {"y", svg_number(rows_top - 8)}}, label(0));
  svg.element("text",
              {{"x", svg_number(LABEL_WIDTH + cell * static_cast<double>(report.periods.size()))},
               {"y", svg_number(rows_top - 8)},
               {"text-anchor", "end"}},
              label(report.periods.size() - 1));
  for (std::size_t i = 0; i < users.size(); ++i) {
    const AccountRecord& record = users[i];
    const double y = rows_top + static_cast<double>(i) * (BAR_HEIGHT + BAR_GAP);
    const std::string name = record.name + " (" + std::to_string(record.id) + ")";
    svg.element(
        "text",
        {{"x", svg_number(LABEL_WIDTH - 8)}, {"y", svg_number(y + 12)}, {"text-anchor", "end"}},
        shortened(record.name, LABEL_CHARS) + " (" + std::to_string(record.id) + ")");
    for (std::size_t p = 0; p < report.periods.size(); ++p) {
      const double x = LABEL_WIDTH + static_cast<double>(p) * cell;
      const bool known =
          p < record.periods.size() && record.periods[p] && std::isfinite(*record.periods[p]);
      const double value = known ? *record.periods[p] : 0;
      const double bottom = low.value_or(0);
      const double span = high.value_or(0) - bottom;
      svg.open("rect",
               {{"class", known ? "period" : "no-row"},
                {"x", svg_number(x)},
                {"y", svg_number(y)},
                {"width", svg_number(std::max(1.0, cell - 1))},
                {"height", svg_number(BAR_HEIGHT)},
                {"fill", known ? heat_colour(span > 0 ? (value - bottom) / span : 1) : "white"},
                {"stroke", known ? "none" : GRID_COLOUR}});
      svg.element("title", {},
                  name + ", " + label(p) + ": " +
                      (known ? unit_text(order.kind, value) : std::string("no row")));
      svg.close();
    }
  }
  svg.close();
  // The scale: the lowest to the highest value shown.
  const double scale_y = rows_top + static_cast<double>(users.size()) * (BAR_HEIGHT + BAR_GAP) + 8;
  svg.open("g", {{"class", "scale"}});
  for (int step = 0; step < 10; ++step) {
    svg.element("rect", {{"x", svg_number(LABEL_WIDTH + step * 16)},
                         {"y", svg_number(scale_y)},
                         {"width", "16"},
                         {"height", "8"},
                         {"fill", heat_colour(step / 9.0)}});
  }
  svg.element(
      "text",
      {{"x", svg_number(LABEL_WIDTH - 8)}, {"y", svg_number(scale_y + 8)}, {"text-anchor", "end"}},
      low ? unit_text(order.kind, *low) : "");
  svg.element("text", {{"x", svg_number(LABEL_WIDTH + 168)}, {"y", svg_number(scale_y + 8)}},
              high ? unit_text(order.kind, *high) : "");
  svg.close();
}

std::string summary_chart(const ReportFrame& report, const std::vector<AccountRecord>& users,
                          std::size_t left_out) {
  const std::size_t count = users.size();
  const double bars_end =
      TOP + static_cast<double>(std::max<std::size_t>(count, 1)) * (BAR_HEIGHT + BAR_GAP);
  const double heat_top = bars_end + 24 + (left_out > 0 ? 20 : 0);
  const double height = heat_top + heatmap_height(report, count);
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
  // Each bar marks its account's limit, where the records carry one: how close a bar stands to
  // it is seen at a glance.
  const std::optional<ColumnSpec> limit_column = order_limit_column(report);
  const auto limit_of = [&limit_column](const AccountRecord& record) {
    const double limit = limit_column ? as_number(value_of(*limit_column, record)) : 0;
    return limit > 0 && std::isfinite(limit) ? limit : 0.0;
  };
  double largest = 0;
  for (const AccountRecord& record : users) {
    largest = std::max({largest, as_number(value_of(order, record)), limit_of(record)});
  }
  const double scale =
      largest > 0 && std::isfinite(largest)
          ? (WIDTH - LABEL_WIDTH - (limit_column ? LIMIT_VALUE_ROOM : VALUE_ROOM)) / largest
          : 0;
  svg.open("g", {{"class", "bars"}, {"data-value", order.key}});
  for (std::size_t i = 0; i < users.size(); ++i) {
    const AccountRecord& record = users[i];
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
    const double limit = limit_of(record);
    const std::string shown =
        unit_text(order.kind, value) + (limit > 0 ? " of " + unit_text(order.kind, limit) : "");
    svg.element("title", {}, label + ": " + shown);
    svg.close();
    double text_x = LABEL_WIDTH + width + 6;
    if (limit > 0) {
      const double x = LABEL_WIDTH + limit * scale;
      svg.open("line", {{"class", "limit"},
                        {"x1", svg_number(x)},
                        {"y1", svg_number(y - 2)},
                        {"x2", svg_number(x)},
                        {"y2", svg_number(y + BAR_HEIGHT + 2)},
                        {"stroke", LIMIT_COLOUR},
                        {"stroke-width", "2"}});
      svg.element("title", {}, label + ": limit " + unit_text(order.kind, limit));
      svg.close();
      text_x = std::max(text_x, x + 6);
    }
    svg.element("text", {{"x", svg_number(text_x)}, {"y", svg_number(y + 12)}}, shown);
  }
  svg.close();
  if (left_out > 0) {
    svg.element("text", {{"x", "12"}, {"y", svg_number(bars_end + 12)}, {"class", "left-out"}},
                count_of(left_out, "more account", "more accounts") +
                    " not drawn: --format table or csv lists them all, --limit draws fewer");
  }
  heatmap(svg, report, users, order, heat_top);
  return svg.finish();
}

// The accounts a comparison's chart draws: all up to CHART_BARS; beyond, the accounts in both
// windows with the largest rises (the first half) and the largest falls (the second), and how
// many were left out between them.
struct ChangedAccounts {
  std::vector<AccountRecord> drawn;
  std::size_t rises_drawn = 0;  // the first of `drawn` are the largest rises, the rest the falls
  std::size_t left_out = 0;
};

ChangedAccounts changed_accounts(const RecordStream& records) {
  std::vector<AccountRecord> all;
  RecordVisitor visitor;
  visitor.account = [&all](const AccountRecord& record) { all.push_back(record); };
  records(visitor);
  ChangedAccounts changed;
  if (all.size() <= CHART_BARS) {
    changed.rises_drawn = all.size();
    changed.drawn = std::move(all);
    return changed;
  }
  // The records come in the comparison's order: those in both windows by their change, largest
  // rise first, then the new and the gone ones.
  const std::size_t both = static_cast<std::size_t>(
      std::find_if(all.begin(), all.end(),
                   [](const AccountRecord& record) { return record.presence != Presence::Both; }) -
      all.begin());
  const std::size_t half = CHART_BARS / 2;
  const std::size_t rises =
      std::min(both, std::max(half, CHART_BARS - std::min(both - std::min(both, half), half)));
  const std::size_t falls = std::min(both - rises, CHART_BARS - rises);
  changed.drawn.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(rises));
  changed.drawn.insert(changed.drawn.end(), all.begin() + static_cast<std::ptrdiff_t>(both - falls),
                       all.begin() + static_cast<std::ptrdiff_t>(both));
  changed.rises_drawn = rises;
  changed.left_out = all.size() - changed.drawn.size();
  return changed;
}

constexpr const char* RISE_COLOUR = "#e6550d";
constexpr const char* FALL_COLOUR = "#3182bd";
constexpr double CHANGE_TEXT_ROOM = 130;  // "+12.5 MiB (+40%)" beside a bar
constexpr double GAP_ROOM = 24;           // the line between the rises and the falls drawn

// A comparison's summary: a bar per account for the change of the ordering value from the
// earlier window, rises to the right of the zero line and falls to its left in two colours, each
// with its value; an account in one window only has no bar, only "new" or "gone".
std::string change_chart(const ReportFrame& report, const ChangedAccounts& changed) {
  const std::vector<AccountRecord>& users = changed.drawn;
  const std::size_t left_out = changed.left_out;
  const std::size_t count = users.size();
  const double bars_top = TOP + 12;
  const double bars_end =
      bars_top + static_cast<double>(std::max<std::size_t>(count, 1)) * (BAR_HEIGHT + BAR_GAP);
  const double height = bars_end + 24 + (left_out > 0 ? GAP_ROOM : 0);
  const ColumnSpec order = order_column(report);
  const std::string title = "Change of " + titled(order.heading, order) + " by account";
  const std::string windows = short_local_time(report.from) + " to " + short_local_time(report.to) +
                              " against " + short_local_time(report.compare->from) + " to " +
                              short_local_time(report.compare->to) + " (" +
                              period_text(report.compare->shift) + " before)";
  SvgWriter svg(WIDTH, height, title + ", " + windows);
  svg.element("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
  svg.element("text", {{"x", "12"}, {"y", "20"}, {"font-size", "14"}, {"font-weight", "bold"}},
              title);
  svg.element("text", {{"class", "windows"}, {"x", "12"}, {"y", "36"}}, windows);
  svg.open("g", {{"class", "legend"}, {"transform", "translate(12,52)"}});
  svg.element("rect",
              {{"x", "0"}, {"y", "-5"}, {"width", "14"}, {"height", "10"}, {"fill", RISE_COLOUR}});
  svg.element("text", {{"x", "20"}, {"y", "4"}}, "rise");
  svg.element("rect",
              {{"x", "60"}, {"y", "-5"}, {"width", "14"}, {"height", "10"}, {"fill", FALL_COLOUR}});
  svg.element("text", {{"x", "80"}, {"y", "4"}}, "fall");
  svg.element("text", {{"x", "120"}, {"y", "4"}},
              "largest rise first; new and gone accounts (rows in one window only) have no bar");
  svg.close();
  if (count == 0) {
    svg.element("text", {{"x", "12"}, {"y", svg_number(bars_top + 12)}}, "No accounts");
    return svg.finish();
  }
  std::vector<std::optional<Change>> changes;
  double largest = 0;
  for (const AccountRecord& record : users) {
    std::optional<Change> change;
    if (record.presence == Presence::Both) {
      change = change_of(value_of(order, record), value_of(order, earlier_record(record)));
    }
    if (change && std::isfinite(change->absolute)) {
      largest = std::max(largest, std::fabs(change->absolute));
    }
    changes.push_back(change);
  }
  // The zero line halfway across the room the bars have, each side's values beside its bars.
  const double room = (WIDTH - LABEL_WIDTH - 2 * CHANGE_TEXT_ROOM) / 2;
  const double zero = LABEL_WIDTH + CHANGE_TEXT_ROOM + room;
  const double scale = largest > 0 ? room / largest : 0;
  svg.element("line", {{"class", "zero"},
                       {"x1", svg_number(zero)},
                       {"y1", svg_number(bars_top - 4)},
                       {"x2", svg_number(zero)},
                       {"y2", svg_number(bars_end + (left_out > 0 ? GAP_ROOM : 0))},
                       {"stroke", "#555555"}});
  svg.open("g", {{"class", "bars"}, {"data-value", order.key}});
  for (std::size_t i = 0; i < users.size(); ++i) {
    const AccountRecord& record = users[i];
    // The accounts left out stand between the rises and the falls.
    const double gap = left_out > 0 && i >= changed.rises_drawn ? GAP_ROOM : 0;
    const double y = bars_top + static_cast<double>(i) * (BAR_HEIGHT + BAR_GAP) + gap;
    if (left_out > 0 && i == changed.rises_drawn) {
      svg.element("text", {{"class", "left-out"}, {"x", "12"}, {"y", svg_number(y - 8)}},
                  count_of(left_out, "more account", "more accounts") +
                      " between these not drawn (and the new and gone ones): --format table or "
                      "csv lists them all");
    }
    const std::string label =
        shortened(record.name, LABEL_CHARS) + " (" + std::to_string(record.id) + ")";
    svg.element(
        "text",
        {{"x", svg_number(LABEL_WIDTH - 8)}, {"y", svg_number(y + 12)}, {"text-anchor", "end"}},
        label);
    const std::optional<Change>& change = changes[i];
    if (!change) {
      const std::string word = record.presence == Presence::Both
                                   ? std::string("-")
                                   : std::string(presence_word(record.presence));
      svg.element("text",
                  {{"class", "presence"}, {"x", svg_number(zero + 6)}, {"y", svg_number(y + 12)}},
                  word);
      continue;
    }
    const double width = std::fabs(change->absolute) * scale;
    const bool rise = change->absolute > 0;
    const std::string relative = relative_text(*change);
    const std::string shown =
        change_text(order, *change) + (relative.empty() ? "" : " (" + relative + ")");
    svg.open("rect", {{"class", rise ? "bar rise" : "bar fall"},
                      {"x", svg_number(rise ? zero : zero - width)},
                      {"y", svg_number(y)},
                      {"width", svg_number(width)},
                      {"height", svg_number(BAR_HEIGHT)},
                      {"fill", rise ? RISE_COLOUR : FALL_COLOUR}});
    svg.element("title", {},
                label + ": " +
                    unit_text(order.kind, as_number(value_of(order, earlier_record(record)))) +
                    " before, " + unit_text(order.kind, as_number(value_of(order, record))) +
                    " now, " + shown);
    svg.close();
    if (rise) {
      svg.element("text", {{"x", svg_number(zero + width + 6)}, {"y", svg_number(y + 12)}}, shown);
    } else {
      svg.element(
          "text",
          {{"x", svg_number(zero - width - 6)}, {"y", svg_number(y + 12)}, {"text-anchor", "end"}},
          shown);
    }
  }
  svg.close();
  return svg.finish();
}

}  // namespace

void write_svg(const ReportFrame& frame, const RecordStream& records, const TextSink& sink) {
  if (frame.detail) {
    sink(detail_chart(frame, records));
    return;
  }
  // A summary's chart has a bar for each of the first CHART_BARS accounts (the report's order
  // puts the largest first), and a line counting the others.
  std::vector<AccountRecord> users;
  std::size_t left_out = 0;
  RecordVisitor visitor;
  visitor.account = [&users, &left_out](const AccountRecord& record) {
    if (users.size() < CHART_BARS) {
      users.push_back(record);
    } else {
      ++left_out;
    }
  };
  if (frame.compare) {
    sink(change_chart(frame, changed_accounts(records)));
    return;
  }
  records(visitor);
  sink(summary_chart(frame, users, left_out));
}

}  // namespace kapstats_people
