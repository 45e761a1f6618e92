// IdScope: the KAP ids a report covers. A report of one id is a detail report; every other
// scope gives a summary.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

namespace kapstats_cli {

struct AllIds {};
struct SingleId {
  std::int64_t id = 0;
};
// The accounts of one reseller.
struct IdList {
  std::vector<std::int64_t> ids;
};

using IdScope = std::variant<AllIds, SingleId, IdList>;

inline bool is_detail_scope(const IdScope& scope) {
  return std::holds_alternative<SingleId>(scope);
}

}  // namespace kapstats_cli
