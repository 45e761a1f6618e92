// UsageRow: one row of the usage history as the summary or detail query returns it: the window
// or bucket, the KAP id, and average, peak, limit and fault count of seven resources plus the
// total of all faults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kapstats_db/resource.h"

namespace kapstats_db {

// The four values of one resource: aliases a…, m…, l… and the fault alias of the query.
struct ResourceValues {
  double average = 0;
  double peak = 0;
  double limit = 0;
  double faults = 0;
};

struct UsageRow {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t id = 0;
  std::array<ResourceValues, RESOURCE_COUNT> resources{};
  double any_faults = 0;  // anyF

  const ResourceValues& operator[](Resource r) const {
    return resources[static_cast<std::size_t>(r)];
  }
  ResourceValues& operator[](Resource r) { return resources[static_cast<std::size_t>(r)]; }
};

}  // namespace kapstats_db
