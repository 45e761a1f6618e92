/*
 * Turns doubles into text in three styles. The report and plain styles share decompose, which
 * yields the shortest digits that read back as the same value, and then place the decimal point
 * themselves. The two-decimal style rounds through snprintf instead. Zero is handled before
 * decompose is called.
 */
#include "kapstats_core/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kapstats_core {
namespace {

// A finite, non-zero double as 0.DIGITS x 10^point, DIGITS being its shortest round-trip digits.
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

// Scientific form puts one digit before the point, so moving the point ahead of all digits adds
// one to the exponent: -1.5e+16 becomes digits 15 with point 17.
Decimal decompose(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));  // "-1.5e+16", "1e-07"
  Decimal d;
  size_t i = 0;
  if (text[0] == '-') {
    d.negative = true;
    i = 1;
  }
  size_t exponent = text.find('e');
  for (; i < exponent; ++i) {
    if (text[i] != '.') d.digits += text[i];
  }
  int e = 0;
  std::string_view exponent_text = text.substr(exponent + 1);
  // from_chars accepts a minus sign but rejects a plus, which would leave the exponent at 0.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), e);
  d.point = e + 1;
  return d;
}

}  // namespace

std::string format_report_double(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const Decimal d = decompose(value);
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  const int k = d.point;
  // Positional from 1e-5 up to below 1e16, exponent form outside: 1e15 has point 16 and gives
  // 1000000000000000.0, 1e16 gives 1e16, 0.00001 has point -4 and stays 0.00001, and 1e-6 gives
  // 1e-6.
  if (k > 0 && k <= 16) {
    if (n <= k) {
      out += d.digits + std::string(static_cast<size_t>(k - n), '0') + ".0";
    } else {
      out += d.digits.substr(0, static_cast<size_t>(k)) + "." +
             d.digits.substr(static_cast<size_t>(k));
    }
  } else if (k <= 0 && k > -5) {
    out += "0." + std::string(static_cast<size_t>(-k), '0') + d.digits;
  } else {
    out += d.digits.substr(0, 1);
    if (n > 1) out += "." + d.digits.substr(1);
    out += "e" + std::to_string(k - 1);
  }
  return out;
}

// Never uses an exponent and adds no ".0" to whole numbers: 1e20 has one digit and point 21, so
// twenty zeros follow the 1.
std::string format_plain_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  const Decimal d = decompose(value);
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  const int k = d.point;
  if (k >= n) {
    out += d.digits + std::string(static_cast<size_t>(k - n), '0');
  } else if (k > 0) {
    out +=
        d.digits.substr(0, static_cast<size_t>(k)) + "." + d.digits.substr(static_cast<size_t>(k));
  } else {
    out += "0." + std::string(static_cast<size_t>(-k), '0') + d.digits;
  }
  return out;
}

std::string format_two_decimals(double value) {
  if (!std::isfinite(value)) return "0";
  char text[400];  // the largest double has 309 integer digits
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string shown = text;
  while (shown.back() == '0') shown.pop_back();
  // The zeros stripped above stop at the point, so 100.00 becomes 100 and keeps its own zeros.
  if (shown.back() == '.') shown.pop_back();
  // A small negative such as -0.001 rounds to -0.00 and is stripped to -0.
  return shown == "-0" ? "0" : shown;
}

}  // namespace kapstats_core
