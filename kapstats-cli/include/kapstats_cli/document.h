// The report document: one compact JSON object per run, in its success form (with the records of
// a summary or a detail report) or its error form (a message in "result"), always with the
// reguard status members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kapstats_cli/json.h"
#include "kapstats_core/reguard_status.h"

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

// The error form: `message` as "result", the timestamp and the reguard status members.
std::string error_document(const std::string& message, std::int64_t now,
                           const kapstats_core::ReguardStatus& reguard);

}  // namespace kapstats_cli
