// Joins the usage rows of the KAP history with the rows of the reguard history into the entries
// of a report, in report order: the two lists are filtered against each other, administrators'
// rows are left out, resellers' own KAP rows are set apart, and rows of the same account (or of
// the same bucket) are joined. Pure computation in linear time.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_set>
#include <vector>

#include "kapstats_cli/report_entry.h"

namespace kapstats_cli {

struct CombineOptions {
  bool detail = false;            // rows of one KAP by bucket, instead of one row per KAP
  bool rgd_usage_filter = false;  // --by-usage names a mysql column
  bool plain_filters = false;     // --by-fault, or --by-usage naming another column
  bool mysql_ordering = false;    // --order-by names a mysql column
  std::int64_t reseller_id_offset = 0;
};

struct CombinedRows {
  std::vector<ReportEntry> entries;
  std::vector<const kapstats_db::UsageRow*> reseller_rows;  // summary mode only
};

// The entries and reseller rows point into `usage_rows` and `rgd_rows`, which must outlive them.
// Summary mode: with the reguard usage filter only accounts with reguard rows keep their usage
// rows; with plain filters only accounts with usage rows keep their reguard rows; rows owned by
// an administrator are dropped; reseller rows are split out. Then the rows are joined, the
// reguard rows leading under mysql ordering and the account rows otherwise.
CombinedRows combine_rows(const std::deque<kapstats_db::UsageRow>& usage_rows,
                          const std::deque<kapstats_db::RgdRow>& rgd_rows,
                          const CombineOptions& options,
                          const std::unordered_set<std::int64_t>& admin_ids);

// One entry per key: the primary rows in order (the first row of a key counts), each with the
// last secondary row of its key, then the secondary rows whose key the primary list lacks (the
// first row of a key counts). Keys are KAP ids, or bucket starts in `detail` mode.
std::vector<ReportEntry> join_rows(const std::vector<const kapstats_db::UsageRow*>& primary,
                                   const std::vector<const kapstats_db::RgdRow*>& secondary,
                                   bool detail);
std::vector<ReportEntry> join_rows(const std::vector<const kapstats_db::RgdRow*>& primary,
                                   const std::vector<const kapstats_db::UsageRow*>& secondary,
                                   bool detail);

}  // namespace kapstats_cli
