// Reading the text of a database value as a number. Unreadable text (such as "NULL") is never
// an error: the callers read it as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kapstats_db {

// A signed decimal integer: an optional sign and digits only.
std::optional<std::int64_t> read_integer(const std::string* text);

// A decimal number: optional sign, digits with an optional fraction and exponent; else 0.
double read_double(const std::string* text);

}  // namespace kapstats_db
