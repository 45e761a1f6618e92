// A report held whole for the formats for people (table, CSV, TSV, SVG): the very records the JSON
// document of the run is written from, with what they need to be read without the options: the
// mode, the requested columns, the window and the bucket size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kapstats_cli/gather.h"
#include "kapstats_cli/json.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_cli/time_window.h"
#include "kapstats_core/accounts.h"
#include "kapstats_core/reguard_status.h"

namespace kapstats_cli {

// A value of every record: group, column and member ("usage", "cpu", "kap").
struct RecordPath {
  std::string group;
  std::string column;
  std::string member;
};

struct Report {
  bool detail = false;
  std::optional<std::int64_t> id;    // the detail report's KAP id
  std::vector<std::string> columns;  // requested KAP columns, each once, in request order
  bool with_faults = false;          // the records carry "faults"
  bool with_mysql = false;           // the records carry the reguard values
  TimeWindow window;
  std::int64_t time_unit = 0;  // the detail report's bucket size, in seconds
  std::int64_t timestamp = 0;
  // The summary's ordering as a value of its records: the order column when the records carry
  // it, else the first requested column's usage; nothing when they carry no value at all.
  std::optional<RecordPath> order;
  std::vector<JsonObject> users;      // summary: account records
  std::vector<JsonObject> resellers;  // summary: reseller records
  std::vector<JsonObject> rows;       // detail: one per bucket
  kapstats_core::ReguardStatus reguard;
};

// The report of a run whose data is gathered, its records made by visit_records.
Report collect_report(const RunPlan& plan, const RunData& data, std::int64_t now,
                      const kapstats_core::ReguardStatus& reguard,
                      const kapstats_core::Accounts& accounts);

// The number at `group`/`column`/`member` of a record ("usage", "cpu", "kap"), as written in
// the JSON document, or nothing when the record has no such member.
const JsonValue* record_value(const JsonObject& record, std::string_view group,
                              std::string_view column, std::string_view member);

// `value` as a double, as the document writes it: integers converted, a double that is not
// finite and anything else 0.
double number_of(const JsonValue& value);

// `value` as an integer: doubles truncated (saturating), anything else 0.
std::int64_t integer_of(const JsonValue& value);

// `value` as the JSON document writes it (a number, or a string without its quotes).
std::string plain_text(const JsonValue& value);

}  // namespace kapstats_cli
