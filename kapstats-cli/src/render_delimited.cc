/*
 * Renders a report as delimited text in one string. A detail report becomes a line per bucket, a
 * summary a line per account or reseller. The header and the record lines take their value columns
 * from the same field list, which keeps them aligned; the leading columns are written out by hand
 * and must be kept in step.
 */
#include <string_view>
#include <vector>

#include "kapstats_cli/render.h"
#include "kapstats_cli/time_text.h"
#include "report_fields.h"

namespace kapstats_cli {
namespace {

// The separator selects more than the character between fields: a comma brings quoting and CRLF
// line ends, another separator brings blanks for control characters and plain LF.
struct Delimited {
  char separator;
  std::string out;

  void field(std::string_view text, bool first) {
    if (!first) out += separator;
    if (separator == ',') {
      // Only a field holding a comma, a quote or a line break is quoted, with inner quotes
      // doubled: say "hi" becomes "say ""hi""".
      if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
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
    // This form has no quoting, so a tab or line break inside a value would shift the columns;
    // each becomes one space.
    for (char c : text) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
  }

  void end_line() { out += separator == ',' ? "\r\n" : "\n"; }

  void line(const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) field(fields[i], i == 0);
    end_line();
  }
};

// A missing value still gives a field, though an empty one, so the fields after it keep their
// places.
std::string text_of(const JsonValue* value) { return value == nullptr ? "" : plain_text(*value); }

// `head` followed by the record's value of each field.
std::vector<std::string> with_values(std::vector<std::string> head,
                                     const std::vector<Field>& fields, const JsonObject& record) {
  for (const Field& field : fields) head.push_back(text_of(field.value(record)));
  return head;
}

// `head` followed by the name of each field.
std::vector<std::string> with_names(std::vector<std::string> head,
                                    const std::vector<Field>& fields) {
  for (const Field& field : fields) head.push_back(field.name);
  return head;
}

void write_summary(const Report& report, Delimited& out) {
  const std::vector<Field> values = value_fields(report, report.with_mysql);
  out.line(with_names({"record", "id", "name", "domain", "reseller"}, values));
  for (const JsonObject& record : report.users) {
    // An entry of a reseller's own KAP without usage is written in the reseller form.
    const bool reseller_form = record.find("name") != nullptr;
    out.line(with_values({reseller_form ? "reseller" : "account", text_of(record.find("id")),
                          text_of(record.find(reseller_form ? "name" : "username")),
                          text_of(record.find("domain")), text_of(record.find("reseller"))},
                         values, record));
  }
  for (const JsonObject& record : report.resellers) {
    // Domain and reseller stay empty here, to fill the five leading columns of the header.
    out.line(
        with_values({"reseller", text_of(record.find("id")), text_of(record.find("name")), "", ""},
                    values, record));
  }
}

void write_detail(const Report& report, Delimited& out) {
  const std::vector<Field> values = value_fields(report, report.with_mysql);
  out.line(with_names({"from", "to", "from_local", "to_local"}, values));
  for (const JsonObject& record : report.rows) {
    const JsonValue* from = record.find("from");
    const JsonValue* to = record.find("to");
    // A bucket bound that is missing leaves its local time empty as well.
    out.line(with_values({text_of(from), text_of(to), from ? iso_local_time(integer_of(*from)) : "",
                          to ? iso_local_time(integer_of(*to)) : ""},
                         values, record));
  }
}

}  // namespace

std::string render_delimited(const Report& report, char separator) {
  Delimited out{separator, {}};
  if (report.detail) {
    write_detail(report, out);
  } else {
    write_summary(report, out);
  }
  // The move is needed because a returned member, unlike a returned local variable, would be
  // copied.
  return std::move(out.out);
}

}  // namespace kapstats_cli
