// The report document: one compact JSON object per run, in its success form (with the records of
// a summary or a detail report) or its error form (a message in "result"), always with the
// reguard status members.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kapstats_cli/json.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_core/text_sink.h"
#include "kapstats_people/records.h"

namespace kapstats_cli {

struct ReportDocument {
  std::string result;                  // "success" or the message of the error form
  std::int64_t timestamp = 0;          // Unix seconds
  std::optional<JsonArray> users;      // summary mode: account records
  std::optional<JsonArray> resellers;  // summary mode: reseller records
  std::optional<JsonArray> user;       // detail mode: detail rows
  kapstats_core::ReguardStatus reguard;
};

// The document text, members in the fixed order "result", "timestamp", "users", "resellers",
// "user", "mySqlRgd", "warning", "context"; absent members are left out. No line feed.
std::string write_document(const ReportDocument& document);

using kapstats_core::TextSink;

// Writes a document to a sink as its records come, holding one record and a buffer of at most
// BUFFER_BYTES at a time: the head ("result", "timestamp"), then each array in turn, then the
// reguard members. The caller opens the arrays in the document's member order.
class DocumentWriter {
 public:
  static constexpr std::size_t BUFFER_BYTES = 65536;

  DocumentWriter(TextSink sink, std::string_view result, std::int64_t timestamp);

  // Opens the array member `key`; REQUIRES: no array is open.
  void open_array(std::string_view key);
  // Writes the member `key`; REQUIRES: no array is open.
  void member(std::string_view key, const JsonValue& value);
  // Adds a record (a JsonValue, or a JsonObject written without wrapping it) to the open array.
  template <typename Record>
  void add(const Record& record) {
    if (!first_in_array_) buffer_ += ',';
    first_in_array_ = false;
    write_json(record, buffer_);
    flush_if_full();
  }
  void close_array();
  // Writes the reguard members and the closing brace, and hands everything left to the sink.
  void finish(const kapstats_core::ReguardStatus& reguard);

 private:
  void flush_if_full();

  TextSink sink_;
  std::string buffer_;
  bool first_in_array_ = true;
};

// Hands `records` to `writer`: each list an array member named as the document names it, each
// record the JSON `to_json` makes of it (an account, reseller or detail record).
template <typename ToJson>
void write_records(DocumentWriter& writer, const kapstats_people::RecordStream& records,
                   const ToJson& to_json) {
  const auto add = [&writer, &to_json](const auto& record) { writer.add(to_json(record)); };
  kapstats_people::RecordVisitor visitor;
  visitor.open = [&writer](kapstats_people::RecordList list) {
    writer.open_array(kapstats_people::record_list_key(list));
  };
  visitor.account = add;
  visitor.reseller = add;
  visitor.row = add;
  visitor.close = [&writer] { writer.close_array(); };
  records(visitor);
}

// The error form: `message` as "result", the timestamp and the reguard status members.
std::string error_document(const std::string& message, std::int64_t now,
                           const kapstats_core::ReguardStatus& reguard);

}  // namespace kapstats_cli
