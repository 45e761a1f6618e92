/*
 * Writes a report as one JSON object, gathering text in a buffer that goes to a sink. The
 * constructor writes the opening brace and the first member, so whatever follows can begin with a
 * comma. Members and arrays come next, each array closed before the next key, and finish closes
 * the object and hands over what is left. write_document drives the same writer over records
 * already in memory.
 */
#include "kapstats_cli/document.h"

namespace kapstats_cli {
namespace {

void write_member(std::string_view key, const JsonValue& value, std::string& out) {
  out += ',';
  write_json_string(key, out);
  out += ':';
  write_json(value, out);
}

// An absent list leaves its key out, while an empty one is written as "users":[].
void write_optional_array(DocumentWriter& writer, std::string_view key,
                          const std::optional<JsonArray>& records) {
  if (!records) return;
  writer.open_array(key);
  for (const JsonValue& record : *records) writer.add(record);
  writer.close_array();
}

}  // namespace

DocumentWriter::DocumentWriter(TextSink sink, std::string_view result, std::int64_t timestamp)
    : sink_(std::move(sink)), buffer_(1, '{') {
  write_json_string("result", buffer_);
  buffer_ += ':';
  write_json_string(result, buffer_);
  write_member("timestamp", timestamp, buffer_);
}

void DocumentWriter::open_array(std::string_view key) {
  buffer_ += ',';
  write_json_string(key, buffer_);
  buffer_ += ":[";
  first_in_array_ = true;
}

void DocumentWriter::member(std::string_view key, const JsonValue& value) {
  write_member(key, value, buffer_);
}

void DocumentWriter::close_array() { buffer_ += ']'; }

void DocumentWriter::finish(const kapstats_core::ReguardStatus& reguard) {
  write_member("mySqlRgd", reguard.status, buffer_);
  if (reguard.warning) write_member("warning", *reguard.warning, buffer_);
  if (reguard.context) {
    JsonObject context;
    for (const auto& [key, value] : *reguard.context) context[key] = value;
    write_member("context", context, buffer_);
  }
  buffer_ += '}';
  sink_(buffer_);
  buffer_.clear();
}

void DocumentWriter::flush_if_full() {
  if (buffer_.size() < BUFFER_BYTES) return;
  // The sink gets the buffer's text just before it is cleared, so it must use or copy it before
  // returning.
  sink_(buffer_);
  buffer_.clear();
}

std::string write_document(const ReportDocument& document) {
  std::string out;
  DocumentWriter writer([&out](std::string_view text) { out += text; }, document.result,
                        document.timestamp);
  write_optional_array(writer, "users", document.users);
  write_optional_array(writer, "resellers", document.resellers);
  write_optional_array(writer, "user", document.user);
  writer.finish(document.reguard);
  return out;
}

// No list is set, so for "Permission denied" at time 5 the text starts {"result":"Permission
// denied","timestamp":5 and goes straight on to "mySqlRgd".
std::string error_document(const std::string& message, std::int64_t now,
                           const kapstats_core::ReguardStatus& reguard) {
  ReportDocument document;
  document.result = message;
  document.timestamp = now;
  document.reguard = reguard;
  return write_document(document);
}

}  // namespace kapstats_cli
