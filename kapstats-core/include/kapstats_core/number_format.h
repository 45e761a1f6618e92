// The text forms of a double used by the program: the report form of the JSON document and the
// plain form in which database values and SQL literals are written, both the shortest decimal
// digits that read back as the same double; and the rounded form of tables and charts.
#pragma once

#include <string>

namespace kapstats_core {

// Report form: always with a fraction or an exponent. Magnitudes from 0.00001 up to (but not
// including) 1e16 in positional notation (0.0, 12.5, 100.0, 0.00001), others in exponent form
// (1e-7, 1.5e16, 5e-324). A negative value has a minus sign ("-0.0" for negative zero).
// REQUIRES: `value` is finite (the document writes non-finite values as the integer 0).
std::string format_report_double(double value);

// Plain form: positional notation without exponent; an integral value has no decimal point
// (2, 0.0000001, 10000000000000000). Negative zero reads "-0"; non-finite values read "NaN",
// "inf" and "-inf".
std::string format_plain_double(double value);

// Rounded form: at most two decimals, trailing zeros and a bare point dropped (12, 12.5, 0.33,
// -1.25); a value that rounds to zero, and a value that is not finite, read "0".
std::string format_two_decimals(double value);

}  // namespace kapstats_core
