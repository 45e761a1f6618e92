#include "kapstats_cli/time_window.h"

#include <charconv>
#include <string>

#include "kapstats_core/text.h"

namespace kapstats_cli {
namespace {

Failure invalid_period(std::string_view text) {
  return Failure("Invalid period: " + kapstats_core::quote_text(text));
}

bool read_digits(std::string_view digits, std::int64_t& number) {
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 10);
  return error == std::errc{} && end == digits.data() + digits.size();
}

// Seconds of a unit character, or 0 when it is none of d, h, m, s.
std::int64_t unit_seconds(std::string_view unit) {
  if (unit == "d") return 86400;
  if (unit == "h") return 3600;
  if (unit == "m") return 60;
  if (unit == "s") return 1;
  return 0;
}

// total += number * unit, false on leaving the 64-bit range.
bool add_group(std::int64_t& total, std::int64_t number, std::int64_t unit) {
  std::int64_t product = 0;
  return !__builtin_mul_overflow(number, unit, &product) &&
         !__builtin_add_overflow(total, product, &total);
}

}  // namespace

tl::expected<std::int64_t, Failure> parse_period(std::string_view text) {
  std::int64_t total = 0;
  size_t digits_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++i;
      continue;
    }
    const std::string_view unit = text.substr(i, kapstats_core::utf8_char_length(text.substr(i)));
    const std::string_view digits = text.substr(digits_start, i - digits_start);
    std::int64_t number = 0;
    if (digits.empty() || !read_digits(digits, number)) {
      return tl::make_unexpected(invalid_period(text));
    }
    const std::int64_t seconds = unit_seconds(unit);
    if (seconds == 0) {
      return tl::make_unexpected(Failure("Unknown period unit '" + std::string(unit) + "' in " +
                                         kapstats_core::quote_text(text)));
    }
    if (!add_group(total, number, seconds)) return tl::make_unexpected(invalid_period(text));
    i += unit.size();
    digits_start = i;
  }
  const std::string_view trailing = text.substr(digits_start);
  if (!trailing.empty()) {
    std::int64_t minutes = 0;
    if (!read_digits(trailing, minutes)) {
      return tl::make_unexpected(Failure("number too large to fit in target type"));
    }
    if (!add_group(total, minutes, 60)) return tl::make_unexpected(invalid_period(text));
  }
  if (total == 0) return tl::make_unexpected(invalid_period(text));
  return total;
}

tl::expected<TimeUnit, Failure> parse_time_unit(std::string_view text) {
  if (text == "dynamic" || text == "dyn") return TimeUnit{true, 0};
  tl::expected<std::int64_t, Failure> seconds = parse_period(text);
  if (!seconds) {
    return tl::make_unexpected(Failure(
        "Invalid --time-unit value: " + kapstats_core::quote_text(text), seconds.error()));
  }
  return TimeUnit{false, *seconds};
}

std::int64_t dynamic_time_unit(const TimeWindow& window) {
  const std::int64_t span = window.to - window.from;
  if (span < 3601) return 60;
  if (span < 86401) return 300;
  if (span < 604801) return 1800;
  if (span < 2592001) return 7200;
  return 86400;
}

}  // namespace kapstats_cli
