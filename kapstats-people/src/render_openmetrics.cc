#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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

std::string family_name(std::string_view measure, BaseUnit unit) {
  std::string name = std::string(PREFIX) + std::string(measure);
  if (unit != BaseUnit::None) name += "_" + std::string(unit_name(unit));
  return name;
}

// What a family holds of a KAP column's cell.
enum class FamilyMeasure { Usage, Limit, Faults };

// A reguard value of a record.
enum class MysqlValue { Cpu, CpuLimit, Io, IoLimit };

double mysql_value(const MysqlCells& cells, MysqlValue value) {
  switch (value) {
    case MysqlValue::Cpu:
      return cells.cpu;
    case MysqlValue::CpuLimit:
      return static_cast<double>(cells.cpu_limit);
    case MysqlValue::Io:
      return static_cast<double>(cells.io);
    case MysqlValue::IoLimit:
      break;
  }
  return static_cast<double>(cells.io_limit);
}

// Writes the families of a report to a sink: each family's descriptor lines, then its samples,
// all before the next family. The samples of a family are gathered by a pass over the records of
// its own, so that no family is ever held whole.
class Writer {
 public:
  Writer(const Report& frame, const RecordSource& records, const TextSink& sink)
      : frame_(frame), records_(records), sink_(sink) {}

  void write() {
    if (!frame_.detail) {
      // A reseller's own KAP can be listed twice: among the accounts (from its reguard rows alone,
      // with no KAP values) and as a reseller. A series is one id's: the reseller's record holds
      // its values.
      records_(RecordSink{
          {}, [this](const ResellerRecord& record) { reseller_ids_.insert(record.id); }, {}});
      descriptor(std::string(PREFIX) + "window_start_seconds", "seconds",
                 "Start of the report's window, Unix time");
      sample(std::string(PREFIX) + "window_start_seconds", {}, static_cast<double>(frame_.from),
             std::nullopt);
      descriptor(std::string(PREFIX) + "window_end_seconds", "seconds",
                 "End of the report's window, Unix time");
      sample(std::string(PREFIX) + "window_end_seconds", {}, static_cast<double>(frame_.to),
             std::nullopt);
    }
    // Usage and limit per base unit that a requested column has, then the fault counts; and the
    // reguard values when the records carry them.
    const bool detail = frame_.detail;
    for (FamilyMeasure measure : {FamilyMeasure::Usage, FamilyMeasure::Limit}) {
      for (BaseUnit unit : {BaseUnit::Ratio, BaseUnit::Bytes, BaseUnit::None}) {
        if (!has_unit(unit)) continue;
        const bool usage = measure == FamilyMeasure::Usage;
        const std::string name = family_name(usage ? "usage" : "limit", unit);
        descriptor(name, unit_name(unit),
                   usage ? (detail ? "Average usage in the bucket that starts at the sample's "
                                     "time (CPU: 1 is one core; I/O as the collector stores it)"
                                   : "Average usage over the report's window (CPU: 1 is one "
                                     "core; I/O as the collector stores it)")
                         : (detail ? "Limit in the bucket that starts at the sample's time"
                                   : "Limit over the report's window"));
        cells(name, measure, unit);
      }
    }
    if (!frame_.columns.empty()) {
      const std::string name = family_name("faults", BaseUnit::None);
      descriptor(name, "",
                 detail ? "Limit hits in the bucket that starts at the sample's time"
                        : "Limit hits in the report's window");
      cells(name, FamilyMeasure::Faults, std::nullopt);
    }
    if (frame_.with_mysql) {
      mysql(std::string(PREFIX) + "mysql_cpu", "", "MySQL CPU as reguard counts it",
            MysqlValue::Cpu);
      mysql(std::string(PREFIX) + "mysql_cpu_limit", "", "MySQL CPU limit as reguard counts it",
            MysqlValue::CpuLimit);
      mysql(std::string(PREFIX) + "mysql_io_bytes", "bytes", "MySQL I/O", MysqlValue::Io);
      mysql(std::string(PREFIX) + "mysql_io_limit_bytes", "bytes", "MySQL I/O limit",
            MysqlValue::IoLimit);
    }
    pending_ += "# EOF\n";
    flush();
  }

 private:
  static constexpr std::size_t FLUSH_BYTES = 64 * 1024;

  bool has_unit(BaseUnit unit) const {
    return std::any_of(frame_.columns.begin(), frame_.columns.end(),
                       [unit](const ReportColumn& column) { return base_unit(column) == unit; });
  }

  void descriptor(const std::string& name, std::string_view unit, std::string_view help) {
    pending_ += "# TYPE " + name + " gauge\n";
    if (!unit.empty()) pending_ += "# UNIT " + name + ' ' + std::string(unit) + '\n';
    pending_ += "# HELP " + name + ' ' + std::string(help) + '\n';
  }

  void sample(const std::string& name, const std::vector<Label>& labels, double value,
              std::optional<std::int64_t> timestamp) {
    pending_ += name + label_set(labels) + ' ' + number_text(value);
    if (timestamp) pending_ += ' ' + std::to_string(*timestamp);
    pending_ += '\n';
    if (pending_.size() >= FLUSH_BYTES) flush();
  }

  void flush() {
    sink_(pending_);
    pending_.clear();
  }

  // One column's cell under `head`, the record's identifying labels.
  void cell(const std::string& name, FamilyMeasure measure, std::size_t column,
            const std::vector<Label>& head, const ResourceCell& value,
            std::optional<std::int64_t> timestamp) {
    const BaseUnit unit = base_unit(frame_.columns[column]);
    std::vector<Label> labels = head;
    labels.push_back({"resource", frame_.columns[column].name});
    switch (measure) {
      case FamilyMeasure::Usage:
        sample(name, labels, in_base_unit(unit, value.usage), timestamp);
        return;
      case FamilyMeasure::Limit:
        sample(name, labels, in_base_unit(unit, value.limit), timestamp);
        return;
      case FamilyMeasure::Faults:
        break;
    }
    sample(name, labels, static_cast<double>(value.faults), timestamp);
  }

  // A series' samples by their bucket's start: a detail report lists the buckets that only the
  // reguard data has after the others.
  template <typename Value>
  static void in_time_order(std::vector<std::pair<std::int64_t, Value>>& series) {
    std::stable_sort(series.begin(), series.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // The samples of one family of KAP cells: the columns of `unit` (every column without one).
  // A summary's samples go record by record; a detail report's series by series (one column
  // over time, held as its times and values only), in time order.
  void cells(const std::string& name, FamilyMeasure measure, std::optional<BaseUnit> unit) {
    const auto in_family = [&](std::size_t column) {
      return !unit || base_unit(frame_.columns[column]) == *unit;
    };
    if (frame_.detail) {
      const std::vector<Label> head = {{"id", frame_.id ? std::to_string(*frame_.id) : ""}};
      for (std::size_t column = 0; column < frame_.columns.size(); ++column) {
        if (!in_family(column)) continue;
        std::vector<std::pair<std::int64_t, ResourceCell>> series;
        records_(RecordSink{{}, {}, [&](const DetailRow& row) {
                              if (column < row.cells.size()) {
                                series.emplace_back(row.from, row.cells[column]);
                              }
                            }});
        in_time_order(series);
        for (const auto& [from, value] : series) cell(name, measure, column, head, value, from);
      }
      return;
    }
    const auto each_cell = [&](const std::vector<Label>& head,
                               const std::vector<ResourceCell>& values) {
      for (std::size_t column = 0; column < frame_.columns.size() && column < values.size();
           ++column) {
        if (in_family(column)) cell(name, measure, column, head, values[column], std::nullopt);
      }
    };
    records_(RecordSink{[&](const AccountRecord& record) {
                          if (!listed_as_reseller(record))
                            each_cell(account_head(record), record.cells);
                        },
                        [&](const ResellerRecord& record) {
                          each_cell({{"record", "reseller"},
                                     {"id", std::to_string(record.id)},
                                     {"user", record.name},
                                     {"reseller", ""}},
                                    record.cells);
                        },
                        {}});
  }

  bool listed_as_reseller(const AccountRecord& record) const {
    return record.reseller_form && reseller_ids_.contains(record.id);
  }

  static std::vector<Label> account_head(const AccountRecord& record) {
    return {{"record", record.reseller_form ? "reseller" : "account"},
            {"id", std::to_string(record.id)},
            {"user", record.name},
            {"reseller", record.reseller_form ? "" : record.reseller}};
  }

  void mysql(const std::string& name, std::string_view unit, std::string_view help,
             MysqlValue value) {
    descriptor(name, unit, help);
    if (frame_.detail) {
      const std::vector<Label> head = {{"id", frame_.id ? std::to_string(*frame_.id) : ""}};
      std::vector<std::pair<std::int64_t, double>> series;
      records_(RecordSink{{}, {}, [&](const DetailRow& row) {
                            if (row.mysql)
                              series.emplace_back(row.from, mysql_value(*row.mysql, value));
                          }});
      in_time_order(series);
      for (const auto& [from, number] : series) sample(name, head, number, from);
      return;
    }
    records_(RecordSink{[&](const AccountRecord& record) {
                          if (record.mysql) {
                            sample(name, account_head(record), mysql_value(*record.mysql, value),
                                   std::nullopt);
                          }
                        },
                        {},
                        {}});
  }

  const Report& frame_;
  const RecordSource& records_;
  const TextSink& sink_;
  std::string pending_;
  std::unordered_set<std::int64_t> reseller_ids_;  // of a summary's reseller records
};

}  // namespace

void write_openmetrics(const Report& frame, const RecordSource& records, const TextSink& sink) {
  Writer(frame, records, sink).write();
}

std::string render_openmetrics(const Report& report) {
  std::string out;
  write_openmetrics(report, held_records(report), [&out](std::string_view text) { out += text; });
  return out;
}

}  // namespace kapstats_people
