#include "kapstats_cli/document.h"

namespace kapstats_cli {
namespace {

void write_member(std::string_view key, const JsonValue& value, std::string& out) {
  out += ',';
  write_json_string(key, out);
  out += ':';
  write_json(value, out);
}

void write_optional_array(std::string_view key, const std::optional<JsonArray>& records,
                          std::string& out) {
  if (records) write_member(key, *records, out);
}

}  // namespace

std::string write_document(const ReportDocument& document) {
  std::string out = "{";
  write_json_string("result", out);
  out += ':';
  write_json_string(document.result, out);
  write_member("timestamp", document.timestamp, out);
  write_optional_array("users", document.users, out);
  write_optional_array("resellers", document.resellers, out);
  write_optional_array("user", document.user, out);
  write_member("mySqlRgd", document.reguard.status, out);
  if (document.reguard.warning) write_member("warning", *document.reguard.warning, out);
  if (document.reguard.context) {
    JsonObject context;
    for (const auto& [key, value] : *document.reguard.context) context[key] = value;
    write_member("context", context, out);
  }
  out += '}';
  return out;
}

std::string error_document(const std::string& message, std::int64_t now,
                           const kapstats_core::ReguardStatus& reguard) {
  ReportDocument document;
  document.result = message;
  document.timestamp = now;
  document.reguard = reguard;
  return write_document(document);
}

}  // namespace kapstats_cli
