#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kapstats_core/saturating.h"
#include "kapstats_people/columns.h"
#include "kapstats_people/records.h"
#include "kapstats_people/render.h"
#include "kapstats_people/time_text.h"

namespace kapstats_people {
namespace {

// A text cell from outside the program (a name, a domain, a reseller) as a spreadsheet may take
// it: C0 controls and DEL written as "\xNN" (TAB, CR and LF are left to the separator's rule),
// and a cell that starts with =, +, -, @, TAB or CR behind a ' so that it never reads as a
// formula. Returns whether the cell must be quoted in CSV.
bool make_safe(std::string& text) {
  std::string safe;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      safe += escaped;
    } else {
      safe += c;
    }
  }
  const bool formula =
      !safe.empty() && std::string_view("=+-@\t\r").find(safe[0]) != std::string_view::npos;
  text = formula ? "'" + safe : std::move(safe);
  return formula;
}

// Appends the fields of one line to `out`: CSV quotes a field that needs it (RFC 4180), TSV
// blanks a tab, CR or LF inside one.
struct Line {
  char separator;
  std::string& out;

  void field(std::string_view text, bool first, bool quoted = false) {
    if (!first) out += separator;
    if (separator == ',') {
      if (!quoted && text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
      }
      out += '"';
      for (char c : text) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
      return;
    }
    for (char c : text) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
  }

  void end() { out += separator == ',' ? "\r\n" : "\n"; }

  void fields(const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) field(fields[i], i == 0);
    end();
  }

  // A line whose fields `texts` (indexes) hold text from outside the program.
  void fields(std::vector<std::string> fields, std::initializer_list<std::size_t> texts) {
    std::vector<bool> quoted(fields.size(), false);
    for (std::size_t i : texts) quoted[i] = make_safe(fields[i]);
    for (std::size_t i = 0; i < fields.size(); ++i) field(fields[i], i == 0, quoted[i]);
    end();
  }
};

// `head` followed by the record's value of each column, as the document writes it.
template <typename Record>
std::vector<std::string> with_values(std::vector<std::string> head,
                                     const std::vector<ColumnSpec>& columns, const Record& record) {
  for (const ColumnSpec& column : columns) head.push_back(document_text(value_of(column, record)));
  return head;
}

// `head` followed by the key of each column.
std::vector<std::string> with_keys(std::vector<std::string> head,
                                   const std::vector<ColumnSpec>& columns) {
  for (const ColumnSpec& column : columns) head.push_back(column.key);
  return head;
}

// The lines of a comparison: a summary's records with "presence" (both, new or gone) after the
// source and each value's earlier value, change and relative change; a detail report's rows with
// the earlier row's start ("before_from", "before_from_local") after the source and each value's
// earlier value. A value a window does not have is an empty field.
template <typename Flush>
void write_compared_delimited(const ReportFrame& frame, const RecordStream& records,
                              const std::vector<ColumnSpec>& values, struct Line& line,
                              const Flush& flush);

// With --compare, each value column followed by its earlier value and, in a summary, the change
// and the relative change.
std::vector<std::string> compared_keys(std::vector<std::string> head,
                                       const std::vector<ColumnSpec>& columns, bool changes) {
  for (const ColumnSpec& column : columns) {
    head.push_back(column.key);
    head.push_back(column.key + "_before");
    if (!changes) continue;
    head.push_back(column.key + "_change");
    head.push_back(column.key + "_relative_change");
  }
  return head;
}

template <typename Record>
std::vector<std::string> compared_values(std::vector<std::string> head,
                                         const std::vector<ColumnSpec>& columns,
                                         const Record& record, bool changes) {
  const Record earlier = earlier_record(record);
  for (const ColumnSpec& column : columns) {
    const FieldValue now = value_of(column, record);
    const FieldValue before = record.before ? value_of(column, earlier) : FieldValue{};
    head.push_back(document_text(now));
    head.push_back(document_text(before));
    if (!changes) continue;
    const std::optional<Change> change = change_of(now, before);
    if (!change) {
      head.resize(head.size() + 2);
      continue;
    }
    head.push_back(change->counts
                       ? std::to_string(kapstats_core::saturating_int64(change->absolute))
                       : document_text(change->absolute));
    head.push_back(change->relative ? document_text(*change->relative) : "");
  }
  return head;
}

template <typename Flush>
void write_compared_delimited(const ReportFrame& frame, const RecordStream& records,
                              const std::vector<ColumnSpec>& values, Line& line,
                              const Flush& flush) {
  if (frame.detail) {
    line.fields(compared_keys({"from", "to", "from_local", "to_local", "span_from", "span_to",
                               "samples", "source", "before_from", "before_from_local"},
                              values, false));
  } else {
    line.fields(compared_keys({"record", "id", "name", "domain", "reseller", "source", "presence"},
                              values, true));
  }
  flush();
  const std::string source =
      frame.columns.empty() ? std::string() : std::string(source_word(window_source(frame)));
  const auto presence = [](Presence of) {
    return of == Presence::Both ? std::string("both") : std::string(presence_word(of));
  };
  RecordVisitor visitor;
  visitor.account = [&](const AccountRecord& record) {
    line.fields(
        compared_values(
            {record.reseller_form ? "reseller" : "account", std::to_string(record.id), record.name,
             record.reseller_form ? "" : record.domain, record.reseller_form ? "" : record.reseller,
             source, presence(record.presence)},
            values, record, true),
        {2, 3, 4});
    flush();
  };
  visitor.reseller = [&](const ResellerRecord& record) {
    line.fields(compared_values({"reseller", std::to_string(record.id), record.name, "", "", source,
                                 presence(record.presence)},
                                values, record, true),
                {2});
    flush();
  };
  visitor.row = [&](const DetailRow& record) {
    line.fields(compared_values(
        {std::to_string(record.from), std::to_string(record.to), iso_local_time(record.from),
         iso_local_time(record.to), std::to_string(record.span_from),
         std::to_string(record.span_to), record.kap ? std::to_string(record.samples) : "",
         record.kap ? std::string(source_word(record.source)) : "",
         record.before ? std::to_string(record.before->from) : "",
         record.before ? iso_local_time(record.before->from) : ""},
        values, record, false));
    flush();
  };
  records(visitor);
}

}  // namespace

void write_delimited(const ReportFrame& frame, const RecordStream& records, char separator,
                     const TextSink& sink) {
  const std::vector<ColumnSpec> values = value_columns(frame.columns, frame.with_mysql);
  std::string pending;
  const auto flush = [&] {
    sink(pending);
    pending.clear();
  };
  Line line{separator, pending};
  if (frame.compare) {
    write_compared_delimited(frame, records, values, line, flush);
    return;
  }
  if (frame.detail) {
    line.fields(with_keys(
        {"from", "to", "from_local", "to_local", "span_from", "span_to", "samples", "source"},
        values));
  } else {
    std::vector<std::string> head =
        with_keys({"record", "id", "name", "domain", "reseller", "source"}, values);
    if (!frame.periods.empty()) {
      head.push_back("period_start");
      head.push_back("period_value");
    }
    line.fields(head);
  }
  flush();
  // What a summary's KAP figures were read from, and so what its peaks are; none without them.
  const std::string source =
      frame.columns.empty() ? std::string() : std::string(source_word(window_source(frame)));
  // After a record with values per period, a line per period: "period", its id and name, the
  // period's start in local time and the ordering value, empty where it has no row.
  const std::size_t blanks = 3 + values.size();
  const auto period_lines = [&](const std::string& id, const std::string& name,
                                const std::vector<std::optional<double>>& periods) {
    for (std::size_t p = 0; p < frame.periods.size(); ++p) {
      std::vector<std::string> fields = {"period", id, name};
      fields.resize(3 + blanks);
      fields.push_back(iso_local_time(frame.periods[p].first));
      const std::optional<double> value = p < periods.size() ? periods[p] : std::nullopt;
      // Fault counts are counts, as the document writes them.
      const bool count = frame.order.column.any_faults ||
                         frame.order.column.measure == kapstats_db::OrderMeasure::Faults;
      fields.push_back(!value  ? ""
                       : count ? document_text(kapstats_core::saturating_int64(*value))
                               : document_text(*value));
      line.fields(std::move(fields), {2});
    }
  };
  const auto with_period_fields = [&](std::vector<std::string> fields) {
    if (!frame.periods.empty()) fields.resize(fields.size() + 2);
    return fields;
  };
  RecordVisitor visitor;
  // An entry of a reseller's own KAP without usage is written in the reseller form.
  visitor.account = [&](const AccountRecord& record) {
    line.fields(with_period_fields(with_values(
                    {record.reseller_form ? "reseller" : "account", std::to_string(record.id),
                     record.name, record.reseller_form ? "" : record.domain,
                     record.reseller_form ? "" : record.reseller, source},
                    values, record)),
                {2, 3, 4});
    period_lines(std::to_string(record.id), record.name, record.periods);
    flush();
  };
  visitor.reseller = [&](const ResellerRecord& record) {
    line.fields(
        with_period_fields(with_values(
            {"reseller", std::to_string(record.id), record.name, "", "", source}, values, record)),
        {2});
    period_lines(std::to_string(record.id), record.name, record.periods);
    flush();
  };
  visitor.row = [&](const DetailRow& record) {
    line.fields(with_values(
        {std::to_string(record.from), std::to_string(record.to), iso_local_time(record.from),
         iso_local_time(record.to), std::to_string(record.span_from),
         std::to_string(record.span_to), record.kap ? std::to_string(record.samples) : "",
         record.kap ? std::string(source_word(record.source)) : ""},
        values, record));
    flush();
  };
  records(visitor);
}

}  // namespace kapstats_people
