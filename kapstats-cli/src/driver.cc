#include "kapstats_cli/driver.h"

#include <algorithm>

#include "kapstats_cli/assemble.h"
#include "kapstats_cli/choices.h"
#include "kapstats_cli/comparison.h"
#include "kapstats_cli/document.h"
#include "kapstats_cli/empty_report.h"
#include "kapstats_cli/gather.h"
#include "kapstats_cli/report.h"
#include "kapstats_cli/report_frame.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/config.h"
#include "kapstats_core/log.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_core/text.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_extent.h"
#include "kapstats_db/history_indexes.h"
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

// A run whose queries and helpers have answered, the frame of its report (made once, from the
// settled plan), and why its report is empty when it is.
struct GatheredRun {
  RunPlan plan;
  RecordSettings settings;
  kapstats_people::ReportFrame frame;
  RunData data;
  std::optional<EmptyReason> empty;
  // With --compare: the earlier window's data.
  std::optional<RunData> before = {};
};

constexpr const char* LOG_TARGET = "kapstats_cli::run";

// Whether the rows' unit is settled only by the hourly table's cover (settle_time_unit).
bool unit_may_rise(const RunPlan& plan) {
  return is_detail_scope(plan.scope) && plan.hourly_when_covered &&
         plan.time_unit < kapstats_db::HOURLY_ROW_SECONDS;
}

void log_plan(const RunPlan& plan) {
  if (!kapstats_core::log_enabled(kapstats_core::LogLevel::Info)) return;
  const auto instant = [](std::int64_t seconds) {
    return kapstats_people::iso_local_time(seconds) + " (" + std::to_string(seconds) + ")";
  };
  std::string text = "Window " + instant(plan.window.from) + " to " + instant(plan.window.to);
  if (is_detail_scope(plan.scope)) {
    text += ", KAP " + std::to_string(std::get<SingleId>(plan.scope).id);
    // A unit that hourly rows may still raise is named once it is settled.
    if (!unit_may_rise(plan)) text += " in buckets of " + std::to_string(plan.time_unit) + " s";
  } else if (const IdList* list = std::get_if<IdList>(&plan.scope)) {
    text += ", " + std::to_string(list->ids.size()) + " KAP ids of the reseller";
  } else {
    text += ", every account";
  }
  text += ", columns:";
  for (const ReportColumn& column : plan.columns) text += " " + column.name;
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

// A run's plan and the configuration it was made from.
struct PlannedRun {
  RunPlan plan;
  kapstats_core::StatsConfig config;
};

// Options, configuration and who asks: the run's plan, or its denial.
tl::expected<std::variant<PlannedRun, Denial>, Failure> plan_steps(const Cli& cli, const Host& host,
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
  return PlannedRun{std::move(plan), std::move(*config)};
}

// The statistics database of the configuration. The C clients block and statements run one at a
// time on this thread: the run needs no executor, and one connection serves it.
tl::expected<kapstats_db::DbEngine, Failure> open_engine(const kapstats_core::StatsConfig& config,
                                                         const Host& host) {
  kapstats_db::EngineLimits limits = kapstats_db::engine_limits(config);
  limits.connect_secs = host.db_connect_secs;
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config, limits);
  if (!engine) return tl::make_unexpected(Failure("Failed to connect to database", engine.error()));
  engine->set_parallel_reads(host.parallel_reads);
  return std::move(*engine);
}

// The catalog reads of the index advice wait at most this long, to connect and for each
// statement: advice never holds a run up for long.
constexpr std::uint64_t ADVICE_LIMIT_SECS = 5;

// Under -v, on a database server: a history table without the index a host's reading needs in a
// fleet's shared database, with the statement that creates it. Advice only: it is read on a
// connection of its own, under its own short limit, outside the report's snapshot, so a catalog
// the account may not read or a slow one is one WARN line and never touches the report.
void advise_history_indexes(const kapstats_core::StatsConfig& config, const Host& host) {
  if (config.db_type == kapstats_core::Dialect::Sqlite ||
      !kapstats_core::log_enabled(kapstats_core::LogLevel::Info)) {
    return;
  }
  const kapstats_db::EngineLimits limits{std::min(host.db_connect_secs, ADVICE_LIMIT_SECS),
                                         ADVICE_LIMIT_SECS};
  const kapstats_core::Result<std::vector<kapstats_db::MissingIndex>> missing =
      kapstats_db::DbEngine::open(config, limits).and_then([](kapstats_db::DbEngine&& engine) {
        return kapstats_db::missing_history_indexes(engine);
      });
  if (!missing) {
    kapstats_core::log(kapstats_core::LogLevel::Warn, LOG_TARGET,
                       "No index advice: the history tables' indexes could not be read: " +
                           missing.error().message());
    return;
  }
  for (const kapstats_db::MissingIndex& index : *missing) {
    kapstats_core::log(
        kapstats_core::LogLevel::Info, LOG_TARGET,
        "Advice: " + index.table +
            " has no index on (server_id, id, created): to count the window's samples, or to "
            "find one account's rows, a run reads every row this server wrote in the window; "
            "where servers share the database, create it on the primary (the collector may go on "
            "writing): " +
            index.create_statement + " (see FLEET in orvane-statistics(1))");
  }
}

// Every statement of a run reads one snapshot, from the guard's start to its end: a writer's
// commit between two of them cannot mix two states in one report. Nothing is written, so a failed
// end changes nothing that was read; it is a warning under -v.
class SnapshotGuard {
 public:
  explicit SnapshotGuard(kapstats_db::DbEngine& engine) : engine_(engine) {}
  SnapshotGuard(const SnapshotGuard&) = delete;
  SnapshotGuard& operator=(const SnapshotGuard&) = delete;
  ~SnapshotGuard() {
    if (!begun_) return;
    const kapstats_core::Result<void> ended = engine_.end_snapshot();
    if (!ended) {
      kapstats_core::log(kapstats_core::LogLevel::Warn, LOG_TARGET,
                         "Ending the read snapshot failed: " + ended.error().message());
    }
  }

  // Begins the snapshot; its failure is the failure of the plan's first query.
  tl::expected<void, Failure> begin(const RunPlan& plan) {
    const kapstats_core::Result<void> begun = engine_.begin_snapshot();
    if (!begun) {
      return tl::make_unexpected(Failure(
          plan.needs_kap ? "Failed to query KAP history" : "Failed to query reguard history",
          begun.error()));
    }
    begun_ = true;
    return {};
  }

 private:
  kapstats_db::DbEngine& engine_;
  bool begun_ = false;
};

// A window up to this long reads a detail's raw minutes whatever the raw table's indexes: with
// only the collector's (server_id, created), finding one account's minutes visits every
// account's minutes of the window. Measured on 500 accounts (SQLite, release build, alternated
// pairs), a window at 5m from the minutes against the same window at 1h: 2 hours 1.9x, 3 hours
// 2.8x, 6 hours 4.9x.
constexpr std::int64_t MINUTES_WITHOUT_INDEX_SECS = 2 * 3600;

// The part of the window read from hourly rows, and what the title says of it.
struct SettledRange {
  std::optional<kapstats_db::HourlyRange> covered;
  std::string note;  // why the raw minutes of the hourly part were not read, when they exist
};

// A detail for people below an hour reads the raw minutes wherever the raw table still holds
// them, and hourly rows only up to the last hour whose minutes it no longer holds whole: where an
// index finds the account's rows, or the window is short enough. Otherwise the hourly rows as
// they are, and a note that says how to get the minutes.
SettledRange minutes_where_kept(const RunPlan& plan, kapstats_db::DbEngine& engine,
                                const kapstats_db::HourlyRange& covered) {
  const std::int64_t length = plan.window.to - plan.window.from;
  if (length > MINUTES_WITHOUT_INDEX_SECS &&
      !kapstats_db::raw_rows_by_account(engine).value_or(false)) {
    // The hourly rows as they are; the note only where the raw table holds the first minute of
    // the last of their hours, and so (raw minutes are pruned oldest first) that hour: one seek
    // of the index, not the hour-by-hour count below, which without the index visits every
    // account's minutes.
    const std::int64_t last_hour = covered.end - kapstats_db::HOURLY_ROW_SECONDS;
    if (!kapstats_db::query_raw_rows_within(engine, *plan.server_id, last_hour, last_hour + 60)
             .value_or(false)) {
      return {covered, ""};
    }
    return {covered,
            "minutes not read past 2 hours without an index on (server_id, id, created): a "
            "shorter window, or that index, reads them"};
  }
  const kapstats_core::Result<std::optional<std::int64_t>> unheld =
      kapstats_db::query_last_unheld_hour(engine, *plan.server_id, covered.start, covered.end);
  // A failed look keeps the hourly rows; so does a raw table that holds none of their hours.
  if (!unheld || (*unheld && **unheld >= covered.end)) return {covered, ""};
  if (!*unheld) {
    kapstats_core::log(kapstats_core::LogLevel::Info, LOG_TARGET,
                       "The raw table holds every minute of the window: no hourly rows read");
    return {std::nullopt, ""};
  }
  kapstats_db::HourlyRange kept = covered;
  kept.end = **unheld;
  kapstats_core::log(kapstats_core::LogLevel::Info, LOG_TARGET,
                     "Raw minutes after " + kapstats_people::iso_local_time(kept.end) +
                         ", hourly rows up to then (the raw table no longer holds them whole)");
  return {kept, ""};
}

// The part of the window read from hourly rows, asked once for the run (when it reads the KAP
// history), and the time unit it settles: a unit for people below an hour becomes an hour where
// the window reads hourly rows. The range is handed to the history's reading.
tl::expected<SettledRange, Failure> settle_time_unit(RunPlan& plan, kapstats_db::DbEngine& engine) {
  if (!plan.needs_kap) return SettledRange{};
  const kapstats_core::Result<std::optional<kapstats_db::HourlyRange>> covered =
      kapstats_db::query_hourly_range(engine, history_query(plan));
  if (!covered) return tl::make_unexpected(Failure("Failed to query KAP history", covered.error()));
  SettledRange settled{*covered, ""};
  if (plan.display_series && plan.time_unit < kapstats_db::HOURLY_ROW_SECONDS && *covered) {
    settled = minutes_where_kept(plan, engine, **covered);
  }
  if (!unit_may_rise(plan)) return settled;
  if (settled.covered) plan.time_unit = kapstats_db::HOURLY_ROW_SECONDS;
  kapstats_core::log(kapstats_core::LogLevel::Info, LOG_TARGET,
                     "KAP " + std::to_string(std::get<SingleId>(plan.scope).id) +
                         " in buckets of " + std::to_string(plan.time_unit) + " s" +
                         (settled.covered ? " (the window reads hourly rows)" : ""));
  return settled;
}

// "2024-05-01 12:00 +02:00": a time for a message.
std::string message_time(std::int64_t seconds) {
  return kapstats_people::short_local_time(seconds);
}

// The earlier window of a comparison against the history's first row: a window that ends before
// it is a failure (nothing to compare with), one that starts before it is noted in the frame.
tl::expected<std::optional<std::int64_t>, Failure> earlier_window_start(
    const RunPlan& before, kapstats_db::DbEngine& engine) {
  const kapstats_core::Result<std::optional<kapstats_db::Extent>> extent =
      kapstats_db::query_server_extent(engine, *before.server_id);
  if (!extent) return tl::make_unexpected(Failure("Failed to query KAP history", extent.error()));
  // A server without rows has an empty report, explained as any other.
  if (!*extent || before.window.from >= (*extent)->first) return std::nullopt;
  if (before.window.to <= (*extent)->first) {
    return tl::make_unexpected(
        Failure("The earlier window (" + message_time(before.window.from) + " to " +
                message_time(before.window.to) + ") ends before the history's first row (" +
                message_time((*extent)->first) +
                "): nothing to compare it with; a shorter window or shift finds rows"));
  }
  return (*extent)->first;
}

// A comparison: the earlier window's plan, its unit settled as the current one's (a detail's
// rows pair off only at one unit: the larger of the two), both windows gathered in the snapshot
// already begun, the helpers asked once.
tl::expected<std::variant<GatheredRun, Denial>, Failure> gather_comparison(
    RunPlan plan, SettledRange settled, kapstats_db::DbEngine& engine, const Host& host,
    bool for_people) {
  RunPlan before = earlier_plan(plan);
  if (kapstats_core::log_enabled(kapstats_core::LogLevel::Info)) {
    kapstats_core::log(kapstats_core::LogLevel::Info, LOG_TARGET,
                       "Compared with the window " +
                           kapstats_people::iso_local_time(before.window.from) + " to " +
                           kapstats_people::iso_local_time(before.window.to) + ", " +
                           std::to_string(plan.compare->shift) + " s before");
  }
  tl::expected<SettledRange, Failure> settled_before = settle_time_unit(before, engine);
  if (!settled_before) return tl::make_unexpected(settled_before.error());
  const std::int64_t unit = std::max(plan.time_unit, before.time_unit);
  plan.time_unit = unit;
  before.time_unit = unit;
  tl::expected<std::optional<std::int64_t>, Failure> first = earlier_window_start(before, engine);
  if (!first) return tl::make_unexpected(first.error());
  RecordSettings settings = plan_record_settings(plan);
  kapstats_people::ReportFrame frame = plan_frame(plan, settings);
  frame.resolution_note = settled.note;
  frame.compare = kapstats_people::ReportFrame::Earlier{before.window.from, before.window.to,
                                                        plan.compare->shift, *first};
  kapstats_people::ReportFrame before_frame = plan_frame(before, settings);
  const kapstats_people::SeriesSettings series = kapstats_people::series_settings(frame);
  const kapstats_people::SeriesSettings before_series =
      kapstats_people::series_settings(before_frame);
  tl::expected<ComparedData, Failure> data =
      gather_compared(ComparedReading{plan, series, settled.covered},
                      ComparedReading{before, before_series, settled_before->covered}, engine,
                      Helpers{host.panelink, host.rgd}, *host.accounts);
  if (!data) return tl::make_unexpected(data.error());
  std::optional<EmptyReason> empty;
  if (for_people || kapstats_core::log_enabled(kapstats_core::LogLevel::Warn)) {
    empty = why_empty(plan, data->now, engine);
    if (empty) kapstats_core::log(empty->level, LOG_TARGET, empty->text);
  }
  return GatheredRun{std::move(plan),      std::move(settings), std::move(frame),
                     std::move(data->now), std::move(empty),    std::move(data->before)};
}

// The steps of a run up to its records: the plan, the database, the queries (one snapshot) and
// the helpers; or its denial, or the failure of the first step that failed.
tl::expected<std::variant<GatheredRun, Denial>, Failure> gather_steps(const Cli& cli,
                                                                      const Host& host,
                                                                      std::int64_t now,
                                                                      bool for_people) {
  tl::expected<std::variant<PlannedRun, Denial>, Failure> planned =
      plan_steps(cli, host, now, for_people);
  if (!planned) return tl::make_unexpected(planned.error());
  if (Denial* denial = std::get_if<Denial>(&*planned)) return std::move(*denial);
  auto& [plan, config] = std::get<PlannedRun>(*planned);

  tl::expected<kapstats_db::DbEngine, Failure> engine = open_engine(config, host);
  if (!engine) return tl::make_unexpected(engine.error());
  if (host.engine_opened) host.engine_opened(*engine);
  if (!plan.server_id) {
    kapstats_core::log(kapstats_core::LogLevel::Warn, LOG_TARGET,
                       "This caller may not select server_id " +
                           kapstats_core::quote_text(cli.server_id.value_or("")));
    return Denial{"Permission denied"};
  }
  if (plan.needs_kap) advise_history_indexes(config, host);
  // A run that queries nothing opens no snapshot.
  SnapshotGuard snapshot(*engine);
  if (plan.needs_kap || plan.rgd_enabled) {
    tl::expected<void, Failure> begun = snapshot.begin(plan);
    if (!begun) return tl::make_unexpected(begun.error());
  }
  tl::expected<SettledRange, Failure> settled = settle_time_unit(plan, *engine);
  if (!settled) return tl::make_unexpected(settled.error());
  if (plan.compare) {
    return gather_comparison(std::move(plan), std::move(*settled), *engine, host, for_people);
  }
  RecordSettings settings = plan_record_settings(plan);
  kapstats_people::ReportFrame frame = plan_frame(plan, settings);
  frame.resolution_note = settled->note;
  tl::expected<RunData, Failure> data =
      gather(plan, kapstats_people::series_settings(frame), *engine, settled->covered,
             Helpers{host.panelink, host.rgd}, *host.accounts);
  if (!data) return tl::make_unexpected(data.error());
  // An empty report is explained under -v, and for people beside the report.
  std::optional<EmptyReason> empty;
  if (for_people || kapstats_core::log_enabled(kapstats_core::LogLevel::Warn)) {
    empty = why_empty(plan, *data, *engine);
    if (empty) kapstats_core::log(empty->level, LOG_TARGET, empty->text);
  }
  return GatheredRun{std::move(plan), std::move(settings), std::move(frame), std::move(*data),
                     std::move(empty)};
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
  if (done.before) {
    const ComparedRecords records =
        compared_records(done.plan, done.settings, done.frame, done.data, *done.before, false);
    write_comparison_document(done.frame, done.settings, records, now, reguard_status_of(host),
                              sink);
    return true;
  }
  write_success_document(done.plan, done.settings, done.data, now, reguard_status_of(host), sink);
  return true;
}

kapstats_people::RecordStream PeopleReport::records() const {
  if (compared) return compared->stream();
  return people_records(plan, settings, frame, data);
}

tl::expected<std::variant<PeopleReport, Denial>, Failure> read_report(const Cli& cli,
                                                                      const Host& host) {
  const std::int64_t now = host.clock();
  tl::expected<std::variant<GatheredRun, Denial>, Failure> gathered =
      gather_run(cli, host, now, true);
  if (!gathered) return tl::make_unexpected(gathered.error());
  if (Denial* denial = std::get_if<Denial>(&*gathered)) return std::move(*denial);
  GatheredRun& done = std::get<GatheredRun>(*gathered);
  kapstats_people::ReportFrame frame =
      report_frame(std::move(done.frame), done.data, now, reguard_status_of(host));
  std::optional<std::string> note;
  if (done.empty) note = std::move(done.empty->text);
  std::shared_ptr<const ComparedRecords> compared;
  std::shared_ptr<const RunData> before;
  if (done.before) {
    before = std::make_shared<const RunData>(std::move(*done.before));
    compared = std::make_shared<const ComparedRecords>(
        compared_records(done.plan, done.settings, frame, done.data, *before, true));
    // A summary's comparison holds its records: the windows' rows are not read again.
    if (!compared->detail) {
      before.reset();
      done.data = RunData{};
    }
  }
  return PeopleReport{std::move(done.plan), std::move(done.settings), std::move(done.data),
                      std::move(frame),     std::move(note),          std::move(compared),
                      std::move(before)};
}

std::string failure_line(const Failure& failure, const Host& host) {
  return error_document(failure.message, host.clock(), reguard_status_of(host)) + "\n";
}

}  // namespace kapstats_cli
