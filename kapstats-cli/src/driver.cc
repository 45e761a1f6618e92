#include "kapstats_cli/driver.h"

#include "kapstats_cli/assemble.h"
#include "kapstats_cli/document.h"
#include "kapstats_cli/gather.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/config.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_db/engine.h"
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

}  // namespace

tl::expected<void, Failure> run(const Cli& cli, const Host& host, const TextSink& sink) {
  const std::int64_t now = host.clock();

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
  tl::expected<std::variant<RunPlan, Denial>, Failure> planned =
      plan_run(cli, *options, *config, context, *host.accounts);
  if (!planned) return tl::make_unexpected(planned.error());
  if (const Denial* denial = std::get_if<Denial>(&*planned)) {
    sink(denial_document(*denial, now, host));
    return {};
  }
  const RunPlan& plan = std::get<RunPlan>(*planned);

  // The C clients block and statements run one at a time on this thread: the run needs no
  // executor, and one connection serves it.
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(*config);
  if (!engine) return tl::make_unexpected(Failure("Failed to connect to database", engine.error()));
  if (!plan.server_id) {
    sink(denial_document(Denial{"Permission denied"}, now, host));
    return {};
  }

  tl::expected<RunData, Failure> data =
      gather(plan, *engine, Helpers{host.panelink, host.rgd}, *host.accounts);
  if (!data) return tl::make_unexpected(data.error());
  write_success_document(plan, *data, now, reguard_status_of(host), *host.accounts, sink);
  return {};
}

tl::expected<std::string, Failure> run(const Cli& cli, const Host& host) {
  std::string text;
  tl::expected<void, Failure> done =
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
