#include "kapstats_cli/choices.h"

#include <algorithm>
#include <utility>

#include "kapstats_core/text.h"

namespace kapstats_cli {
Column::Column(std::string column_name)
    : name(std::move(column_name)), resource(kapstats_db::resource_for_key(name)) {}

tl::expected<void, Failure> check_choice(std::string_view value, std::string_view option_name,
                                         std::span<const std::string_view> choices) {
  const std::string lowered = kapstats_core::to_lower(value);
  if (std::find(choices.begin(), choices.end(), lowered) != choices.end()) return {};
  std::string message = kapstats_core::quote_text(value) + " is an invalid " +
                        std::string(option_name) + "; must be one of: ";
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) message += ", ";
    message += choices[i];
  }
  return tl::make_unexpected(Failure(std::move(message)));
}

std::vector<Column> expand_columns(const std::vector<std::string>& show) {
  std::vector<Column> columns;
  for (const std::string& value : show) {
    const std::string lowered = kapstats_core::to_lower(value);
    if (lowered == "all") {
      for (std::string_view name : ALL_COLUMNS) columns.emplace_back(std::string(name));
      continue;
    }
    std::string_view rest = lowered;
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view piece = kapstats_core::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) columns.emplace_back(std::string(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return columns;
}

std::vector<std::string> column_names(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const Column& column : columns) names.push_back(column.name);
  return names;
}

}  // namespace kapstats_cli
