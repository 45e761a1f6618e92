// A usage row's values from the statements' own: in the stored units, unrounded.
#pragma once

#include <cmath>

#include "kapstats_db/resource.h"
#include "kapstats_db/usage_row.h"

namespace kapstats_db {

// Halves away from zero.
inline double round_to_thousandths(double value) { return std::round(value * 1000) / 1000; }

// One resource's values: average, peak and limit divided by the resource's stored divisor (CPU:
// 100 per core), faults as counted, each rounded to thousandths.
inline void set_resource_values(ResourceValues& values, const ResourceInfo& resource,
                                double average, double peak, double limit, double faults) {
  values.average = read_value(resource, average);
  values.peak = read_value(resource, peak);
  values.limit = read_value(resource, limit);
  values.faults = round_to_thousandths(faults);
}

}  // namespace kapstats_db
