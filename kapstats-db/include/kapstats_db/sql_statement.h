// What a statement is to every part of the engine: its text and arguments, the rows it gives as
// text, and how long the engine waits for it. Both the engine and its backends read these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kapstats_db {

// A statement and its text arguments, bound in order to its placeholders ("$1", "$2", … for
// PostgreSQL, "?" otherwise).
struct SqlStatement {
  std::string text;
  std::vector<std::string> args;
};

// One result row: (column name, value text) pairs in result order, names as the database reports
// them. NULL reads "NULL"; integers are decimal digits; doubles are in the plain form (2,
// 0.0000001); exact decimals keep their scale (12.3400).
struct TextRow {
  std::vector<std::pair<std::string, std::string>> columns;

  // The value of the first column named `name` (ASCII letters compared case-insensitively), or
  // nullptr.
  const std::string* find(std::string_view name) const;
};

// How long the engine waits: to connect (from the start to a usable connection, whatever the
// server does meanwhile), and for each statement (from sending it to its last row).
struct EngineLimits {
  std::uint64_t connect_secs = 30;
  std::uint64_t statement_secs = 60;
};

}  // namespace kapstats_db
