// The vocabularies that the program checks itself after parsing, all derived from the resource
// table, and the expansion of --show into report columns.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_cli/failure.h"
#include "kapstats_db/resource.h"
#include "kapstats_people/report.h"

namespace kapstats_cli {

// "any", then the resource keys in option order.
inline constexpr std::array<std::string_view, 8> BY_FAULT_CHOICES = {
    "any", "cpu", "io", "iops", "ep", "nproc", "pmem", "vmem"};
// The resource keys in option order, each followed by "mysql_" + key where reguard measures it.
inline constexpr std::array<std::string_view, 9> BY_USAGE_CHOICES = {
    "cpu", "mysql_cpu", "io", "mysql_io", "iops", "ep", "nproc", "pmem", "vmem"};
// "any_faults", the --by-usage words, then key + "_faults" for each resource in option order.
inline constexpr std::array<std::string_view, 17> ORDER_BY_CHOICES = {
    "any_faults",  "cpu",       "mysql_cpu",    "io",          "mysql_io",   "iops",
    "ep",          "nproc",     "pmem",         "vmem",        "cpu_faults", "io_faults",
    "iops_faults", "ep_faults", "nproc_faults", "pmem_faults", "vmem_faults"};

// For people, --order-by also takes key + "_peak" for each resource in option order (the JSON
// document keeps its vocabulary).
inline constexpr std::array<std::string_view, 7> PEAK_ORDER_CHOICES = {
    "cpu_peak", "io_peak", "iops_peak", "ep_peak", "nproc_peak", "pmem_peak", "vmem_peak"};

// The --order-by words for people: those of the document, then the peaks.
inline constexpr std::array<std::string_view, 24> PEOPLE_ORDER_BY_CHOICES = {
    "any_faults",  "cpu",       "mysql_cpu",    "io",          "mysql_io",    "iops",
    "ep",          "nproc",     "pmem",         "vmem",        "cpu_faults",  "io_faults",
    "iops_faults", "ep_faults", "nproc_faults", "pmem_faults", "vmem_faults", "cpu_peak",
    "io_peak",     "iops_peak", "ep_peak",      "nproc_peak",  "pmem_peak",   "vmem_peak"};

inline constexpr std::string_view MYSQL_COLUMN = "mysql";

// The eight columns that "all" stands for: the resource keys in table order, then "mysql".
inline constexpr std::array<std::string_view, 8> ALL_COLUMNS = {
    "cpu", "ep", "vmem", "pmem", "nproc", "io", "iops", MYSQL_COLUMN};

// True when the vocabularies above are the ones the resource table gives, as their comments say.
constexpr bool vocabularies_follow_the_resource_table() {
  using kapstats_db::info;
  using kapstats_db::OPTION_ORDER;
  const auto is = [](std::string_view word, std::string_view prefix, std::string_view key,
                     std::string_view suffix) {
    return word.size() == prefix.size() + key.size() + suffix.size() && word.starts_with(prefix) &&
           word.substr(prefix.size(), key.size()) == key && word.ends_with(suffix);
  };
  std::size_t fault = 1, usage = 0, order = 1, faults = 1 + BY_USAGE_CHOICES.size();
  if (BY_FAULT_CHOICES[0] != "any" || ORDER_BY_CHOICES[0] != "any_faults") return false;
  for (kapstats_db::Resource r : OPTION_ORDER) {
    const std::string_view key = info(r).key;
    if (!is(BY_FAULT_CHOICES[fault++], "", key, "")) return false;
    if (!is(ORDER_BY_CHOICES[faults++], "", key, "_faults")) return false;
    if (!is(BY_USAGE_CHOICES[usage++], "", key, "")) return false;
    if (info(r).has_reguard && !is(BY_USAGE_CHOICES[usage++], "mysql_", key, "")) return false;
  }
  for (std::string_view word : BY_USAGE_CHOICES) {
    if (ORDER_BY_CHOICES[order++] != word) return false;
  }
  std::size_t peak = 0;
  for (kapstats_db::Resource r : OPTION_ORDER) {
    if (!is(PEAK_ORDER_CHOICES[peak++], "", info(r).key, "_peak")) return false;
  }
  for (std::size_t i = 0; i < PEOPLE_ORDER_BY_CHOICES.size(); ++i) {
    const std::string_view expected = i < ORDER_BY_CHOICES.size()
                                          ? ORDER_BY_CHOICES[i]
                                          : PEAK_ORDER_CHOICES[i - ORDER_BY_CHOICES.size()];
    if (PEOPLE_ORDER_BY_CHOICES[i] != expected) return false;
  }
  for (std::size_t i = 0; i < kapstats_db::RESOURCE_COUNT; ++i) {
    if (ALL_COLUMNS[i] != kapstats_db::RESOURCES[i].key) return false;
  }
  return fault == BY_FAULT_CHOICES.size() && usage == BY_USAGE_CHOICES.size() &&
         faults == ORDER_BY_CHOICES.size() &&
         ALL_COLUMNS.size() == kapstats_db::RESOURCE_COUNT + 1 &&
         PEOPLE_ORDER_BY_CHOICES.size() == ORDER_BY_CHOICES.size() + PEAK_ORDER_CHOICES.size();
}
static_assert(vocabularies_follow_the_resource_table());

// Passes when `value`, fully lower-cased, is one of `choices`; otherwise fails with
// "\"value\" is an invalid --option; must be one of: a, b, …" (the value as given, quoted).
tl::expected<void, Failure> check_choice(std::string_view value, std::string_view option_name,
                                         std::span<const std::string_view> choices);

// A requested report column is a ReportColumn: its name as the report shows it, and the resource
// of that name; a name that is no resource key (such as "mysql", or an unknown word) has none.
using kapstats_people::ReportColumn;

// Whether `column` is the reguard values' column, "mysql".
inline bool is_mysql_column(const ReportColumn& column) { return column.name == MYSQL_COLUMN; }

// The columns of the --show values: a value that lower-cases to exactly "all" gives the eight
// columns; any other value is lower-cased, split at commas and trimmed of Unicode white space,
// empty pieces dropped. Order and duplicates are kept.
std::vector<ReportColumn> expand_columns(const std::vector<std::string>& show);

// The words of `vocabulary` that `word` (lower-cased) was probably meant to be, in vocabulary
// order: those within a quarter of its length in edits (one at least; an adjacent swap is one
// edit), and those it is a part of ("mem" of "pmem"). Empty when none is close.
std::vector<std::string_view> close_words(std::string_view word,
                                          std::span<const std::string_view> vocabulary);

// "a", "a or b", "a, b or c".
std::string either_of(std::span<const std::string_view> words);

// The first --show word that names no column, said in one line with the columns it was probably
// meant to be ("\"mem\" is not a column of --show: did you mean pmem or vmem?"); "all" counts
// only as a value of its own. Nothing when every word is a column.
std::optional<std::string> unknown_column(const std::vector<std::string>& show);

}  // namespace kapstats_cli
