/*
 * Pins down the text of doubles in three styles: a report form that keeps ".0" on whole numbers
 * and turns to an exponent at the extremes, a plain form that spells out the digits, and a form
 * rounded to two decimals. Tables of fixed values check exact text, under a trace that names the
 * failing row. A last test feeds generated bit patterns through the first two forms and parses
 * them back, so that neither loses precision.
 */
#include "kapstats_core/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace kapstats_core {
namespace {

TEST(NumberFormat, ReportAndPlainForms) {
  struct Case {
    double value;
    const char* report;
    const char* plain;
  };
  // The rows sit on both sides of the points where the report form changes: 1e-5 is still written
  // out but 9.999999e-6 takes an exponent, and 9999999999999998.0, the last double below 1e16, is
  // written out while 1e16 is not.
  const Case cases[] = {
      {0.0, "0.0", "0"},
      {-0.0, "-0.0", "-0"},
      {7.0, "7.0", "7"},
      {2.0, "2.0", "2"},
      {12.5, "12.5", "12.5"},
      {100.0, "100.0", "100"},
      {1e-7, "1e-7", "0.0000001"},
      {1e-5, "0.00001", "0.00001"},
      {9.999999e-6, "9.999999e-6", "0.000009999999"},
      {1e-4, "0.0001", "0.0001"},
      {1e15, "1000000000000000.0", "1000000000000000"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998"},
      {1e16, "1e16", "10000000000000000"},
      {1.5e16, "1.5e16", "15000000000000000"},
      {123456789012345680.0, "1.2345678901234568e17", "123456789012345680"},
      {1e21, "1e21", "1000000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {-12.34, "-12.34", "-12.34"},
      {-0.001, "-0.001", "-0.001"},
      {10240.0, "10240.0", "10240"},
      {1835008.0, "1835008.0", "1835008"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(c.report, format_report_double(c.value));
    EXPECT_EQ(c.plain, format_plain_double(c.value));
  }
}

TEST(NumberFormat, ExtremeMagnitudes) {
  EXPECT_EQ("5e-324", format_report_double(5e-324));
  EXPECT_EQ("1.7976931348623157e308", format_report_double(1.7976931348623157e308));
  const std::string tiny = format_plain_double(5e-324);
  // The digit 5 stands at the 324th decimal place, hence 323 zeros before it.
  EXPECT_EQ("0." + std::string(323, '0') + "5", tiny);
  const std::string huge = format_plain_double(1.7976931348623157e308);
  EXPECT_EQ("17976931348623157" + std::string(292, '0'), huge);
}

TEST(NumberFormat, PlainFormOfNonFiniteValues) {
  EXPECT_EQ("NaN", format_plain_double(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ("inf", format_plain_double(std::numeric_limits<double>::infinity()));
  EXPECT_EQ("-inf", format_plain_double(-std::numeric_limits<double>::infinity()));
}

TEST(NumberFormat, TwoDecimalsDropTrailingZeros) {
  struct Case {
    double value;
    const char* text;
  };
  // 0.995 gives "0.99" because the nearest double lies slightly below it. A negative value that
  // rounds to zero loses its sign, and non-finite values read "0".
  const Case cases[] = {{12, "12"},
                        {12.5, "12.5"},
                        {1.0 / 3, "0.33"},
                        {-1.25, "-1.25"},
                        {2147483648.0, "2147483648"},
                        {0.004, "0"},
                        {-0.004, "0"},
                        {-0.0, "0"},
                        {0.995, "0.99"},
                        {1e20, "100000000000000000000"},
                        {std::numeric_limits<double>::infinity(), "0"},
                        {std::numeric_limits<double>::quiet_NaN(), "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.text, format_two_decimals(c.value));
  }
}

TEST(NumberFormat, BothFormsReadBackAsTheSameDouble) {
  // A fixed seed repeats the same patterns in each run.
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // NaN must be skipped, since it does not compare equal even to itself.
    if (!std::isfinite(value)) continue;
    SCOPED_TRACE(bits);
    ASSERT_EQ(value, std::strtod(format_report_double(value).c_str(), nullptr));
    ASSERT_EQ(value, std::strtod(format_plain_double(value).c_str(), nullptr));
  }
}

}  // namespace
}  // namespace kapstats_core
