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

// `value` truncated toward zero to a signed 64-bit integer, saturated at both ends; NaN gives 0.
constexpr std::int64_t saturating_int64(double value) {
  if (value != value) return 0;
  // 2^63 is exactly representable; every double at or above it is out of range.
  constexpr double LIMIT = 9223372036854775808.0;
  if (value >= LIMIT) return std::numeric_limits<std::int64_t>::max();
  if (value < -LIMIT) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// `(a + b) * factor`, or the int64 end the exact result lies beyond.
constexpr std::int64_t saturating_sum_times(std::int64_t a, std::int64_t b, std::int64_t factor) {
  std::int64_t sum = 0;
  std::int64_t product = 0;
  const bool overflow =
      __builtin_add_overflow(a, b, &sum) || __builtin_mul_overflow(sum, factor, &product);
  if (!overflow) return product;
  // The sign of the exact result decides the end it saturates at.
  const bool negative = ((static_cast<__int128>(a) + b) < 0) != (factor < 0);
  return negative ? std::numeric_limits<std::int64_t>::min()
                  : std::numeric_limits<std::int64_t>::max();
}

static_assert(saturating_add(std::numeric_limits<std::int64_t>::max(), 1) ==
              std::numeric_limits<std::int64_t>::max());
static_assert(saturating_add(std::numeric_limits<std::int64_t>::min(), -1) ==
              std::numeric_limits<std::int64_t>::min());
static_assert(saturating_add(-5, 3) == -2);

}  // namespace kapstats_core
