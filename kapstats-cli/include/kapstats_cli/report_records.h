// The three record forms of the report, made from the joined rows: an account record and a
// reseller record of the summary, and a row of the detail report; and the one writer that turns
// them into the document's JSON form. In the document each record holds a header and the
// "usage", "limits" and (when a requested column is other than "mysql") "faults" groups, keyed by
// column name, each column an object with "kap" (from the usage row) and "mysql" (reguard)
// members. Records never fail: missing texts read "N/A" and missing numbers 0.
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
#include "kapstats_people/columns.h"
#include "kapstats_people/report.h"
#include "kapstats_plugins/user_info.h"

namespace kapstats_cli {

// The reguard limits of one account: CPU, and I/O already multiplied by 1024.
struct RgdLimitPair {
  double cpu = 0;
  double io = 0;
};

// What the records of one report share.
struct RecordSettings {
  std::vector<kapstats_people::ReportColumn> columns;  // requested KAP columns, each once
  bool with_mysql = false;  // add the reguard values (never to reseller records)
  // The value columns of the records (the value table's rows for `columns` and `with_mysql`),
  // made once for all the records.
  std::vector<kapstats_people::ColumnSpec> values;
  std::int64_t reseller_id_offset = RESELLER_ID_OFFSET;
  kapstats_people::OrderKey order;  // the summary's ordering
};

// The settings of the requested `columns` (in request order, duplicates allowed): the KAP
// columns each once, "mysql" left out.
RecordSettings record_settings(const std::vector<ReportColumn>& columns, bool with_mysql,
                               std::int64_t reseller_id_offset,
                               const kapstats_people::OrderKey& order);

// The name of user id `uid` as decided once for a report: the control panel's user name when
// its record (`info`, or nullptr) has a non-empty one, else the system's, else nothing. The
// password database is asked only when the panel has no name.
std::optional<std::string> decided_name(std::int64_t uid, const kapstats_plugins::UserInfo* info,
                                        const kapstats_core::Accounts& accounts);

// `info` is the account's record from the control panel, or nullptr; `name` its decided name;
// `index` finds the domain and reseller of a name the panel has under another id. An entry whose
// key is a reseller id is built in the reseller form (named only when `info` is given).
kapstats_people::AccountRecord account_record(const ReportEntry& entry,
                                              const RecordSettings& settings,
                                              const kapstats_plugins::UserInfo* info,
                                              const std::optional<std::string>& name,
                                              const std::optional<RgdLimitPair>& limits,
                                              const kapstats_plugins::UserIndex& index);

// `owner_name` is the decided name of the reseller's own user id when the control panel has a
// record of it, else nothing. Never carries reguard values.
kapstats_people::ResellerRecord reseller_record(const ReportEntry& entry,
                                                const RecordSettings& settings,
                                                const std::optional<std::string>& owner_name);

// `from` is the entry's key (the bucket start) and `to` the key plus `time_unit`, at most the
// largest int64.
kapstats_people::DetailRow detail_row(const ReportEntry& entry, const RecordSettings& settings,
                                      std::int64_t time_unit,
                                      const std::optional<RgdLimitPair>& limits);

// The records in the document's exact JSON form, every value where the value table places it:
// members in byte order of their keys, usage and limits doubles, fault counts and the reguard
// values other than CPU integers; with the reguard values but no KAP column, "cpu" and "io" also
// carry "kap" 0.0.
JsonObject record_json(const kapstats_people::AccountRecord& record,
                       const RecordSettings& settings);
JsonObject record_json(const kapstats_people::ResellerRecord& record,
                       const RecordSettings& settings);
JsonObject record_json(const kapstats_people::DetailRow& record, const RecordSettings& settings);

}  // namespace kapstats_cli
