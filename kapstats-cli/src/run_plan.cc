/*
 * Reads the command line's words into run options and combines them with configuration, caller and
 * accounts into one run plan. parse_run_options comes first, as plan_run takes its result;
 * plan_run then settles scope, columns, ordering, window and comparison in that order, because
 * later steps read what earlier ones decided. The outcome is a plan, a denial for what the caller
 * may not see, or a failure for input that cannot be used. For a comparison, earlier_plan derives
 * the plan of the second window from the finished one.
 */
#include "kapstats_cli/run_plan.h"

#include <algorithm>

#include "kapstats_core/text.h"
#include "kapstats_people/columns.h"

namespace kapstats_cli {
namespace {

using kapstats_db::FaultKey;
using kapstats_db::OrderColumn;
using kapstats_db::OrderMeasure;
using kapstats_db::Resource;
using kapstats_people::OrderKey;

constexpr std::string_view MYSQL_PREFIX = "mysql_";
constexpr std::string_view FAULTS_SUFFIX = "_faults";
constexpr std::string_view PEAK_SUFFIX = "_peak";
constexpr std::string_view ANY = "any";

// Checks `value` against `choices`, then reads it with `read`.
template <typename T>
tl::expected<T, Failure> read_choice(const std::string& value, std::string_view option_name,
                                     std::span<const std::string_view> choices,
                                     std::optional<T> (*read)(const std::string& given)) {
  // The vocabulary check goes first so that a mistyped word gets its error and not the general one
  // below.
  if (auto checked = check_choice(value, option_name, choices); !checked) {
    return tl::make_unexpected(checked.error());
  }
  std::optional<T> read_value = read(value);
  // Every word of a vocabulary reads; one that did not would be refused like a word outside it.
  if (!read_value) {
    return tl::make_unexpected(
        Failure(kapstats_core::quote_text(value) + " is an invalid " + std::string(option_name)));
  }
  return *read_value;
}

// A key without a resource means faults of any kind, while no key at all means that the word is
// unknown; callers must keep the two apart.
std::optional<FaultKey> fault_key(const std::string& key) {
  if (key == ANY) return FaultKey{};
  if (std::optional<Resource> resource = kapstats_db::resource_for_key(key)) {
    return FaultKey{resource};
  }
  return std::nullopt;
}

// read_choice hands over the word as it was typed, so it is lower-cased here; order_request does
// that itself before it calls fault_key.
std::optional<FaultKey> fault_key_of(const std::string& given) {
  return fault_key(kapstats_core::to_lower(given));
}

std::optional<OrderKey> order_request(const std::string& given) {
  const std::string word = kapstats_core::to_lower(given);
  // What follows the prefix is not looked at: all such words give the same key, whose order column
  // stays at its default.
  if (word.starts_with(MYSQL_PREFIX)) return OrderKey{true, {}};
  // The suffixes are tried before the bare resource. For "cpu_faults" the last 7 characters are
  // cut and "cpu" is looked up; "cpu_peak" loses 5.
  if (word.ends_with(FAULTS_SUFFIX)) {
    const std::optional<FaultKey> key =
        fault_key(word.substr(0, word.size() - FAULTS_SUFFIX.size()));
    if (!key) return std::nullopt;
    // The resource is a filler here; the true flag is what counts, and order_value_of tests it
    // first.
    if (!key->resource)
      return OrderKey{false, OrderColumn{Resource::Cpu, OrderMeasure::Faults, true}};
    return OrderKey{false, OrderColumn{*key->resource, OrderMeasure::Faults, false}};
  }
  if (word.ends_with(PEAK_SUFFIX)) {
    const std::optional<Resource> peaked =
        kapstats_db::resource_for_key(word.substr(0, word.size() - PEAK_SUFFIX.size()));
    if (!peaked) return std::nullopt;
    return OrderKey{false, OrderColumn{*peaked, OrderMeasure::Peak, false}};
  }
  const std::optional<Resource> resource = kapstats_db::resource_for_key(word);
  if (!resource) return std::nullopt;
  // A word without a suffix orders by the average.
  return OrderKey{false, OrderColumn{*resource, OrderMeasure::Average, false}};
}

// The given value decides the reguard filter; the plain filter reads it lower-cased.
std::optional<UsageRequest> usage_request(const std::string& given) {
  UsageRequest request;
  request.reguard = given.starts_with(MYSQL_PREFIX);
  if (request.reguard) return request;
  // A word that names no resource leaves the list empty but still gives a request, so this reader
  // never returns nothing.
  if (std::optional<Resource> resource =
          kapstats_db::resource_for_key(kapstats_core::to_lower(given))) {
    request.resources.push_back(*resource);
  }
  return request;
}

// Keeps the ids unique and in order of first appearance, as the reseller's own account may already
// be among its listed users.
void append_new(std::vector<std::int64_t>& ids, std::int64_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The accounts of a reseller: its users, the reseller's own account and its reseller id. With
// --id, that one id if it is among them, else a denial.
std::variant<IdScope, Denial> reseller_scope(const Cli& cli, const PlanContext& context,
                                             std::int64_t offset,
                                             const kapstats_core::Accounts& accounts) {
  const std::string& reseller = *cli.for_reseller;
  std::vector<std::int64_t> ids = user_ids_of(context.reseller_users, accounts);
  // A reseller without a system account adds neither its own id nor a reseller id; the scope is
  // then just the listed users.
  if (kapstats_core::Result<std::uint32_t> own = accounts.uid_for_username(reseller)) {
    append_new(ids, *own);
    // The reseller id wraps as the 32-bit ids of the kernel do; root's is the "no account" id.
    const std::uint32_t reseller_id =
        *own == 0 ? static_cast<std::uint32_t>(NO_ACCOUNT_ID)
                  : static_cast<std::uint32_t>(*own + static_cast<std::uint32_t>(offset));
    append_new(ids, reseller_id);
  }
  if (!cli.id) return IdScope{IdList{std::move(ids)}};
  // The reseller's own id and its reseller id were added above, so --id may name these as well as
  // a user.
  if (std::find(ids.begin(), ids.end(), *cli.id) != ids.end()) return IdScope{SingleId{*cli.id}};
  return Denial{"Permission denied. User with id " + std::to_string(*cli.id) +
                " does not belong reseller `" + reseller + "`"};
}

// For people: a --for-reseller that names no account and whose accounts the control panel does
// not list is a mistake, said with the account names it was probably meant to be. Nothing when
// the reseller is known.
std::optional<Failure> unknown_reseller(const Cli& cli, const PlanContext& context,
                                        const kapstats_core::Accounts& accounts) {
  // An ordinary caller is passed over because decide_scope ignores its --for-reseller.
  if (!context.for_people || !cli.for_reseller || !context.caller.superuser()) return std::nullopt;
  const std::string& reseller = *cli.for_reseller;
  if (!context.reseller_users.empty() || accounts.uid_for_username(reseller)) return std::nullopt;
  // This vector must live until the message is built, since vocabulary and close hold views into
  // its strings.
  const std::vector<std::string> names = accounts.account_names();
  const std::vector<std::string_view> vocabulary(names.begin(), names.end());
  // A name that differs only in letter case is the one meant: user names are case-sensitive.
  std::vector<std::string_view> close;
  for (std::string_view name : vocabulary) {
    if (kapstats_core::ascii_lower(name) == kapstats_core::ascii_lower(reseller)) {
      close.push_back(name);
    }
  }
  // Similar words are searched for only when no name matches apart from letter case.
  if (close.empty()) close = close_words(reseller, vocabulary);
  std::sort(close.begin(), close.end());
  constexpr std::size_t MOST_NAMED = 5;
  // The cut follows the sort, so with more than five candidates the first five in byte order are
  // named, not the five closest.
  if (close.size() > MOST_NAMED) close.resize(MOST_NAMED);
  std::string message = "No reseller " + kapstats_core::quote_text(reseller) +
                        ": no account has that name, and the control panel lists no account of it";
  if (!close.empty()) message += "; did you mean " + either_of(close) + "?";
  return Failure(message);
}

// An ordinary caller sees its own id whatever it asks for; the superuser sees one id, a
// reseller's accounts, or all.
std::variant<IdScope, Denial> decide_scope(const Cli& cli, const PlanContext& context,
                                           std::int64_t offset,
                                           const kapstats_core::Accounts& accounts) {
  // This test has to stay ahead of the options: below it, --for-reseller and --id would open other
  // accounts to an ordinary caller.
  if (!context.caller.superuser()) {
    return IdScope{SingleId{static_cast<std::int64_t>(context.caller.uid)}};
  }
  // --for-reseller is looked at before --id because reseller_scope checks the id against the
  // reseller's accounts; the other way round that check would be skipped.
  if (cli.for_reseller) return reseller_scope(cli, context, offset, accounts);
  if (cli.id) return IdScope{SingleId{*cli.id}};
  return IdScope{AllIds{}};
}

Ordering decide_ordering(const Cli& cli, const RunOptions& options) {
  Ordering ordering;
  // An explicit --order-by wins. Without it --by-fault also orders by the faults it filters on,
  // and with neither the default key of Ordering stays.
  if (options.order_by) {
    ordering.key = *options.order_by;
  } else if (options.by_fault) {
    ordering.key.column =
        options.by_fault->resource
            ? OrderColumn{*options.by_fault->resource, OrderMeasure::Faults, false}
            : OrderColumn{Resource::Cpu, OrderMeasure::Faults, true};
  }
  // The filters are set apart from the order, so a run may filter by one measure and order by
  // another.
  if (options.by_usage) {
    if (options.by_usage->reguard) {
      ordering.rgd_usage_filter = true;
    } else {
      ordering.usage_filter = options.by_usage->resources;
    }
  }
  ordering.fault_filter = options.by_fault;
  ordering.limit = cli.limit.value_or(0);
  // The limit goes to the source that orders the rows, as the other cannot tell which rank first.
  // A limit of 10 gives usage_limit 10 and rgd_limit 0, or the reverse when ordered by reguard.
  ordering.usage_limit = ordering.key.mysql ? 0 : ordering.limit;
  ordering.rgd_limit = ordering.key.mysql ? ordering.limit : 0;
  return ordering;
}

// The words of a list option joined by single blanks, so that "--from 2024-05-01 12:30" reads
// as one date and time.
std::optional<std::string> joined(const std::optional<std::vector<std::string>>& words) {
  // An option that was not given stays distinct from one given without words, which becomes an
  // empty text.
  if (!words) return std::nullopt;
  std::string text;
  for (const std::string& word : *words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

tl::expected<TimeWindow, Failure> window_of(const Cli& cli, std::int64_t now) {
  // With --period, --from and --to are not read at all, so a mistake in them goes unreported.
  if (cli.period) return window_from_options(cli.period, std::nullopt, std::nullopt, now);
  return window_from_options(std::nullopt, joined(cli.from), joined(cli.to), now);
}

// The earlier window of --compare, SHIFT before the window (its own length without one).
tl::expected<Comparison, Failure> comparison_of(const std::string& text, const TimeWindow& window) {
  const std::int64_t length = window.to - window.from;
  Comparison comparison;
  // An empty text keeps this default, which puts the earlier window directly before the window.
  comparison.shift = length;
  if (!text.empty()) {
    tl::expected<std::int64_t, Failure> shift = parse_period(text);
    const std::string invalid = "Invalid --compare value: " + kapstats_core::quote_text(text);
    if (!shift) {
      return tl::make_unexpected(
          Failure(invalid, shift.error())
              .for_people(invalid + ": a period as --period writes it (7d, 24h, 1h30m)"));
    }
    comparison.shift = *shift;
  }
  // For a window from 7200 to 10800 a shift of 1800 is refused, while 3600 is accepted and gives
  // 3600 to 7200, which ends where the window starts.
  if (comparison.shift < length) {
    return tl::make_unexpected(
        Failure("The --compare shift of " + kapstats_people::period_text(comparison.shift) +
                " is shorter than the window (" + kapstats_people::period_text(length) +
                "): the two windows would overlap; a shift of at least " +
                kapstats_people::period_text(length) + " sets them side by side"));
  }
  // A long enough shift can pass the lower end of int64, so both ends are subtracted with an
  // overflow test.
  if (__builtin_sub_overflow(window.from, comparison.shift, &comparison.before.from) ||
      __builtin_sub_overflow(window.to, comparison.shift, &comparison.before.to)) {
    return tl::make_unexpected(
        Failure("Invalid --compare value: " + kapstats_core::quote_text(text) +
                ": the earlier window would start before any time"));
  }
  return comparison;
}

}  // namespace

// The plan must have a comparison, because compare is dereferenced untested. The copy has none, so
// it describes a single window.
RunPlan earlier_plan(const RunPlan& plan) {
  RunPlan earlier = plan;
  earlier.window = plan.compare->before;
  earlier.compare.reset();
  // Without the filters an account that passes them in the window is still found in the earlier
  // one, even if it would fail them there.
  earlier.ordering.usage_filter.reset();
  earlier.ordering.fault_filter.reset();
  earlier.ordering.rgd_usage_filter = false;
  return earlier;
}

tl::expected<RunOptions, Failure> parse_run_options(const Cli& cli) {
  RunOptions options;
  // The options are read in a fixed order and the first one that fails ends the parsing, so one
  // error is reported at a time.
  tl::expected<TimeUnit, Failure> unit = parse_time_unit(cli.time_unit);
  if (!unit) return tl::make_unexpected(unit.error());
  options.time_unit = *unit;
  if (cli.by_fault) {
    auto key = read_choice<FaultKey>(*cli.by_fault, "--by-fault", BY_FAULT_CHOICES, &fault_key_of);
    if (!key) return tl::make_unexpected(key.error());
    options.by_fault = *key;
  }
  if (cli.by_usage) {
    auto request =
        read_choice<UsageRequest>(*cli.by_usage, "--by-usage", BY_USAGE_CHOICES, &usage_request);
    if (!request) return tl::make_unexpected(request.error());
    options.by_usage = *request;
  }
  if (cli.order_by) {
    // The formats for people may also order by a peak; the document keeps its words.
    const std::span<const std::string_view> words =
        cli.format ? std::span<const std::string_view>(PEOPLE_ORDER_BY_CHOICES)
                   : std::span<const std::string_view>(ORDER_BY_CHOICES);
    auto request = read_choice<OrderKey>(*cli.order_by, "--order-by", words, &order_request);
    if (!request) return tl::make_unexpected(request.error());
    options.order_by = *request;
  }
  return options;
}

// Tells whether the reseller's users have to be fetched for the PlanContext; for an ordinary
// caller they would go unused, since its scope is its own id.
bool needs_reseller_users(const Cli& cli, const kapstats_core::Caller& caller) {
  return cli.for_reseller.has_value() && caller.superuser();
}

tl::expected<std::variant<RunPlan, Denial>, Failure> plan_run(
    const Cli& cli, const RunOptions& options, const kapstats_core::StatsConfig& config,
    const PlanContext& context, const kapstats_core::Accounts& accounts) {
  // This comes before anything else because a uid inside another user namespace need not be the
  // same account as on the host, and the scope rests on the uid.
  if (!context.caller.in_initial_user_namespace()) return Denial{"Permission denied"};
  if (std::optional<Failure> unknown = unknown_reseller(cli, context, accounts)) {
    return tl::make_unexpected(std::move(*unknown));
  }

  RunPlan plan;
  // The offset must be known before decide_scope, which derives the reseller id from it.
  plan.reseller_id_offset = reseller_id_offset(config.use_big_uids);
  plan.superuser = context.caller.superuser();
  std::variant<IdScope, Denial> scope =
      decide_scope(cli, context, plan.reseller_id_offset, accounts);
  // A denial is returned as a regular result, not as the error of the expected, so callers have to
  // look for it in the variant.
  if (Denial* denial = std::get_if<Denial>(&scope)) return *denial;
  plan.scope = std::get<IdScope>(scope);

  plan.columns = expand_columns(cli.show);
  // needs_kap and wants_mysql are independent: a mixed column list sets both, and one of reguard
  // columns alone leaves needs_kap false.
  plan.needs_kap = std::any_of(plan.columns.begin(), plan.columns.end(),
                               [](const ReportColumn& column) { return !is_mysql_column(column); });
  const bool wants_mysql =
      std::any_of(plan.columns.begin(), plan.columns.end(),
                  [](const ReportColumn& column) { return is_mysql_column(column); });
  // Reguard columns asked for where reguard is not configured leave this false, and
  // plan_record_settings then plans no reguard values.
  plan.rgd_enabled = wants_mysql && context.reguard_configured;
  plan.ordering = decide_ordering(cli, options);
  // In a summary for people neither source cuts its rows; ordering.limit keeps the number, so that
  // it can count accounts instead.
  if (context.for_people && !is_detail_scope(plan.scope)) {
    plan.ordering.limit_counts_accounts = true;
    plan.ordering.usage_limit = 0;
    plan.ordering.rgd_limit = 0;
  }
  // A percentage of 75 becomes the ratio 0.75.
  plan.usage_ratio = cli.percentage / 100.0;
  plan.fault_threshold = static_cast<double>(cli.threshold);

  tl::expected<TimeWindow, Failure> window = window_of(cli, context.now);
  if (!window) return tl::make_unexpected(window.error());
  plan.window = *window;
  // A dynamic unit depends on the length of the window, so the window must be settled first.
  plan.time_unit =
      options.time_unit.dynamic ? dynamic_time_unit(plan.window) : options.time_unit.seconds;
  plan.display_series = context.for_people && is_detail_scope(plan.scope);
  plan.window_reguard = context.for_people && !is_detail_scope(plan.scope) && plan.rgd_enabled;
  plan.period_values = context.for_people && !is_detail_scope(plan.scope) && plan.needs_kap &&
                       !plan.ordering.key.mysql;
  // Replaces the unit from the options when the user gave none; a unit that was given is kept,
  // even for people.
  if (context.for_people && !cli.time_unit_given && is_detail_scope(plan.scope)) {
    plan.time_unit = dynamic_time_unit(plan.window);
    plan.hourly_when_covered = true;
  }
  // This block overrides limits, period_values and window_reguard set above, so it must stay after
  // them. Here window_reguard no longer depends on for_people.
  if (cli.compare) {
    tl::expected<Comparison, Failure> comparison = comparison_of(*cli.compare, plan.window);
    if (!comparison) return tl::make_unexpected(comparison.error());
    plan.compare = *comparison;
    // A limit applied to each window by itself could keep different accounts in the two, leaving
    // rows without a counterpart.
    plan.ordering.usage_limit = 0;
    plan.ordering.rgd_limit = 0;
    plan.period_values = false;
    plan.window_reguard = !is_detail_scope(plan.scope) && plan.rgd_enabled;
  }
  plan.server_id = kapstats_core::effective_server_id(config, cli.server_id, plan.superuser);
  return plan;
}

}  // namespace kapstats_cli
