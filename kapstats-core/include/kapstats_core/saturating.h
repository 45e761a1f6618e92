// Integer arithmetic that stays in range: a result past either end of int64 is that end.
#pragma once

#include <cstdint>
#include <limits>

namespace kapstats_core {

// `a` + `b`, or the int64 end the exact sum lies beyond.
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

static_assert(saturating_add(std::numeric_limits<std::int64_t>::max(), 1) ==
              std::numeric_limits<std::int64_t>::max());
static_assert(saturating_add(std::numeric_limits<std::int64_t>::min(), -1) ==
              std::numeric_limits<std::int64_t>::min());
static_assert(saturating_add(-5, 3) == -2);

}  // namespace kapstats_core
