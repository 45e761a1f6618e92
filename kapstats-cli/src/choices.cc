#include "kapstats_cli/choices.h"

#include <algorithm>
#include <utility>

#include "kapstats_core/text.h"

namespace kapstats_cli {

const std::vector<std::string_view> BY_FAULT_CHOICES = {"any", "cpu",   "io",   "iops",
                                                        "ep",  "nproc", "pmem", "vmem"};
const std::vector<std::string_view> BY_USAGE_CHOICES = {
    "cpu", "mysql_cpu", "io", "mysql_io", "iops", "ep", "nproc", "pmem", "vmem"};
const std::vector<std::string_view> ORDER_BY_CHOICES = {
    "any_faults",  "cpu",       "mysql_cpu",    "io",          "mysql_io",   "iops",
    "ep",          "nproc",     "pmem",         "vmem",        "cpu_faults", "io_faults",
    "iops_faults", "ep_faults", "nproc_faults", "pmem_faults", "vmem_faults"};
const std::vector<std::string_view> ALL_COLUMNS = {"cpu",   "ep", "vmem", "pmem",
                                                   "nproc", "io", "iops", "mysql"};

namespace {

// Order tokens and their column aliases.
constexpr std::pair<std::string_view, std::string_view> ORDER_TOKENS[] = {
    {"cpu", "aCPU"},     {"acpu", "aCPU"},       {"mcpu", "mCPU"},     {"cpuf", "CPUf"},
    {"ep", "aEP"},       {"aep", "aEP"},         {"mep", "mEP"},       {"epf", "EPf"},
    {"vmem", "aVMem"},   {"avmem", "aVMem"},     {"mvmem", "mVMem"},   {"vmemf", "VMemF"},
    {"pmem", "aPMem"},   {"apmem", "aPMem"},     {"mpmem", "mPMem"},   {"pmemf", "PMemF"},
    {"nproc", "aNproc"}, {"anproc", "aNproc"},   {"mnproc", "mNproc"}, {"nprocf", "NprocF"},
    {"io", "aIO"},       {"aio", "aIO"},         {"mio", "mIO"},       {"iof", "IOf"},
    {"iops", "aIOPS"},   {"aiops", "aIOPS"},     {"miops", "mIOPS"},   {"iopsf", "IOPSf"},
    {"anyf", "anyF"},    {"any_faults", "anyF"},
};

}  // namespace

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

std::vector<std::string> expand_columns(const std::vector<std::string>& show) {
  std::vector<std::string> columns;
  for (const std::string& value : show) {
    const std::string lowered = kapstats_core::to_lower(value);
    if (lowered == "all") {
      columns.insert(columns.end(), ALL_COLUMNS.begin(), ALL_COLUMNS.end());
      continue;
    }
    std::string_view rest = lowered;
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view piece = kapstats_core::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) columns.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return columns;
}

std::string order_alias(const std::optional<std::string>& token) {
  if (!token) return "aCPU";
  const std::string lowered = kapstats_core::to_lower(*token);
  for (const auto& [name, alias] : ORDER_TOKENS) {
    if (name == lowered) return std::string(alias);
  }
  return lowered;
}

}  // namespace kapstats_cli
