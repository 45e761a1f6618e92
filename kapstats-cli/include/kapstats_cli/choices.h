// The vocabularies that the program checks itself after parsing, the expansion of --show into
// column names, and the translation of ordering words into the summary query's column aliases.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_cli/failure.h"

namespace kapstats_cli {

extern const std::vector<std::string_view> BY_FAULT_CHOICES;
extern const std::vector<std::string_view> BY_USAGE_CHOICES;
extern const std::vector<std::string_view> ORDER_BY_CHOICES;

// The eight columns that "all" stands for, in order.
extern const std::vector<std::string_view> ALL_COLUMNS;

// Passes when `value`, fully lower-cased, is one of `choices`; otherwise fails with
// "\"value\" is an invalid --option; must be one of: a, b, …" (the value as given, quoted).
tl::expected<void, Failure> check_choice(std::string_view value, std::string_view option_name,
                                         std::span<const std::string_view> choices);

// The column names of the --show values: a value that lower-cases to exactly "all" gives the
// eight columns; any other value is lower-cased, split at commas and trimmed of Unicode white
// space, empty pieces dropped. Order and duplicates are kept.
std::vector<std::string> expand_columns(const std::vector<std::string>& show);

// The column alias for an order token (lower-cased first); a token outside the table is returned
// lower-cased, no token gives "aCPU".
std::string order_alias(const std::optional<std::string>& token);

}  // namespace kapstats_cli
