// The vocabularies that the program checks itself after parsing, all derived from the resource
// table, and the expansion of --show into report columns.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_cli/failure.h"
#include "kapstats_db/resource.h"

namespace kapstats_cli {

// "any", then the resource keys in option order.
extern const std::vector<std::string_view> BY_FAULT_CHOICES;
// The resource keys in option order, each followed by "mysql_" + key where reguard measures it.
extern const std::vector<std::string_view> BY_USAGE_CHOICES;
// "any_faults", the --by-usage words, then key + "_faults" for each resource in option order.
extern const std::vector<std::string_view> ORDER_BY_CHOICES;

// The eight columns that "all" stands for: the resource keys in table order, then "mysql".
extern const std::vector<std::string_view> ALL_COLUMNS;

inline constexpr std::string_view MYSQL_COLUMN = "mysql";

// Passes when `value`, fully lower-cased, is one of `choices`; otherwise fails with
// "\"value\" is an invalid --option; must be one of: a, b, …" (the value as given, quoted).
tl::expected<void, Failure> check_choice(std::string_view value, std::string_view option_name,
                                         std::span<const std::string_view> choices);

// One requested report column: its name as the report shows it, and the resource of that name.
// A name that is no resource key (such as "mysql", or an unknown word) has none.
struct Column {
  std::string name;
  std::optional<kapstats_db::Resource> resource;

  explicit Column(std::string column_name);
  bool is_mysql() const { return name == MYSQL_COLUMN; }
};

// The columns of the --show values: a value that lower-cases to exactly "all" gives the eight
// columns; any other value is lower-cased, split at commas and trimmed of Unicode white space,
// empty pieces dropped. Order and duplicates are kept.
std::vector<Column> expand_columns(const std::vector<std::string>& show);

// The names of `columns`, in order.
std::vector<std::string> column_names(const std::vector<Column>& columns);

}  // namespace kapstats_cli
