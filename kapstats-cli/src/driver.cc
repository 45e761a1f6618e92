#include "kapstats_cli/driver.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "kapstats_cli/choices.h"
#include "kapstats_cli/document.h"
#include "kapstats_cli/id_scope.h"
#include "kapstats_cli/time_window.h"
#include "kapstats_core/accounts.h"
#include "kapstats_core/config.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_db/engine.h"

namespace kapstats_cli {
namespace {

using kapstats_core::StatsConfig;

// What one run reports, settled before any query runs.
struct RunPlan {
  IdScope scope;
  std::vector<std::string> columns;
  bool needs_kap = false;    // a requested column other than "mysql"
  bool rgd_enabled = false;  // "mysql" requested and reguard configured
  TimeWindow window;
  std::int64_t time_unit = 0;
  std::string server_id;
};

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A run that ends in a denial returns the error form of the document as its result.
std::string denial_document(const std::string& message, std::int64_t now) {
  return error_document(message, now, kapstats_core::reguard_status());
}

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

// An ordinary caller sees its own id whatever it asks for; the superuser sees one id or all.
IdScope decide_scope(const Cli& cli) {
  if (!kapstats_core::caller_is_superuser()) return SingleId{static_cast<std::int64_t>(::getuid())};
  if (cli.id) return SingleId{*cli.id};
  return AllIds{};
}

// The words of a list option joined by single blanks, so that "--from 2024-05-01 12:30" reads
// as one date and time.
std::optional<std::string> joined(const std::optional<std::vector<std::string>>& words) {
  if (!words) return std::nullopt;
  std::string text;
  for (const std::string& word : *words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

tl::expected<TimeWindow, Failure> window_of(const Cli& cli, std::int64_t now) {
  if (cli.period) return window_from_options(cli.period, std::nullopt, std::nullopt, now);
  return window_from_options(std::nullopt, joined(cli.from), joined(cli.to), now);
}

std::string success_document(const RunPlan& plan, std::int64_t now) {
  ReportDocument document;
  document.result = "success";
  document.timestamp = now;
  if (is_detail_scope(plan.scope)) {
    document.user = JsonArray{};
  } else {
    document.users = JsonArray{};
    document.resellers = JsonArray{};
  }
  document.reguard = kapstats_core::reguard_status();
  return write_document(document);
}

}  // namespace

tl::expected<std::string, Failure> run(const Cli& cli) {
  const std::int64_t now = now_seconds();

  tl::expected<TimeUnit, Failure> unit = parse_time_unit(cli.time_unit);
  if (!unit) return tl::make_unexpected(unit.error());

  if (auto checked = check_vocabularies(cli); !checked) {
    return tl::make_unexpected(checked.error());
  }

  kapstats_core::Result<StatsConfig> config = kapstats_core::load_config();
  if (!config) return tl::make_unexpected(Failure("Failed to load config", config.error()));

  if (!kapstats_core::in_initial_user_namespace()) return denial_document("Permission denied", now);

  RunPlan plan;
  plan.scope = decide_scope(cli);

  plan.columns = expand_columns(cli.show);
  plan.needs_kap = std::any_of(plan.columns.begin(), plan.columns.end(),
                               [](const std::string& column) { return column != "mysql"; });
  const bool wants_mysql =
      std::find(plan.columns.begin(), plan.columns.end(), "mysql") != plan.columns.end();
  plan.rgd_enabled = wants_mysql && kapstats_core::reguard_configured();

  tl::expected<TimeWindow, Failure> window = window_of(cli, now);
  if (!window) return tl::make_unexpected(window.error());
  plan.window = *window;
  plan.time_unit = unit->dynamic ? dynamic_time_unit(plan.window) : unit->seconds;

  // The C clients block and statements run one at a time on this thread: the run needs no
  // executor, and one connection serves it.
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(*config);
  if (!engine) return tl::make_unexpected(Failure("Failed to connect to database", engine.error()));

  std::optional<std::string> server_id = kapstats_core::effective_server_id(*config, cli.server_id);
  if (!server_id) return denial_document("Permission denied", now);
  plan.server_id = *server_id;

  return success_document(plan, now);
}

std::string outcome_line(const tl::expected<std::string, Failure>& outcome) {
  if (outcome) return *outcome + "\n";
  return error_document(outcome.error().message, now_seconds(), kapstats_core::reguard_status()) +
         "\n";
}

}  // namespace kapstats_cli
