/*
 * Rounds stored values for reading, finds a resource by key and names the column to order by.
 */
#include "kapstats_db/resource.h"

#include <cmath>

namespace kapstats_db {

double read_value(const ResourceInfo& resource, double stored) {
  // Dividing first puts the three decimals on the final scale: 12.3456 with divisor 1 gives
  // 12.346.
  return std::round(stored / resource.stored_divisor * 1000) / 1000;
}

std::optional<Resource> resource_for_key(std::string_view key) {
  for (const ResourceInfo& row : RESOURCES) {
    if (row.key == key) return row.resource;
  }
  return std::nullopt;
}

std::string order_alias(const OrderColumn& column) {
  // Checked first, so resource and measure are ignored here.
  if (column.any_faults) return "anyF";
  const ResourceInfo& row = info(column.resource);
  if (column.measure == OrderMeasure::Average) return "a" + std::string(row.alias_stem);
  if (column.measure == OrderMeasure::Peak) return "m" + std::string(row.alias_stem);
  return std::string(row.fault_alias);
}

}  // namespace kapstats_db
