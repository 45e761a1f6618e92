#include "kapstats_cli/gather.h"

#include <algorithm>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "kapstats_cli/kap_id.h"
#include "kapstats_core/log.h"
#include "kapstats_db/history_query.h"
#include "kapstats_db/history_samples.h"
#include "kapstats_db/rgd_history.h"
#include "kapstats_people/display_series.h"
#include "kapstats_people/time_text.h"
#include "kapstats_plugins/panelink.h"
#include "kapstats_plugins/rgd_helper.h"

namespace kapstats_cli {
namespace {

constexpr const char* GATHER_LOG_TARGET = "kapstats_cli::run";

using kapstats_plugins::UserInfo;

// The ids of a reseller's scope followed by the reseller ids of the same accounts.
std::optional<std::vector<std::int64_t>> query_ids(const RunPlan& plan) {
  const IdList* list = std::get_if<IdList>(&plan.scope);
  if (list == nullptr) return std::nullopt;
  std::vector<std::int64_t> ids = list->ids;
  for (std::int64_t id : list->ids) ids.push_back(id + plan.reseller_id_offset);
  return ids;
}

kapstats_db::RgdHistoryQuery rgd_history_query(const RunPlan& plan) {
  kapstats_db::RgdHistoryQuery query;
  if (const SingleId* single = std::get_if<SingleId>(&plan.scope)) query.uid = single->id;
  query.uids = query_ids(plan);
  query.server_id = *plan.server_id;
  query.from = plan.window.from;
  query.to = plan.window.to;
  query.limit = plan.ordering.rgd_limit;
  return query;
}

// A reseller whose accounts all lack a system account leaves an empty list, which the queries
// would read as no restriction at all: such a report shows no accounts.
bool covers_no_account(const IdScope& scope) {
  const IdList* list = std::get_if<IdList>(&scope);
  return list != nullptr && list->ids.empty();
}

using AdminNames = tl::expected<std::vector<std::string>, std::string>;

// Whether a summary of `plan` asks the panel for its administrators (when it has rows).
bool asks_administrators(const RunPlan& plan) {
  return !is_detail_scope(plan.scope) && plan.superuser;
}

// The panel's administrators asked beside the history's reading, from the moment the summary is
// certain to have rows (RowsAhead): the helper's one run, which administrator_ids would otherwise
// make after the reading, in a thread of its own, its records said where administrator_ids uses
// its answer. The helper's limits are its own, as ever.
class AdministratorsAhead {
 public:
  AdministratorsAhead(const RunPlan& plan, const kapstats_plugins::Helper& panelink)
      : wanted_(asks_administrators(plan)), panelink_(panelink) {}
  AdministratorsAhead(const AdministratorsAhead&) = delete;
  AdministratorsAhead& operator=(const AdministratorsAhead&) = delete;
  ~AdministratorsAhead() {
    if (thread_.joinable()) thread_.join();  // a run that failed waits for its helper
  }

  // What starts the helper, or nothing where the plan never asks it.
  kapstats_db::RowsAhead starter() {
    if (!wanted_) return {};
    return [this] {
      try {
        thread_ = std::thread([this] {
          const kapstats_core::HeldRecords::Holding holding(records_);
          answer_ = kapstats_plugins::admins(panelink_);
        });
      } catch (const std::system_error&) {
        // No thread: administrator_ids asks after the reading, as it would have.
      }
    };
  }

  // The helper's answer, its records said now; nothing when it was not started.
  std::optional<AdminNames> answer() {
    if (!thread_.joinable()) return std::nullopt;
    thread_.join();
    records_.release();
    return std::move(answer_);
  }

 private:
  bool wanted_;
  const kapstats_plugins::Helper& panelink_;
  std::thread thread_;
  kapstats_core::HeldRecords records_;
  AdminNames answer_;
};

// The user ids of the panel administrators, whose accounts a summary of the superuser leaves out;
// not asked when the queries found no rows to leave out. The answer of a run started ahead, when
// there is one.
std::unordered_set<std::int64_t> administrator_ids(const RunPlan& plan,
                                                   std::initializer_list<const RunData*> runs,
                                                   const kapstats_plugins::Helper& panelink,
                                                   const kapstats_core::Accounts& accounts,
                                                   AdministratorsAhead* ahead = nullptr) {
  std::optional<AdminNames> early = ahead != nullptr ? ahead->answer() : std::nullopt;
  if (!asks_administrators(plan)) return {};
  if (std::all_of(runs.begin(), runs.end(), [](const RunData* data) {
        return data->usage_rows.empty() && data->rgd_rows.empty();
      })) {
    return {};
  }
  const AdminNames names = early ? std::move(*early) : kapstats_plugins::admins(panelink);
  const std::vector<std::int64_t> uids =
      user_ids_of(names.value_or(std::vector<std::string>{}), accounts);
  return std::unordered_set<std::int64_t>(uids.begin(), uids.end());
}

// `items` without repeats, in the order of their first appearance: each question is asked once.
template <typename T>
std::vector<T> distinct(const std::vector<T>& items) {
  std::unordered_set<T> seen;
  std::vector<T> kept;
  for (const T& item : items) {
    if (seen.insert(item).second) kept.push_back(item);
  }
  return kept;
}

// The control panel's records of the summary's accounts and of the resellers' owners, asked once
// per id (the root account, id 0, is never asked).
kapstats_plugins::UserIndex account_data(const RunPlan& plan,
                                         std::initializer_list<const CombinedRows*> lists,
                                         const kapstats_plugins::Helper& panelink) {
  if (is_detail_scope(plan.scope)) return {};
  std::vector<std::int64_t> ids;
  for (const CombinedRows* rows : lists) {
    for (const ReportEntry& entry : rows->entries) ids.push_back(entry.key);
    for (const kapstats_db::UsageRow* row : rows->reseller_rows) {
      ids.push_back(owner_uid(row->id, plan.reseller_id_offset));
    }
  }
  ids.erase(std::remove(ids.begin(), ids.end(), 0), ids.end());
  ids = distinct(ids);
  if (ids.empty()) return {};
  tl::expected<kapstats_plugins::UserLookupResult, std::string> found =
      kapstats_plugins::user_info_sys(panelink, ids);
  if (!found) {
    // The report goes on without the panel's data; -v says why.
    kapstats_core::log(kapstats_core::LogLevel::Warn, GATHER_LOG_TARGET,
                       "No account data from the control panel: " + found.error());
    return {};
  }
  return kapstats_plugins::UserIndex(std::move(found->users));
}

// The names of the accounts, each decided once. An entry of a reseller's own KAP is named as its
// owner; a reseller row only when the panel has a record of its owner.
AccountNames decide_names(const RunPlan& plan, const kapstats_plugins::UserIndex& users,
                          const RunData& data, const kapstats_core::Accounts& accounts) {
  AccountNames names;
  if (const SingleId* single = std::get_if<SingleId>(&plan.scope)) {
    names.detail = system_username(accounts, single->id);
    return names;
  }
  names.entries.reserve(data.rows.entries.size());
  for (const ReportEntry& entry : data.rows.entries) {
    const std::int64_t named = is_reseller_id(entry.key, plan.reseller_id_offset)
                                   ? owner_uid(entry.key, plan.reseller_id_offset)
                                   : entry.key;
    names.entries.push_back(decided_name(named, users.by_uid(entry.key), accounts));
  }
  for (const kapstats_db::UsageRow* row : data.rows.reseller_rows) {
    const std::int64_t owner = owner_uid(row->id, plan.reseller_id_offset);
    const UserInfo* info = users.by_uid(owner);
    names.resellers.push_back(info != nullptr ? decided_name(owner, info, accounts) : std::nullopt);
  }
  return names;
}

AccountNames decide_names(const RunPlan& plan, const RunData& data,
                          const kapstats_core::Accounts& accounts) {
  return decide_names(plan, data.users, data, accounts);
}

// The user names the reguard limits are asked for: each known name of the entries once, in the
// entries' order (a detail report's one account), those of each data in turn.
std::vector<std::string> reguard_names(std::initializer_list<const RunData*> runs) {
  std::vector<std::string> names;
  for (const RunData* data : runs) {
    if (data->names.detail) names.push_back(*data->names.detail);
    for (const std::optional<std::string>& name : data->names.entries) {
      if (name) names.push_back(*name);
    }
  }
  return distinct(names);
}

// The reguard limits of the entries' accounts, by user name: CPU, and I/O times 1024. Users
// without both limits are left out.
std::unordered_map<std::string, RgdLimitPair> reguard_limits(
    const RunPlan& plan, std::initializer_list<const RunData*> runs,
    const kapstats_plugins::Helper& rgd) {
  if (!plan.rgd_enabled || std::all_of(runs.begin(), runs.end(), [](const RunData* data) {
        return data->rows.entries.empty();
      })) {
    return {};
  }
  std::unordered_map<std::string, RgdLimitPair> pairs;
  for (const auto& [name, limits] :
       kapstats_plugins::rgd_limits(rgd, reguard_names(runs))
           .value_or(std::unordered_map<std::string, kapstats_plugins::RgdLimits>{})) {
    if (limits.cpu && limits.io) pairs[name] = RgdLimitPair{*limits.cpu, *limits.io * 1024};
  }
  return pairs;
}

// The reguard history of the plan's window; under -v, a word when the cap cut it.
tl::expected<std::deque<kapstats_db::RgdRow>, Failure> reguard_history(
    const RunPlan& plan, kapstats_db::DbEngine& engine) {
  const kapstats_db::RgdHistoryQuery query = rgd_history_query(plan);
  kapstats_core::Result<std::deque<kapstats_db::RgdRow>> rows =
      kapstats_db::query_rgd_history(engine, query);
  if (!rows) return tl::make_unexpected(Failure("Failed to query reguard history", rows.error()));
  const bool capped = query.limit == 0 || query.limit > kapstats_db::RGD_HISTORY_MAX_ROWS;
  if (capped && rows->size() >= kapstats_db::RGD_HISTORY_MAX_ROWS) {
    kapstats_core::log(
        kapstats_core::LogLevel::Warn, GATHER_LOG_TARGET,
        "The reguard history of the window was cut at its cap of " +
            std::to_string(kapstats_db::RGD_HISTORY_MAX_ROWS) + " rows, at " +
            kapstats_people::iso_local_time(rows->back().ts) +
            ": the JSON document's MySQL values are each account's row among them, and accounts "
            "with samples only after it have none; the formats for people read the whole "
            "window's figures");
  }
  return std::move(*rows);
}

// The display series of a detail report for people: the reguard samples first (the series places
// them among the history's rows), then the history's rows, made into the series as they come.
tl::expected<void, Failure> gather_series(const RunPlan& plan,
                                          const kapstats_people::SeriesSettings& settings,
                                          kapstats_db::DbEngine& engine,
                                          const std::optional<kapstats_db::HourlyRange>& covered,
                                          RunData& data) {
  if (plan.rgd_enabled) {
    tl::expected<std::deque<kapstats_db::RgdRow>, Failure> rows = reguard_history(plan, engine);
    if (!rows) return tl::make_unexpected(rows.error());
    data.rgd_rows = std::move(*rows);
  }
  kapstats_people::DisplaySeries series(settings, data.rgd_rows);
  if (plan.needs_kap) {
    data.hourly = covered;
    kapstats_core::Result<void> read = kapstats_db::for_each_history_sample(
        engine, history_query(plan), covered,
        [&series](const kapstats_db::HistorySample& sample) { series.add(sample); });
    if (!read) return tl::make_unexpected(Failure("Failed to query KAP history", read.error()));
  }
  data.display_rows = series.finish();
  return {};
}

// The listed accounts' (and resellers' own KAPs') ordering values per period of the window,
// summed from the rows the summary read.
tl::expected<void, Failure> gather_periods(const RunPlan& plan, kapstats_db::DbEngine& engine,
                                           RunData& data) {
  std::vector<Period> periods = report_periods(plan.window.from, plan.window.to);
  if (periods.empty()) return {};
  kapstats_db::PeriodQuery query;
  query.server_id = *plan.server_id;
  query.from = plan.window.from;
  query.to = plan.window.to;
  query.value = plan.ordering.key.column;
  query.stretch = period_stretch(plan.window.from, plan.window.to);
  for (const Period& period : periods) query.period_starts.push_back(period.first);
  for (std::size_t i = 0; i < data.rows.entries.size(); ++i) {
    if (plan.ordering.limit != 0 && i >= plan.ordering.limit) break;
    query.ids.push_back(data.rows.entries[i].key);
  }
  for (const kapstats_db::UsageRow* row : data.rows.reseller_rows) query.ids.push_back(row->id);
  if (query.ids.empty()) return {};
  // A summary of every account, neither filtered nor cut, lists (nearly) every id of the rows.
  query.every_account =
      !std::holds_alternative<IdList>(plan.scope) &&
      query.ids.size() >= data.rows.entries.size() + data.rows.reseller_rows.size() &&
      !plan.ordering.plain_filters() && !plan.ordering.rgd_usage_filter;
  kapstats_core::Result<std::vector<kapstats_db::PeriodRow>> rows =
      kapstats_db::query_period_values(engine, query, data.hourly);
  if (!rows) return tl::make_unexpected(Failure("Failed to query KAP history", rows.error()));
  data.period_values = values_per_period(*rows, periods, query.value);
  data.periods = std::move(periods);
  return {};
}

// The history's rows of a summary or a detail report in the document's buckets: the usage
// query, the reguard history and, for people, the window's reguard values.
tl::expected<void, Failure> read_history(const RunPlan& plan, kapstats_db::DbEngine& engine,
                                         const std::optional<kapstats_db::HourlyRange>& covered,
                                         RunData& data, const kapstats_db::RowsAhead& ahead = {}) {
  if (plan.needs_kap) {
    kapstats_core::Result<kapstats_db::HistoryRows> rows =
        kapstats_db::query_history(engine, history_query(plan), covered, ahead);
    if (!rows) return tl::make_unexpected(Failure("Failed to query KAP history", rows.error()));
    data.usage_rows = std::move(rows->rows);
    data.hourly = rows->hourly;
  }
  if (plan.rgd_enabled) {
    tl::expected<std::deque<kapstats_db::RgdRow>, Failure> rows = reguard_history(plan, engine);
    if (!rows) return tl::make_unexpected(rows.error());
    data.rgd_rows = std::move(*rows);
  }
  if (plan.window_reguard) {
    kapstats_core::Result<std::vector<kapstats_db::RgdWindowRow>> windows =
        kapstats_db::query_rgd_window(engine, rgd_history_query(plan));
    if (!windows) {
      return tl::make_unexpected(Failure("Failed to query reguard history", windows.error()));
    }
    for (const kapstats_db::RgdWindowRow& window : *windows) {
      data.window_mysql[window.uid] = kapstats_people::reguard_window_cells(window);
    }
  }
  return {};
}

// The rows combined into entries, the administrators' accounts left out.
void combine(const RunPlan& plan, RunData& data,
             const std::unordered_set<std::int64_t>& administrators) {
  CombineOptions options;
  options.detail = is_detail_scope(plan.scope);
  options.rgd_usage_filter = plan.ordering.rgd_usage_filter;
  options.plain_filters = plan.ordering.plain_filters();
  options.mysql_ordering = plan.ordering.key.mysql;
  options.reseller_id_offset = plan.reseller_id_offset;
  data.rows = combine_rows(data.usage_rows, data.rgd_rows, options, administrators);
}

}  // namespace

kapstats_db::HistoryQuery history_query(const RunPlan& plan) {
  kapstats_db::HistoryQuery query;
  const bool summary = !is_detail_scope(plan.scope);
  if (const SingleId* single = std::get_if<SingleId>(&plan.scope)) query.detail_id = single->id;
  query.server_id = *plan.server_id;
  query.order_by = plan.ordering.key.column;
  if (summary && plan.ordering.usage_filter) {
    query.usage_filter = kapstats_db::UsageFilter{*plan.ordering.usage_filter, plan.usage_ratio};
  }
  if (summary && plan.ordering.fault_filter) {
    query.fault_filter =
        kapstats_db::FaultFilter{{*plan.ordering.fault_filter}, plan.fault_threshold};
  }
  query.ids = query_ids(plan);
  query.from = plan.window.from;
  query.to = plan.window.to;
  query.time_unit = static_cast<std::uint64_t>(plan.time_unit);
  query.limit = plan.ordering.usage_limit;
  return query;
}

bool RunData::has_usage() const {
  if (!usage_rows.empty()) return true;
  return std::any_of(display_rows.begin(), display_rows.end(),
                     [](const kapstats_people::SeriesRow& row) { return row.kap; });
}

std::optional<RgdLimitPair> RunData::limits_of(const std::optional<std::string>& name) const {
  if (!name) return std::nullopt;
  auto found = rgd_limits.find(*name);
  if (found == rgd_limits.end()) return std::nullopt;
  return found->second;
}

tl::expected<RunData, Failure> gather(const RunPlan& plan,
                                      const kapstats_people::SeriesSettings& series,
                                      kapstats_db::DbEngine& engine,
                                      const std::optional<kapstats_db::HourlyRange>& covered,
                                      const Helpers& helpers,
                                      const kapstats_core::Accounts& accounts) {
  RunData data;
  if (covers_no_account(plan.scope)) return data;
  if (plan.display_series) {
    tl::expected<void, Failure> gathered = gather_series(plan, series, engine, covered, data);
    if (!gathered) return tl::make_unexpected(gathered.error());
    // The series' reguard values come from the samples alone: the helper's limits are not asked.
    data.names = decide_names(plan, data, accounts);
    return data;
  }
  AdministratorsAhead ahead(plan, helpers.panelink);
  tl::expected<void, Failure> read = read_history(plan, engine, covered, data, ahead.starter());
  if (!read) return tl::make_unexpected(read.error());
  combine(plan, data, administrator_ids(plan, {&data}, helpers.panelink, accounts, &ahead));
  if (plan.period_values) {
    tl::expected<void, Failure> periods = gather_periods(plan, engine, data);
    if (!periods) return tl::make_unexpected(periods.error());
  }
  data.users = account_data(plan, {&data.rows}, helpers.panelink);
  data.names = decide_names(plan, data, accounts);
  data.rgd_limits = reguard_limits(plan, {&data}, helpers.rgd);
  return data;
}

tl::expected<ComparedData, Failure> gather_compared(const ComparedReading& now,
                                                    const ComparedReading& before,
                                                    kapstats_db::DbEngine& engine,
                                                    const Helpers& helpers,
                                                    const kapstats_core::Accounts& accounts) {
  ComparedData both;
  if (covers_no_account(now.plan.scope)) return both;
  if (now.plan.display_series) {
    for (auto [reading, data] : {std::pair{&now, &both.now}, std::pair{&before, &both.before}}) {
      tl::expected<void, Failure> gathered =
          gather_series(reading->plan, reading->series, engine, reading->covered, *data);
      if (!gathered) return tl::make_unexpected(gathered.error());
    }
    both.now.names = decide_names(now.plan, both.now, accounts);
    both.before.names = both.now.names;
    return both;
  }
  for (auto [reading, data] : {std::pair{&now, &both.now}, std::pair{&before, &both.before}}) {
    tl::expected<void, Failure> read = read_history(reading->plan, engine, reading->covered, *data);
    if (!read) return tl::make_unexpected(read.error());
  }
  // The helpers are asked once, for the accounts of both windows.
  const std::unordered_set<std::int64_t> administrators =
      administrator_ids(now.plan, {&both.now, &both.before}, helpers.panelink, accounts);
  combine(now.plan, both.now, administrators);
  combine(before.plan, both.before, administrators);
  both.now.users = account_data(now.plan, {&both.now.rows, &both.before.rows}, helpers.panelink);
  both.now.names = decide_names(now.plan, both.now, accounts);
  both.before.names = decide_names(before.plan, both.now.users, both.before, accounts);
  both.now.rgd_limits = reguard_limits(now.plan, {&both.now, &both.before}, helpers.rgd);
  both.before.rgd_limits = both.now.rgd_limits;
  return both;
}

}  // namespace kapstats_cli
