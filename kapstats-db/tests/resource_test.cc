/*
 * Checks two lookups by table: from a text key to a resource, and from an ordering column to the
 * alias that sorts by it.
 */
#include "kapstats_db/resource.h"

#include <gtest/gtest.h>

namespace kapstats_db {
namespace {

TEST(Resource, KeysNameTheirResource) {
  struct Case {
    const char* key;
    std::optional<Resource> resource;
  };
  // Keys match exactly and in lower case: "CPU" finds nothing, and neither does "mep", where the
  // key is "ep".
  const Case cases[] = {
      {"cpu", Resource::Cpu},   {"ep", Resource::Ep},       {"vmem", Resource::VMem},
      {"pmem", Resource::PMem}, {"nproc", Resource::Nproc}, {"io", Resource::Io},
      {"iops", Resource::Iops}, {"CPU", std::nullopt},      {"mep", std::nullopt},
      {"mysql", std::nullopt},  {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.resource, resource_for_key(c.key));
  }
}

TEST(OrderAlias, EveryMeasureAndTheFaultTotal) {
  struct Case {
    OrderColumn column;
    const char* alias;
  };
  // The flag for the fault total overrides the other two fields, so Io with Average still gives
  // "anyF"; a default column orders by "aCPU".
  const Case cases[] = {
      {{Resource::Cpu, OrderMeasure::Average, false}, "aCPU"},
      {{Resource::PMem, OrderMeasure::Faults, false}, "PMemF"},
      {{Resource::Nproc, OrderMeasure::Average, false}, "aNproc"},
      {{Resource::Io, OrderMeasure::Faults, false}, "IOf"},
      {{Resource::Io, OrderMeasure::Average, true}, "anyF"},
      {OrderColumn{}, "aCPU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(c.alias, order_alias(c.column));
  }
}

}  // namespace
}  // namespace kapstats_db
