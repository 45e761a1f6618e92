#include "kapstats_cli/choices.h"

#include <algorithm>
#include <utility>

#include "kapstats_core/text.h"

namespace kapstats_cli {
namespace {

using kapstats_db::info;
using kapstats_db::OPTION_ORDER;
using kapstats_db::Resource;

// The words are kept alive here; the vocabularies are views of them.
std::vector<std::string_view> views_of(const std::vector<std::string>& words) {
  return std::vector<std::string_view>(words.begin(), words.end());
}

std::vector<std::string> usage_words() {
  std::vector<std::string> words;
  for (Resource r : OPTION_ORDER) {
    words.emplace_back(info(r).key);
    if (info(r).has_reguard) words.push_back("mysql_" + std::string(info(r).key));
  }
  return words;
}

const std::vector<std::string>& by_fault_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list = {"any"};
    for (Resource r : OPTION_ORDER) list.emplace_back(info(r).key);
    return list;
  }();
  return words;
}

const std::vector<std::string>& by_usage_words() {
  static const std::vector<std::string> words = usage_words();
  return words;
}

const std::vector<std::string>& order_by_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list = {"any_faults"};
    for (std::string& word : usage_words()) list.push_back(std::move(word));
    for (Resource r : OPTION_ORDER) list.push_back(std::string(info(r).key) + "_faults");
    return list;
  }();
  return words;
}

const std::vector<std::string>& all_column_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list;
    for (const kapstats_db::ResourceInfo& row : kapstats_db::RESOURCES) list.emplace_back(row.key);
    list.emplace_back(MYSQL_COLUMN);
    return list;
  }();
  return words;
}

}  // namespace

const std::vector<std::string_view> BY_FAULT_CHOICES = views_of(by_fault_words());
const std::vector<std::string_view> BY_USAGE_CHOICES = views_of(by_usage_words());
const std::vector<std::string_view> ORDER_BY_CHOICES = views_of(order_by_words());
const std::vector<std::string_view> ALL_COLUMNS = views_of(all_column_words());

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
