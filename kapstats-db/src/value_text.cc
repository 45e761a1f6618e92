/*
 * Turns database text into numbers with from_chars, which ignores the locale and must consume the
 * whole text for a value to count.
 */
#include "value_text.h"

#include <charconv>
#include <string_view>

namespace kapstats_db {

std::optional<std::int64_t> read_integer(const std::string* text) {
  if (text == nullptr || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  // "12.0" stops at the point and a number beyond 64 bits reports an error; both give nothing
  // instead of a partial or clamped value.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

double read_double(const std::string* text) {
  if (text == nullptr || text->empty()) return 0;
  std::string_view number = *text;
  if (number.front() == '+') number.remove_prefix(1);
  // from_chars would also take "inf" and "nan", which are no decimal numbers.
  if (number.empty() || number.find_first_not_of("-0123456789.eE+") != std::string_view::npos) {
    return 0;
  }
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  // A number outside the range of a double, such as 1e999, also gives 0, as does trailing text
  // like the second sign in "1-2".
  if (error != std::errc{} || end != number.data() + number.size()) return 0;
  return value;
}

}  // namespace kapstats_db
