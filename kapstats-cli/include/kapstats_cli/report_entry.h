// ReportEntry: one joined record of a usage row and a reguard row, keyed by KAP id (summary
// mode) or bucket start (detail mode). The report records are built from these.
#pragma once

#include <cstdint>

#include "kapstats_db/rgd_row.h"
#include "kapstats_db/usage_row.h"

namespace kapstats_cli {

// The rows are not copied: an entry points into the lists it was made from, which must outlive
// it.
struct ReportEntry {
  const kapstats_db::UsageRow* usage = nullptr;  // the usage row, or nullptr: all values 0
  const kapstats_db::RgdRow* rgd_row = nullptr;  // the reguard row, or nullptr
  std::int64_t key = 0;
};

}  // namespace kapstats_cli
