// The three record forms of the report: an account record and a reseller record of the summary,
// and a row of the detail report. Each holds a header and the "usage", "limits" and (when a
// requested column is other than "mysql") "faults" groups, keyed by column name, each column an
// object with "kap" (from the usage row) and "mysql" (reguard) members. Records never fail:
// missing texts read "N/A" and missing numbers 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kapstats_cli/choices.h"
#include "kapstats_cli/json.h"
#include "kapstats_cli/kap_id.h"
#include "kapstats_cli/report_entry.h"
#include "kapstats_core/accounts.h"
#include "kapstats_plugins/user_info.h"

namespace kapstats_cli {

// The reguard limits of one account: CPU, and I/O already multiplied by 1024.
struct RgdLimitPair {
  double cpu = 0;
  double io = 0;
};

// What the records of one report share.
struct RecordSettings {
  std::vector<Column> columns;  // the requested columns, in order, duplicates allowed
  bool with_mysql = false;      // add the reguard values (never to reseller records)
  std::int64_t reseller_id_offset = RESELLER_ID_OFFSET;
  // The names of accounts that the control panel does not name. REQUIRES: not null.
  const kapstats_core::Accounts* accounts = nullptr;
};

// `info` is the account's record from the control panel, or nullptr. An entry whose key is a
// reseller id is built in the reseller form.
JsonObject account_record(const ReportEntry& entry, const RecordSettings& settings,
                          const kapstats_plugins::UserInfo* info,
                          const std::optional<RgdLimitPair>& limits,
                          const kapstats_plugins::UserIndex& index);

// `owner` is the control-panel record of the reseller's own user id, or nullptr. Never carries
// reguard values.
JsonObject reseller_record(const ReportEntry& entry, const RecordSettings& settings,
                           const kapstats_plugins::UserInfo* owner);

// "from" is the entry's key (the bucket start) and "to" the key plus `time_unit`, at most the
// largest int64.
JsonObject detail_row(const ReportEntry& entry, const RecordSettings& settings,
                      std::int64_t time_unit, const std::optional<RgdLimitPair>& limits);

// `value` truncated toward zero to a signed 64-bit integer, saturated at both ends; NaN gives 0.
std::int64_t saturating_int64(double value);

}  // namespace kapstats_cli
