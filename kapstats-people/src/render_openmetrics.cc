#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kapstats_core/number_format.h"
#include "kapstats_core/text.h"
#include "kapstats_people/columns.h"
#include "kapstats_people/records.h"
#include "kapstats_people/render.h"

namespace kapstats_people {
namespace {

constexpr std::string_view PREFIX = "orvane_statistics_";
constexpr const char* NOT_AVAILABLE = "N/A";

// The shortest text that reads back as `value`.
std::string shortest(double value) {
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

// `value` as the document writes it, its decimal point moved by `shift` places, in the shortest
// form that reads back: 20.17 percent of a core is the ratio 0.2017, not the
// 0.20170000000000002 that dividing the double by 100 gives. Nothing for a value that is not
// finite (the document writes it as 0, which it is not).
std::optional<std::string> number_text(double value, int shift) {
  if (!std::isfinite(value)) return std::nullopt;
  if (shift == 0) return shortest(value);
  // The document's digits, as exact decimal text, with the exponent moved.
  const std::string text = kapstats_core::format_report_double(value);
  const std::size_t e = text.find_first_of("eE");
  const std::string mantissa = text.substr(0, e);
  const long exponent = e == std::string::npos ? 0 : std::strtol(text.c_str() + e + 1, nullptr, 10);
  const std::string moved = mantissa + "e" + std::to_string(exponent + shift);
  return shortest(std::strtod(moved.c_str(), nullptr));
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

// The labels of a name the report has: none for one it does not know ("N/A") or an empty one.
void add_name_label(std::vector<Label>& labels, std::string_view name, const std::string& value) {
  if (!value.empty() && value != NOT_AVAILABLE) labels.push_back({name, value});
}

std::string label_set(const std::vector<Label>& labels) {
  if (labels.empty()) return "";
  std::string out = "{";
  for (const Label& label : labels) {
    if (out.size() > 1) out += ',';
    out += std::string(label.name) + "=\"" + label_value(label.value) + '"';
  }
  return out + "}";
}

// A value family of the value table, as OpenMetrics names it, with the columns it holds (a KAP
// value of one resource has one; the faults of every column share one, labelled by resource).
struct Family {
  std::string name;
  std::string unit;
  std::string type = "gauge";
  std::string help;
  std::vector<ColumnSpec> columns;
};

// The help of a value's family: what it is, in which unit, over the time it stands for.
std::string value_help(const ColumnSpec& column, bool detail) {
  const std::string over = detail ? " of the samples a row stands for (stamped at its end)"
                                  : " over the report's window";
  std::string unit;
  if (column.family_unit == "ratio") {
    unit = ", as a ratio of one core (1 is a full core),";
  } else if (!column.unit.empty()) {
    unit = ", in " + column.unit + ",";
  }
  if (is_mysql(column.source)) {
    // Reguard's values: the mean of the samples, and the limits of the latest one.
    const std::string samples = detail ? "a row's reguard samples (stamped at its end)"
                                       : "the account's reguard samples in the report's window";
    if (!unit.empty()) unit.pop_back();  // no comma at the end
    return column.help + " " + samples + unit;
  }
  return column.help + unit + over;
}

std::vector<Family> families_of(const ReportFrame& frame) {
  std::vector<Family> families;
  const std::vector<ColumnSpec> values = value_columns(frame.columns, frame.with_mysql);
  Family faults;
  faults.name = std::string(PREFIX) + (frame.detail ? "faults" : "window_faults");
  faults.type = frame.detail ? "counter" : "gauge";
  faults.help = frame.detail
                    ? "Limit hits counted from the start of the report's window, by resource"
                    : "Limit hits counted over the report's window (orvane_statistics_window_"
                      "seconds long), by resource";
  for (const ColumnSpec& column : values) {
    if (column.family.empty()) continue;  // a word that names no resource
    if (column.source == Source::Faults) {
      faults.columns.push_back(column);
      continue;
    }
    families.push_back(Family{std::string(PREFIX) + column.family,
                              column.family_unit,
                              "gauge",
                              value_help(column, frame.detail),
                              {column}});
  }
  if (!faults.columns.empty()) families.push_back(std::move(faults));
  return families;
}

// Writes the families of a report to a sink: each family's descriptor lines, then its samples,
// all before the next family. The samples of a family are gathered by a pass over the records of
// its own, so that no family is ever held whole.
class Writer {
 public:
  Writer(const ReportFrame& frame, const RecordStream& records, const TextSink& sink)
      : frame_(frame), records_(records), sink_(sink) {}

  void write() {
    if (frame_.detail) {
      detail();
    } else {
      summary();
    }
    pending_ += "# EOF\n";
    flush();
  }

 private:
  static constexpr std::size_t FLUSH_BYTES = 64 * 1024;

  void descriptor(const std::string& name, std::string_view type, std::string_view unit,
                  std::string_view help) {
    pending_ += "# TYPE " + name + " " + std::string(type) + "\n";
    if (!unit.empty()) pending_ += "# UNIT " + name + ' ' + std::string(unit) + '\n';
    pending_ += "# HELP " + name + ' ' + std::string(help) + '\n';
  }

  void sample(const std::string& name, const std::vector<Label>& labels,
              const std::optional<std::string>& value, std::optional<std::int64_t> timestamp) {
    if (!value) return;
    pending_ += name + label_set(labels) + ' ' + *value;
    if (timestamp) pending_ += ' ' + std::to_string(*timestamp);
    pending_ += '\n';
    if (pending_.size() >= FLUSH_BYTES) flush();
  }

  void gauge(const std::string& name, std::string_view unit, std::string_view help,
             std::int64_t value) {
    descriptor(name, "gauge", unit, help);
    sample(name, {}, std::to_string(value), std::nullopt);
  }

  void flush() {
    sink_(pending_);
    pending_.clear();
  }

  // A value of a series, held as a number until it is written.
  using Number = std::variant<std::int64_t, double>;

  static std::optional<Number> number_of(const FieldValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return Number(*integer);
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return Number(as_number(value));
  }

  static std::optional<std::string> number_text(const Number& number, int shift) {
    if (const auto* integer = std::get_if<std::int64_t>(&number)) {
      if (shift == 0) return std::to_string(*integer);
      // A whole limit (reguard's CPU, 400 percent) as the ratio 4.
      return shortest(
          std::strtod((std::to_string(*integer) + "e" + std::to_string(shift)).c_str(), nullptr));
    }
    return kapstats_people::number_text(std::get<double>(number), shift);
  }

  static std::optional<std::string> value_text(const ColumnSpec& column, const FieldValue& value) {
    const std::optional<Number> number = number_of(value);
    if (!number) return std::nullopt;
    return number_text(*number, column.decimal_shift);
  }

  // The summary: the window, the names, then a family at a time, record by record.
  void summary() {
    gauge(std::string(PREFIX) + "window_start_seconds", "seconds",
          "Start of the report's window, Unix time", frame_.from);
    gauge(std::string(PREFIX) + "window_end_seconds", "seconds",
          "End of the report's window, Unix time", frame_.to);
    gauge(std::string(PREFIX) + "window_seconds", "seconds", "Length of the report's window",
          frame_.to - frame_.from);
    if (frame_.hourly) {
      gauge(std::string(PREFIX) + "hourly_rows_start_seconds", "seconds",
            "Start of the part of the window read from hourly rows, Unix time",
            std::max(frame_.hourly->first - 1, frame_.from));
      gauge(std::string(PREFIX) + "hourly_rows_end_seconds", "seconds",
            "End of the part of the window read from hourly rows, Unix time",
            std::min(frame_.hourly->second, frame_.to));
    }
    // A reseller's own KAP can be listed twice: among the accounts (from its reguard rows alone,
    // with no KAP values) and as a reseller. A series is one id's: the reseller's record holds
    // its values.
    RecordVisitor resellers;
    resellers.reseller = [this](const ResellerRecord& record) { reseller_ids_.insert(record.id); };
    records_(resellers);
    info_families();
    for (const Family& family : families_of(frame_)) {
      descriptor(family.name, family.type, family.unit, family.help);
      RecordVisitor visitor;
      visitor.account = [&](const AccountRecord& record) {
        if (record.reseller_form && reseller_ids_.contains(record.id)) return;
        values(family, record);
      };
      visitor.reseller = [&](const ResellerRecord& record) { values(family, record); };
      records_(visitor);
    }
  }

  void info_families() {
    const std::string accounts = std::string(PREFIX) + "account_info";
    descriptor(accounts, "gauge", "",
               "An account of the report, with its user name, domain and reseller (1)");
    RecordVisitor visitor;
    visitor.account = [&](const AccountRecord& record) {
      if (record.reseller_form) return;
      std::vector<Label> labels = {{"id", std::to_string(record.id)}};
      add_name_label(labels, "user", record.name);
      add_name_label(labels, "domain", record.domain);
      add_name_label(labels, "reseller", record.reseller);
      sample(accounts, labels, "1", std::nullopt);
    };
    records_(visitor);
    const std::string resellers = std::string(PREFIX) + "reseller_info";
    descriptor(resellers, "gauge", "", "A reseller's own KAP, with the reseller's user name (1)");
    std::unordered_set<std::int64_t> seen;
    RecordVisitor reseller_visitor;
    const auto reseller = [&](std::int64_t id, const std::string& name) {
      if (!seen.insert(id).second) return;
      std::vector<Label> labels = {{"id", std::to_string(id)}};
      add_name_label(labels, "user", name);
      sample(resellers, labels, "1", std::nullopt);
    };
    reseller_visitor.account = [&](const AccountRecord& record) {
      if (record.reseller_form) reseller(record.id, record.name);
    };
    reseller_visitor.reseller = [&](const ResellerRecord& record) {
      reseller(record.id, record.name);
    };
    records_(reseller_visitor);
  }

  template <typename Record>
  void values(const Family& family, const Record& record) {
    for (const ColumnSpec& column : family.columns) {
      std::vector<Label> labels = {{"id", std::to_string(record.id)}};
      if (column.source == Source::Faults) labels.push_back({"resource", column.column});
      sample(family.name, labels, value_text(column, value_of(column, record)), std::nullopt);
    }
  }

  // The detail report: a family at a time, each series (one column over time) held as its times
  // and values only; a sample per row that has the value, stamped at the end of its span.
  void detail() {
    const std::vector<Label> head = {{"id", std::to_string(frame_.id.value_or(0))}};
    std::vector<Label> info = head;
    if (frame_.name) add_name_label(info, "user", *frame_.name);
    const std::string account = std::string(PREFIX) + "account_info";
    descriptor(account, "gauge", "", "The report's account, with its user name (1)");
    series([](const DetailRow&) { return std::optional<Number>(std::int64_t{1}); }, account, info);
    const std::string samples = std::string(PREFIX) + "row_samples";
    descriptor(samples, "gauge", "", "How many samples a row's values are the average of");
    series(
        [](const DetailRow& row) {
          return row.kap ? std::optional<Number>(row.samples) : std::nullopt;
        },
        samples, head);
    const std::string hourly = std::string(PREFIX) + "row_from_hourly_rows";
    descriptor(hourly, "gauge", "",
               "1 when a row's values were read from hourly rows, wholly or in part; 0 when from "
               "raw samples alone");
    series(
        [](const DetailRow& row) {
          if (!row.kap) return std::optional<Number>();
          return std::optional<Number>(std::int64_t{row.source == RowSource::Raw ? 0 : 1});
        },
        hourly, head);
    for (const Family& family : families_of(frame_)) {
      descriptor(family.name, family.type, family.unit, family.help);
      for (const ColumnSpec& column : family.columns) {
        std::vector<Label> labels = head;
        if (column.source == Source::Faults) {
          labels.push_back({"resource", column.column});
          faults(family.name + "_total", column, labels);
          continue;
        }
        series([&](const DetailRow& row) { return number_of(value_of(column, row)); }, family.name,
               labels, column.decimal_shift);
      }
    }
  }

  // One series of the detail: a sample per row with a value, at the end of the row's span. The
  // series is held as times and numbers only.
  template <typename Value>
  void series(const Value& value_of_row, const std::string& name, const std::vector<Label>& labels,
              int shift = 0) {
    std::vector<std::pair<std::int64_t, Number>> points;
    RecordVisitor visitor;
    visitor.row = [&](const DetailRow& row) {
      const std::optional<Number> value = value_of_row(row);
      if (value) points.emplace_back(row.span_to, *value);
    };
    records_(visitor);
    for (const auto& [at, value] : points) sample(name, labels, number_text(value, shift), at);
  }

  // The faults of one column as a counter: the sum of its rows' counts up to and with each row.
  void faults(const std::string& name, const ColumnSpec& column, const std::vector<Label>& labels) {
    std::vector<std::pair<std::int64_t, std::int64_t>> points;
    std::int64_t total = 0;
    RecordVisitor visitor;
    visitor.row = [&](const DetailRow& row) {
      const FieldValue value = value_of(column, row);
      if (std::holds_alternative<std::monostate>(value)) return;
      const auto* count = std::get_if<std::int64_t>(&value);
      if (count != nullptr && *count > 0 && __builtin_add_overflow(total, *count, &total)) {
        total = std::numeric_limits<std::int64_t>::max();
      }
      points.emplace_back(row.span_to, total);
    };
    records_(visitor);
    for (const auto& [at, count] : points) sample(name, labels, std::to_string(count), at);
  }

  const ReportFrame& frame_;
  const RecordStream& records_;
  const TextSink& sink_;
  std::string pending_;
  std::unordered_set<std::int64_t> reseller_ids_;  // of a summary's reseller records
};

}  // namespace

void write_openmetrics(const ReportFrame& frame, const RecordStream& records,
                       const TextSink& sink) {
  Writer(frame, records, sink).write();
}

}  // namespace kapstats_people
