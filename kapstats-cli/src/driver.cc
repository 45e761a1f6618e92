#include "kapstats_cli/driver.h"

#include <ctime>

#include "kapstats_cli/choices.h"
#include "kapstats_cli/document.h"
#include "kapstats_cli/time_window.h"
#include "kapstats_core/reguard_status.h"

namespace kapstats_cli {
namespace {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// --by-fault, then --by-usage, then --order-by, each only when given; the first invalid one
// fails the run.
tl::expected<void, Failure> check_vocabularies(const Cli& cli) {
  if (cli.by_fault) {
    if (auto checked = check_choice(*cli.by_fault, "--by-fault", BY_FAULT_CHOICES); !checked) {
      return checked;
    }
  }
  if (cli.by_usage) {
    if (auto checked = check_choice(*cli.by_usage, "--by-usage", BY_USAGE_CHOICES); !checked) {
      return checked;
    }
  }
  if (cli.order_by) return check_choice(*cli.order_by, "--order-by", ORDER_BY_CHOICES);
  return {};
}

}  // namespace

tl::expected<std::string, Failure> run(const Cli& cli) {
  const std::int64_t now = now_seconds();

  tl::expected<TimeUnit, Failure> time_unit = parse_time_unit(cli.time_unit);
  if (!time_unit) return tl::make_unexpected(time_unit.error());

  if (auto checked = check_vocabularies(cli); !checked) {
    return tl::make_unexpected(checked.error());
  }

  ReportDocument document;
  document.result = "success";
  document.timestamp = now;
  document.users = JsonArray{};
  document.resellers = JsonArray{};
  document.reguard = kapstats_core::reguard_status();
  return write_document(document);
}

std::string outcome_line(const tl::expected<std::string, Failure>& outcome) {
  if (outcome) return *outcome + "\n";
  return error_document(outcome.error().message, now_seconds(), kapstats_core::reguard_status()) +
         "\n";
}

}  // namespace kapstats_cli
