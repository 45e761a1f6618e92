// ReportEntry: one joined record of a usage row and a reguard row, keyed by KAP id (summary
// mode) or bucket start (detail mode). The report records are built from these.
#pragma once

#include <cstdint>

#include "kapstats_db/rgd_row.h"
#include "kapstats_db/usage_row.h"

namespace kapstats_cli {

struct ReportEntry {
  bool has_usage = false;
  kapstats_db::UsageRow usage;  // all values 0 when has_usage is false
  bool has_rgd = false;
  kapstats_db::RgdRow rgd_row;  // meaningless when has_rgd is false
  std::int64_t key = 0;
};

}  // namespace kapstats_cli
