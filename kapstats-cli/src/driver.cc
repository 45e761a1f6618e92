#include "kapstats_cli/driver.h"

#include <algorithm>

#include "kapstats_cli/assemble.h"
#include "kapstats_cli/choices.h"
#include "kapstats_cli/document.h"
#include "kapstats_cli/empty_report.h"
#include "kapstats_cli/gather.h"
#include "kapstats_cli/report.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/config.h"
#include "kapstats_core/log.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_core/text.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_query.h"
#include "kapstats_people/time_text.h"
#include "kapstats_plugins/panelink.h"

namespace kapstats_cli {
namespace {

kapstats_core::ReguardStatus reguard_status_of(const Host& host) {
  return kapstats_core::reguard_status(host.reguard, host.real_uid);
}

// A run that ends in a denial returns the error form of the document as its result.
std::string denial_document(const Denial& denial, std::int64_t now, const Host& host) {
  return error_document(denial.message, now, reguard_status_of(host));
}

// The panel's names of the reseller's accounts, asked only when the plan needs them.
std::vector<std::string> reseller_users(const Cli& cli, const Host& host) {
  if (!needs_reseller_users(cli, host.caller())) return {};
  return kapstats_plugins::reseller_users(host.panelink, *cli.for_reseller)
      .value_or(std::vector<std::string>{});
}

// A run whose queries and helpers have answered, and why its report is empty when it is.
struct GatheredRun {
  RunPlan plan;
  RunData data;
  std::optional<EmptyReason> empty;
};

constexpr const char* LOG_TARGET = "kapstats_cli::run";

void log_plan(const RunPlan& plan) {
  if (!kapstats_core::log_enabled(kapstats_core::LogLevel::Info)) return;
  const auto instant = [](std::int64_t seconds) {
    return kapstats_people::iso_local_time(seconds) + " (" + std::to_string(seconds) + ")";
  };
  std::string text = "Window " + instant(plan.window.from) + " to " + instant(plan.window.to);
  if (is_detail_scope(plan.scope)) {
    text += ", KAP " + std::to_string(std::get<SingleId>(plan.scope).id) + " in buckets of " +
            std::to_string(plan.time_unit) + " s";
  } else if (const IdList* list = std::get_if<IdList>(&plan.scope)) {
    text += ", " + std::to_string(list->ids.size()) + " KAP ids of the reseller";
  } else {
    text += ", every account";
  }
  text += ", columns:";
  for (const Column& column : plan.columns) text += " " + column.name;
  if (plan.server_id) text += ", server_id " + kapstats_core::quote_text(*plan.server_id);
  kapstats_core::log(kapstats_core::LogLevel::Info, LOG_TARGET, text);
}

// "message: cause: cause …": the failure's whole chain, for diagnostics.
std::string failure_chain(const Failure& failure) {
  std::string text = failure.message;
  for (const Failure* link = &failure; link != nullptr; link = link->cause.get()) {
    if (link != &failure) text += ": " + link->message;
    if (link->cause_error) text += ": " + link->cause_error->message();
  }
  return text;
}

// The steps of a run up to its records: options, configuration, plan, database, queries and
// helpers; or its denial, or the failure of the first step that failed.
tl::expected<std::variant<GatheredRun, Denial>, Failure> gather_steps(const Cli& cli,
                                                                      const Host& host,
                                                                      std::int64_t now,
                                                                      bool for_people) {
  tl::expected<RunOptions, Failure> options = parse_run_options(cli);
  if (!options) return tl::make_unexpected(options.error());

  kapstats_core::Result<kapstats_core::StatsConfig> config =
      kapstats_core::load_config_from(host.config_path);
  if (!config) return tl::make_unexpected(Failure("Failed to load config", config.error()));

  PlanContext context;
  context.now = now;
  context.caller = host.caller();
  if (context.caller.in_initial_user_namespace())
    context.reseller_users = reseller_users(cli, host);
  context.reguard_configured = kapstats_core::reguard_configured(host.reguard);
  context.for_people = for_people;
  tl::expected<std::variant<RunPlan, Denial>, Failure> planned =
      plan_run(cli, *options, *config, context, *host.accounts);
  if (!planned) return tl::make_unexpected(planned.error());
  if (Denial* denial = std::get_if<Denial>(&*planned)) {
    kapstats_core::log(kapstats_core::LogLevel::Warn, LOG_TARGET,
                       "Denied before any query: " + denial->message);
    return std::move(*denial);
  }
  RunPlan& plan = std::get<RunPlan>(*planned);
  log_plan(plan);
  // In the document a word that names no column is a column of zeros (for people, a mistake).
  if (std::optional<std::string> unknown = unknown_column(cli.show)) {
    kapstats_core::log(kapstats_core::LogLevel::Warn, LOG_TARGET,
                       *unknown + " (its values read 0 in every record)");
  }

  // The C clients block and statements run one at a time on this thread: the run needs no
  // executor, and one connection serves it.
  kapstats_db::EngineLimits limits = kapstats_db::engine_limits(*config);
  limits.connect_secs = host.db_connect_secs;
  kapstats_core::Result<kapstats_db::DbEngine> engine =
      kapstats_db::DbEngine::open(*config, limits);
  if (!engine) return tl::make_unexpected(Failure("Failed to connect to database", engine.error()));
  if (!plan.server_id) {
    kapstats_core::log(kapstats_core::LogLevel::Warn, LOG_TARGET,
                       "This caller may not select server_id " +
                           kapstats_core::quote_text(cli.server_id.value_or("")));
    return Denial{"Permission denied"};
  }

  // Every statement of the run reads one snapshot: a writer's commit between two of them cannot
  // mix two states in one report. A run that queries nothing opens none.
  const bool queries = plan.needs_kap || plan.rgd_enabled;
  if (queries) {
    const kapstats_core::Result<void> begun = engine->begin_snapshot();
    if (!begun) {
      return tl::make_unexpected(Failure(
          plan.needs_kap ? "Failed to query KAP history" : "Failed to query reguard history",
          begun.error()));
    }
  }
  if (plan.hourly_when_covered && plan.needs_kap &&
      plan.time_unit < kapstats_db::HOURLY_ROW_SECONDS) {
    const kapstats_core::Result<std::optional<kapstats_db::HourlyRange>> covered =
        kapstats_db::query_hourly_range(*engine, history_query(plan));
    if (!covered) {
      return tl::make_unexpected(Failure("Failed to query KAP history", covered.error()));
    }
    if (*covered) plan.time_unit = kapstats_db::HOURLY_ROW_SECONDS;
  }
  tl::expected<RunData, Failure> data =
      gather(plan, *engine, Helpers{host.panelink, host.rgd}, *host.accounts);
  if (!data) return tl::make_unexpected(data.error());
  // An empty report is explained under -v, and for people beside the report.
  std::optional<EmptyReason> empty;
  if (for_people || kapstats_core::log_enabled(kapstats_core::LogLevel::Warn)) {
    empty = why_empty(plan, *data, *engine);
    if (empty) kapstats_core::log(empty->level, LOG_TARGET, empty->text);
  }
  if (queries) {
    // Nothing was written: a failed end changes nothing that was read.
    const kapstats_core::Result<void> ended = engine->end_snapshot();
    if (!ended) {
      kapstats_core::log(kapstats_core::LogLevel::Warn, LOG_TARGET,
                         "Ending the read snapshot failed: " + ended.error().message());
    }
  }
  return GatheredRun{std::move(plan), std::move(*data), std::move(empty)};
}

// gather_steps, whose failure leaves its whole chain in an ERROR record: only the outermost
// message is ever shown, but -v shows why.
tl::expected<std::variant<GatheredRun, Denial>, Failure> gather_run(const Cli& cli,
                                                                    const Host& host,
                                                                    std::int64_t now,
                                                                    bool for_people) {
  tl::expected<std::variant<GatheredRun, Denial>, Failure> gathered =
      gather_steps(cli, host, now, for_people);
  if (!gathered) {
    kapstats_core::log(kapstats_core::LogLevel::Error, LOG_TARGET, failure_chain(gathered.error()));
  }
  return gathered;
}

}  // namespace

tl::expected<bool, Failure> run(const Cli& cli, const Host& host, const TextSink& sink,
                                const TextSink& refusal) {
  const std::int64_t now = host.clock();
  tl::expected<std::variant<GatheredRun, Denial>, Failure> gathered =
      gather_run(cli, host, now, false);
  if (!gathered) return tl::make_unexpected(gathered.error());
  if (const Denial* denial = std::get_if<Denial>(&*gathered)) {
    (refusal ? refusal : sink)(denial_document(*denial, now, host));
    return false;
  }
  const GatheredRun& done = std::get<GatheredRun>(*gathered);
  write_success_document(done.plan, done.data, now, reguard_status_of(host), sink);
  return true;
}

kapstats_people::RecordStream PeopleReport::records() const { return people_records(plan, data); }

tl::expected<std::variant<PeopleReport, Denial>, Failure> read_report(const Cli& cli,
                                                                      const Host& host) {
  const std::int64_t now = host.clock();
  tl::expected<std::variant<GatheredRun, Denial>, Failure> gathered =
      gather_run(cli, host, now, true);
  if (!gathered) return tl::make_unexpected(gathered.error());
  if (Denial* denial = std::get_if<Denial>(&*gathered)) return std::move(*denial);
  GatheredRun& done = std::get<GatheredRun>(*gathered);
  kapstats_people::Report frame = report_frame(done.plan, done.data, now, reguard_status_of(host));
  std::optional<std::string> note;
  if (done.empty) note = std::move(done.empty->text);
  return PeopleReport{std::move(done.plan), std::move(done.data), std::move(frame),
                      std::move(note)};
}

tl::expected<std::string, Failure> run(const Cli& cli, const Host& host) {
  std::string text;
  tl::expected<bool, Failure> done =
      run(cli, host, [&text](std::string_view piece) { text += piece; });
  if (!done) return tl::make_unexpected(done.error());
  return text;
}

std::string failure_line(const Failure& failure, const Host& host) {
  return error_document(failure.message, host.clock(), reguard_status_of(host)) + "\n";
}

std::string outcome_line(const tl::expected<std::string, Failure>& outcome, const Host& host) {
  if (outcome) return *outcome + "\n";
  return failure_line(outcome.error(), host);
}

}  // namespace kapstats_cli
