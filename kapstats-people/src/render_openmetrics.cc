#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kapstats_core/text.h"
#include "kapstats_people/columns.h"
#include "kapstats_people/render.h"

namespace kapstats_people {
namespace {

constexpr std::string_view PREFIX = "orvane_statistics_";

// The base unit of a KAP column's usage and limit, as the metric name's suffix and UNIT line:
// CPU as a ratio of one core, memory in bytes; counts (EP, processes, I/O as the collector stores
// it) have none.
enum class BaseUnit { Ratio, Bytes, None };

BaseUnit base_unit(const ReportColumn& column) {
  if (!column.resource) return BaseUnit::None;
  switch (kapstats_db::info(*column.resource).unit) {
    case kapstats_db::ReportUnit::PercentOfCore:
      return BaseUnit::Ratio;
    case kapstats_db::ReportUnit::Bytes:
      return BaseUnit::Bytes;
    case kapstats_db::ReportUnit::Count:
      break;
  }
  return BaseUnit::None;
}

std::string_view unit_name(BaseUnit unit) {
  if (unit == BaseUnit::Ratio) return "ratio";
  if (unit == BaseUnit::Bytes) return "bytes";
  return "";
}

// A reported value in its base unit: CPU is reported in percent of one core.
double in_base_unit(BaseUnit unit, double value) {
  return unit == BaseUnit::Ratio ? value / 100 : value;
}

// The shortest text that reads back as `value`; a value that is not finite is 0, as the JSON
// document writes it.
std::string number_text(double value) {
  if (!std::isfinite(value)) return "0";
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

// A label value: valid UTF-8 with backslash, double quote and line feed escaped.
std::string label_value(std::string_view text) {
  std::string out;
  for (char c : kapstats_core::decode_utf8_lossy(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

struct Label {
  std::string_view name;
  std::string value;
};

std::string label_set(const std::vector<Label>& labels) {
  if (labels.empty()) return "";
  std::string out = "{";
  for (const Label& label : labels) {
    if (out.size() > 1) out += ',';
    out += std::string(label.name) + "=\"" + label_value(label.value) + '"';
  }
  return out + "}";
}

// One metric family: its descriptor lines, then its samples, all before the next family.
struct Family {
  std::string name;
  std::string_view unit;
  std::string_view help;
  std::string samples;

  void sample(const std::vector<Label>& labels, double value,
              std::optional<std::int64_t> timestamp = std::nullopt) {
    samples += name + label_set(labels) + ' ' + number_text(value);
    if (timestamp) samples += ' ' + std::to_string(*timestamp);
    samples += '\n';
  }

  std::string text() const {
    std::string out = "# TYPE " + name + " gauge\n";
    if (!unit.empty()) out += "# UNIT " + name + ' ' + std::string(unit) + '\n';
    out += "# HELP " + name + ' ' + std::string(help) + '\n';
    return out + samples;
  }
};

std::string family_name(std::string_view measure, BaseUnit unit) {
  std::string name = std::string(PREFIX) + std::string(measure);
  if (unit != BaseUnit::None) name += "_" + std::string(unit_name(unit));
  return name;
}

// The families of a report, in a fixed order: usage and limit per base unit that a requested
// column has, then the fault counts; and the reguard values when the records carry them.
class Families {
 public:
  Families(const Report& report, bool detail) {
    for (const ReportColumn& column : report.columns) used_[index(base_unit(column))] = true;
    for (BaseUnit unit : {BaseUnit::Ratio, BaseUnit::Bytes, BaseUnit::None}) {
      usage_[index(unit)] = Family{
          family_name("usage", unit),
          unit_name(unit),
          detail ? "Average usage in the bucket that starts at the sample's time (CPU: 1 is one "
                   "core; I/O as the collector stores it)"
                 : "Average usage over the report's window (CPU: 1 is one core; I/O as the "
                   "collector stores it)",
          {}};
      limit_[index(unit)] = Family{family_name("limit", unit),
                                   unit_name(unit),
                                   detail ? "Limit in the bucket that starts at the sample's time"
                                          : "Limit over the report's window",
                                   {}};
    }
    faults_ = Family{family_name("faults", BaseUnit::None),
                     "",
                     detail ? "Limit hits in the bucket that starts at the sample's time"
                            : "Limit hits in the report's window",
                     {}};
    if (report.with_mysql) {
      mysql_ = {
          Family{std::string(PREFIX) + "mysql_cpu", "", "MySQL CPU as reguard counts it", {}},
          Family{std::string(PREFIX) + "mysql_cpu_limit",
                 "",
                 "MySQL CPU limit as reguard counts it",
                 {}},
          Family{std::string(PREFIX) + "mysql_io_bytes", "bytes", "MySQL I/O", {}},
          Family{std::string(PREFIX) + "mysql_io_limit_bytes", "bytes", "MySQL I/O limit", {}}};
    }
  }

  // One column's cell of a record under `head`, the record's identifying labels.
  void add_cell(const ReportColumn& column, const std::vector<Label>& head,
                const ResourceCell& cell, std::optional<std::int64_t> timestamp) {
    const BaseUnit unit = base_unit(column);
    std::vector<Label> labels = head;
    labels.push_back({"resource", column.name});
    usage_[index(unit)].sample(labels, in_base_unit(unit, cell.usage), timestamp);
    limit_[index(unit)].sample(labels, in_base_unit(unit, cell.limit), timestamp);
    faults_.sample(labels, static_cast<double>(cell.faults), timestamp);
  }

  // Every cell of a record.
  void add_cells(const Report& report, const std::vector<Label>& head,
                 const std::vector<ResourceCell>& cells) {
    for (std::size_t i = 0; i < report.columns.size() && i < cells.size(); ++i) {
      add_cell(report.columns[i], head, cells[i], std::nullopt);
    }
  }

  void add_mysql(const std::vector<Label>& head, const std::optional<MysqlCells>& cells,
                 std::optional<std::int64_t> timestamp) {
    if (mysql_.empty() || !cells) return;
    mysql_[0].sample(head, cells->cpu, timestamp);
    mysql_[1].sample(head, static_cast<double>(cells->cpu_limit), timestamp);
    mysql_[2].sample(head, static_cast<double>(cells->io), timestamp);
    mysql_[3].sample(head, static_cast<double>(cells->io_limit), timestamp);
  }

  std::string text() const {
    std::string out;
    bool any = false;
    for (std::size_t unit = 0; unit < used_.size(); ++unit) {
      if (used_[unit]) out += usage_[unit].text();
      any = any || used_[unit];
    }
    for (std::size_t unit = 0; unit < used_.size(); ++unit) {
      if (used_[unit]) out += limit_[unit].text();
    }
    if (any) out += faults_.text();
    for (const Family& family : mysql_) out += family.text();
    return out;
  }

 private:
  static std::size_t index(BaseUnit unit) { return static_cast<std::size_t>(unit); }

  std::array<bool, 3> used_{};
  std::array<Family, 3> usage_;
  std::array<Family, 3> limit_;
  Family faults_;
  std::vector<Family> mysql_;  // CPU, CPU limit, I/O, I/O limit
};

// A series of a detail report is one column of the KAP over time. The samples of a family are
// grouped by series, and a series' timestamps increase: the rows are read column by column, in
// time order.
std::string detail_text(const Report& report) {
  Families families(report, true);
  const std::vector<Label> head = {{"id", report.id ? std::to_string(*report.id) : ""}};
  std::vector<const DetailRow*> in_time_order;
  in_time_order.reserve(report.rows.size());
  for (const DetailRow& row : report.rows) in_time_order.push_back(&row);
  std::stable_sort(in_time_order.begin(), in_time_order.end(),
                   [](const DetailRow* a, const DetailRow* b) { return a->from < b->from; });
  for (std::size_t i = 0; i < report.columns.size(); ++i) {
    for (const DetailRow* row : in_time_order) {
      if (i < row->cells.size()) {
        families.add_cell(report.columns[i], head, row->cells[i], row->from);
      }
    }
  }
  for (const DetailRow* row : in_time_order) families.add_mysql(head, row->mysql, row->from);
  return families.text();
}

std::string summary_text(const Report& report) {
  Families families(report, false);
  for (const AccountRecord& record : report.users) {
    const std::vector<Label> head = {{"record", record.reseller_form ? "reseller" : "account"},
                                     {"id", std::to_string(record.id)},
                                     {"user", record.name},
                                     {"reseller", record.reseller_form ? "" : record.reseller}};
    families.add_cells(report, head, record.cells);
    families.add_mysql(head, record.mysql, std::nullopt);
  }
  for (const ResellerRecord& record : report.resellers) {
    families.add_cells(report,
                       {{"record", "reseller"},
                        {"id", std::to_string(record.id)},
                        {"user", record.name},
                        {"reseller", ""}},
                       record.cells);
  }
  Family start{std::string(PREFIX) + "window_start_seconds",
               "seconds",
               "Start of the report's window, Unix time",
               {}};
  Family end{std::string(PREFIX) + "window_end_seconds",
             "seconds",
             "End of the report's window, Unix time",
             {}};
  start.sample({}, static_cast<double>(report.from));
  end.sample({}, static_cast<double>(report.to));
  return start.text() + end.text() + families.text();
}

}  // namespace

std::string render_openmetrics(const Report& report) {
  return (report.detail ? detail_text(report) : summary_text(report)) + "# EOF\n";
}

}  // namespace kapstats_people
