// The decisions of one run, made before any query runs and without touching the machine: the
// options read into typed values once, then the caller's scope, the report's columns, its
// ordering, filters and limits, and its time window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_cli/choices.h"
#include "kapstats_cli/cli.h"
#include "kapstats_cli/failure.h"
#include "kapstats_cli/id_scope.h"
#include "kapstats_cli/kap_id.h"
#include "kapstats_cli/time_window.h"
#include "kapstats_core/accounts.h"
#include "kapstats_core/config.h"
#include "kapstats_db/resource.h"
#include "kapstats_people/report.h"

namespace kapstats_cli {

// --by-usage: the reguard filter (a value that starts with "mysql_" as given), or a plain filter
// of the resources it names (none for a reguard word in other letter case).
struct UsageRequest {
  bool reguard = false;
  std::vector<kapstats_db::Resource> resources;
};

// The option values that have a vocabulary, read into types.
struct RunOptions {
  TimeUnit time_unit;
  std::optional<kapstats_db::FaultKey> by_fault;
  std::optional<UsageRequest> by_usage;
  std::optional<kapstats_people::OrderKey> order_by;  // reguard data for a "mysql_" word
};

// Reads --time-unit, then checks --by-fault, --by-usage and --order-by against their vocabularies
// (in that order) and reads them. Fails with the time-unit failure or the first vocabulary
// message.
tl::expected<RunOptions, Failure> parse_run_options(const Cli& cli);

// How the summary is ordered, filtered and cut.
struct Ordering {
  // aCPU unless an order key says otherwise; with `key.mysql`, ordered by the reguard query
  // instead (the usage query then by aCPU).
  kapstats_people::OrderKey key;
  bool rgd_usage_filter = false;
  std::optional<std::vector<kapstats_db::Resource>> usage_filter;  // a plain --by-usage
  std::optional<kapstats_db::FaultKey> fault_filter;               // --by-fault
  std::uint32_t limit = 0;                                         // the cut of the account records
  std::uint32_t usage_limit = 0;                                   // the LIMIT of the usage query
  std::uint32_t rgd_limit = 0;                                     // the LIMIT of the reguard query
  // The formats for people: --limit cuts the account records only, and no query has a LIMIT
  // (whose rows would count resellers' and administrators' KAPs).
  bool limit_counts_accounts = false;

  // --by-fault, or a plain --by-usage.
  bool plain_filters() const { return fault_filter.has_value() || usage_filter.has_value(); }
};

// --compare: the window set against the earlier one, `shift` seconds before it.
struct Comparison {
  std::int64_t shift = 0;
  TimeWindow before;
};

// What one run reports, settled before any query runs.
struct RunPlan {
  bool superuser = false;  // real user id 0 in the host's initial user namespace
  IdScope scope;
  std::vector<ReportColumn> columns;
  bool needs_kap = false;    // a requested column other than "mysql"
  bool rgd_enabled = false;  // "mysql" requested and reguard configured
  Ordering ordering;
  double usage_ratio = 0;      // --percentage / 100
  double fault_threshold = 0;  // --threshold
  TimeWindow window;
  std::int64_t time_unit = 0;
  // The formats for people without --time-unit: a detail report whose window reads hourly rows
  // has buckets of at least an hour (the driver raises time_unit once it knows).
  bool hourly_when_covered = false;
  // A detail report for people: its rows are the display series, not the document's buckets.
  bool display_series = false;
  // A summary for people with reguard: its MySQL values are the window's own (the mean of each
  // account's reguard samples, the limits of the latest), read by an aggregate statement; the
  // document's are each account's row of the capped reguard history.
  bool window_reguard = false;
  // A summary for people ordered by a KAP value: each account's ordering value per local day
  // (per hour for a window of a day or less), read by a statement of their own.
  bool period_values = false;
  // With --compare: the earlier window. Its reading is the plan's, moved back (earlier_plan);
  // neither query has a LIMIT (the order is the change's), a summary reads no values per period,
  // and its MySQL values are the windows' own.
  std::optional<Comparison> compare;
  // The server id the queries select, or nothing when the caller may not select the one asked.
  std::optional<std::string> server_id;
  std::int64_t reseller_id_offset = RESELLER_ID_OFFSET;
};

// A run that ends in the error form of the document with this message, as a result.
struct Denial {
  std::string message;
};

// The facts the plan is decided from, besides the options and the configuration.
struct PlanContext {
  std::int64_t now = 0;
  kapstats_core::Caller caller;
  bool reguard_configured = false;
  // The control panel's user names of the accounts of --for-reseller (a failed helper gives
  // none); used only for the superuser with that option.
  std::vector<std::string> reseller_users;
  // The report is for people: a summary's --limit counts accounts (Ordering).
  bool for_people = false;
};

// The plan of the earlier window of a comparison: the same accounts, columns and unit over the
// earlier window, without filters (an account the current window selects is compared with
// whatever it had before). REQUIRES: plan.compare is set.
RunPlan earlier_plan(const RunPlan& plan);

// True when the plan needs the reseller's users from the control panel: the superuser asked for
// a reseller's accounts.
bool needs_reseller_users(const Cli& cli, const kapstats_core::Caller& caller);

// The plan of a run, or its denial ("Permission denied" outside the host's initial user
// namespace; the reseller message for an --id outside the reseller's accounts), or the failure
// of the time window or of --compare ("Invalid --compare value: <quoted text>" for a shift that
// is no period, or leaves the 64-bit range; a shift shorter than the window, whose earlier window
// would overlap it, says so). Decides in the order: namespace, scope, columns, ordering, window,
// comparison.
tl::expected<std::variant<RunPlan, Denial>, Failure> plan_run(
    const Cli& cli, const RunOptions& options, const kapstats_core::StatsConfig& config,
    const PlanContext& context, const kapstats_core::Accounts& accounts);

}  // namespace kapstats_cli
