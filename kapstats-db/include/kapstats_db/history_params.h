// What a usage history statement is asked for: the tables, the summary's and the detail's
// parameters, and the part of a window the hourly table covers. Everything in kapstats-db that
// builds or reads a history statement stands above this header; it includes none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kapstats_db/resource.h"

namespace kapstats_db {

// Written wherever the server id belongs; each occurrence becomes a bound placeholder.
inline constexpr const char* SID_MARKER = "__SID_PH__";

inline constexpr const char* RAW_HISTORY_TABLE = "kap_stats2_history";
inline constexpr const char* HOURLY_HISTORY_TABLE = "kap_stats2_history_x60";
// The span of one row of the hourly table, in seconds.
inline constexpr std::int64_t HOURLY_ROW_SECONDS = 3600;

// Keep ids whose average is at least `ratio` of the limit for one of the resources; without any
// resource it keeps every id.
struct UsageFilter {
  std::vector<Resource> resources;
  double ratio = 0;
};

// Keep ids with at least `threshold` limit hits for one of the keys; without any key it keeps
// every id.
struct FaultFilter {
  std::vector<FaultKey> keys;
  double threshold = 0;
};

struct HistoryQuery {
  std::optional<std::int64_t> detail_id;  // present: the detail report of this KAP id
  std::string server_id = "localhost";    // bound as an argument, never written into the text
  OrderColumn order_by;
  std::optional<UsageFilter> usage_filter;
  std::optional<FaultFilter> fault_filter;
  std::optional<std::vector<std::int64_t>> ids;  // restrict the summary to these ids
  std::int64_t from = 0;                         // inclusive, Unix seconds
  std::int64_t to = 0;                           // exclusive
  std::uint64_t time_unit = 300;                 // bucket size of the detail report
  std::uint32_t limit = 10;                      // 0: no limit
};

// The part of the window the hourly table covers, both ends inclusive.
struct HourlyRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  // The raw rows on either side are read in a UNION ALL branch each, not as an OR of the two
  // ranges in one. The rows are the same; only the planners' reading differs.
  bool raw_branches = false;
};

}  // namespace kapstats_db
