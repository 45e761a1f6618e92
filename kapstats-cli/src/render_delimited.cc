#include <string_view>
#include <vector>

#include "kapstats_cli/render.h"
#include "kapstats_cli/time_text.h"
#include "report_fields.h"

namespace kapstats_cli {
namespace {

struct Delimited {
  char separator;
  std::string out;

  void field(std::string_view text, bool first) {
    if (!first) out += separator;
    if (separator == ',') {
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
    for (char c : text) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
  }

  void end_line() { out += separator == ',' ? "\r\n" : "\n"; }

  void line(const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) field(fields[i], i == 0);
    end_line();
  }
};

std::string text_of(const JsonValue* value) { return value == nullptr ? "" : plain_text(*value); }

std::vector<std::string> values_of(const std::vector<Field>& fields, const JsonObject& record) {
  std::vector<std::string> texts;
  for (const Field& field : fields) texts.push_back(text_of(field.value(record)));
  return texts;
}

std::vector<std::string> names_of(const std::vector<Field>& fields) {
  std::vector<std::string> names;
  for (const Field& field : fields) names.push_back(field.name);
  return names;
}

void write_summary(const Report& report, Delimited& out) {
  const std::vector<Field> values = value_fields(report, report.with_mysql);
  std::vector<std::string> header = {"record", "id", "name", "domain", "reseller"};
  for (const std::string& name : names_of(values)) header.push_back(name);
  out.line(header);
  for (const JsonObject& record : report.users) {
    // An entry of a reseller's own KAP without usage is written in the reseller form.
    const bool reseller_form = record.find("name") != nullptr;
    std::vector<std::string> line = {
        reseller_form ? "reseller" : "account", text_of(record.find("id")),
        text_of(record.find(reseller_form ? "name" : "username")), text_of(record.find("domain")),
        text_of(record.find("reseller"))};
    for (std::string& text : values_of(values, record)) line.push_back(std::move(text));
    out.line(line);
  }
  for (const JsonObject& record : report.resellers) {
    std::vector<std::string> line = {"reseller", text_of(record.find("id")),
                                     text_of(record.find("name")), "", ""};
    for (std::string& text : values_of(values, record)) line.push_back(std::move(text));
    out.line(line);
  }
}

void write_detail(const Report& report, Delimited& out) {
  const std::vector<Field> values = value_fields(report, report.with_mysql);
  std::vector<std::string> header = {"from", "to", "from_local", "to_local"};
  for (const std::string& name : names_of(values)) header.push_back(name);
  out.line(header);
  for (const JsonObject& record : report.rows) {
    const JsonValue* from = record.find("from");
    const JsonValue* to = record.find("to");
    std::vector<std::string> line = {text_of(from), text_of(to),
                                     from ? iso_local_time(integer_of(*from)) : "",
                                     to ? iso_local_time(integer_of(*to)) : ""};
    for (std::string& text : values_of(values, record)) line.push_back(std::move(text));
    out.line(line);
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
  return std::move(out.out);
}

}  // namespace kapstats_cli
