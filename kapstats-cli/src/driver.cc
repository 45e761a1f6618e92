#include "kapstats_cli/driver.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "kapstats_cli/choices.h"
#include "kapstats_cli/document.h"
#include "kapstats_cli/id_scope.h"
#include "kapstats_cli/kap_id.h"
#include "kapstats_cli/report_records.h"
#include "kapstats_cli/row_combination.h"
#include "kapstats_cli/time_window.h"
#include "kapstats_core/accounts.h"
#include "kapstats_core/config.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_core/text.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_query.h"
#include "kapstats_db/rgd_history.h"
#include "kapstats_plugins/panelink.h"
#include "kapstats_plugins/rgd_helper.h"

namespace kapstats_cli {
namespace {

using kapstats_core::StatsConfig;
using kapstats_plugins::UserInfo;

// How the summary is ordered and cut, from --order-by, --by-fault, --by-usage and --limit.
struct Ordering {
  std::string alias = "aCPU";
  bool mysql = false;  // ordered by the reguard query instead
  bool rgd_usage_filter = false;
  std::optional<std::string> usage_filter;  // a plain --by-usage key, as given
  std::uint32_t limit = 0;                  // the cut of the account records
  std::uint32_t usage_limit = 0;            // the LIMIT of the usage query
  std::uint32_t rgd_limit = 0;              // the LIMIT of the reguard query
};

// What one run reports, settled before any query runs.
struct RunPlan {
  bool superuser = false;  // real user id 0 in the host's initial user namespace
  IdScope scope;
  std::vector<std::string> columns;
  bool needs_kap = false;    // a requested column other than "mysql"
  bool rgd_enabled = false;  // "mysql" requested and reguard configured
  Ordering ordering;
  TimeWindow window;
  std::int64_t time_unit = 0;
  std::string server_id;
  std::int64_t reseller_id_offset = RESELLER_ID_OFFSET;
};

// What the queries and helpers returned, combined into entries.
struct RunData {
  CombinedRows rows;
  std::vector<UserInfo> users;  // one record per user id, in the helper's order
  std::unordered_map<std::int64_t, size_t> user_at;  // user id -> index in `users`
  std::unordered_map<std::string, RgdLimitPair> rgd_limits;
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

// The user ids of `names`, in order; names without an account are dropped.
std::vector<std::int64_t> uids_of(const std::vector<std::string>& names) {
  std::vector<std::int64_t> uids;
  for (const std::string& name : names) {
    if (kapstats_core::Result<std::uint32_t> uid = kapstats_core::uid_for_username(name)) {
      uids.push_back(*uid);
    }
  }
  return uids;
}

void append_new(std::vector<std::int64_t>& ids, std::int64_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The accounts of a reseller: its users, the reseller's own account and its reseller id. With
// --id, that one id if it is among them, else a denial.
std::variant<IdScope, std::string> reseller_scope(const Cli& cli, std::int64_t offset) {
  const std::string& reseller = *cli.for_reseller;
  std::vector<std::int64_t> ids =
      uids_of(kapstats_plugins::reseller_users(reseller).value_or(std::vector<std::string>{}));
  if (kapstats_core::Result<std::uint32_t> own = kapstats_core::uid_for_username(reseller)) {
    append_new(ids, *own);
    // The reseller id wraps as the 32-bit ids of the kernel do; root's is the "no account" id.
    const std::uint32_t reseller_id =
        *own == 0 ? static_cast<std::uint32_t>(NO_ACCOUNT_ID)
                  : static_cast<std::uint32_t>(*own + static_cast<std::uint32_t>(offset));
    append_new(ids, reseller_id);
  }
  if (!cli.id) return IdScope{IdList{std::move(ids)}};
  if (std::find(ids.begin(), ids.end(), *cli.id) != ids.end()) return IdScope{SingleId{*cli.id}};
  return "Permission denied. User with id " + std::to_string(*cli.id) +
         " does not belong reseller `" + reseller + "`";
}

// An ordinary caller sees its own id whatever it asks for; the superuser sees one id, a
// reseller's accounts, or all. A string is the message of a denial.
std::variant<IdScope, std::string> decide_scope(const Cli& cli, bool superuser,
                                                std::int64_t offset) {
  if (!superuser) return IdScope{SingleId{static_cast<std::int64_t>(::getuid())}};
  if (cli.for_reseller) return reseller_scope(cli, offset);
  if (cli.id) return IdScope{SingleId{*cli.id}};
  return IdScope{AllIds{}};
}

Ordering decide_ordering(const Cli& cli) {
  Ordering ordering;
  std::optional<std::string> key;
  if (cli.order_by) {
    const std::string order = kapstats_core::to_lower(*cli.order_by);
    const std::string faults_suffix = "_faults";
    if (order.starts_with("mysql_")) {
      ordering.mysql = true;
    } else if (order.ends_with(faults_suffix)) {
      key = order.substr(0, order.size() - faults_suffix.size()) + "f";
    } else {
      key = "a" + order;
    }
  } else if (cli.by_fault) {
    key = *cli.by_fault == "any" ? "anyf" : *cli.by_fault + "f";
  }
  ordering.alias = order_alias(key);
  if (cli.by_usage) {
    if (cli.by_usage->starts_with("mysql_")) {
      ordering.rgd_usage_filter = true;
    } else {
      ordering.usage_filter = cli.by_usage;
    }
  }
  ordering.limit = cli.limit.value_or(0);
  ordering.usage_limit = ordering.mysql ? 0 : ordering.limit;
  ordering.rgd_limit = ordering.mysql ? ordering.limit : 0;
  return ordering;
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

// The ids of a reseller's scope followed by the reseller ids of the same accounts.
std::optional<std::vector<std::int64_t>> query_ids(const RunPlan& plan) {
  const IdList* list = std::get_if<IdList>(&plan.scope);
  if (list == nullptr) return std::nullopt;
  std::vector<std::int64_t> ids = list->ids;
  for (std::int64_t id : list->ids) ids.push_back(id + plan.reseller_id_offset);
  return ids;
}

kapstats_db::HistoryQuery history_query(const Cli& cli, const RunPlan& plan) {
  kapstats_db::HistoryQuery query;
  const bool summary = !is_detail_scope(plan.scope);
  if (const SingleId* single = std::get_if<SingleId>(&plan.scope)) query.detail_id = single->id;
  query.server_id = plan.server_id;
  query.order_by = plan.ordering.alias;
  if (summary && plan.ordering.usage_filter) {
    query.usage_filter =
        kapstats_db::UsageFilter{{*plan.ordering.usage_filter}, cli.percentage / 100.0};
  }
  if (summary && cli.by_fault) {
    query.fault_filter =
        kapstats_db::FaultFilter{{*cli.by_fault}, static_cast<double>(cli.threshold)};
  }
  query.ids = query_ids(plan);
  query.from = plan.window.from;
  query.to = plan.window.to;
  query.time_unit = static_cast<std::uint64_t>(plan.time_unit);
  query.limit = plan.ordering.usage_limit;
  return query;
}

kapstats_db::RgdHistoryQuery rgd_history_query(const RunPlan& plan) {
  kapstats_db::RgdHistoryQuery query;
  if (const SingleId* single = std::get_if<SingleId>(&plan.scope)) query.uid = single->id;
  query.uids = query_ids(plan);
  query.server_id = plan.server_id;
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

// The user ids of the panel administrators, whose accounts a summary of the superuser leaves out.
std::unordered_set<std::int64_t> administrator_ids(const RunPlan& plan) {
  if (is_detail_scope(plan.scope) || !plan.superuser) return {};
  const std::vector<std::int64_t> uids =
      uids_of(kapstats_plugins::admins().value_or(std::vector<std::string>{}));
  return std::unordered_set<std::int64_t>(uids.begin(), uids.end());
}

// The control panel's records of the summary's accounts and of the resellers' owners; a later
// record of a user id replaces an earlier one.
std::vector<UserInfo> account_data(const RunPlan& plan, const CombinedRows& rows) {
  if (is_detail_scope(plan.scope)) return {};
  std::vector<std::int64_t> ids;
  for (const ReportEntry& entry : rows.entries) ids.push_back(entry.key);
  for (const kapstats_db::UsageRow& row : rows.reseller_rows) {
    ids.push_back(owner_uid(row.id, plan.reseller_id_offset));
  }
  if (ids.empty()) return {};
  tl::expected<kapstats_plugins::UserLookupResult, std::string> found =
      kapstats_plugins::user_info_sys(ids);
  if (!found) return {};
  std::vector<UserInfo> records;
  std::unordered_map<std::int64_t, size_t> position;
  for (UserInfo& info : found->users) {
    auto [at, added] = position.try_emplace(info.uid, records.size());
    if (added) {
      records.push_back(std::move(info));
    } else {
      records[at->second] = std::move(info);
    }
  }
  return records;
}

// The reguard limits of the entries' accounts, by user name: CPU, and I/O times 1024. Users
// without both limits are left out.
std::unordered_map<std::string, RgdLimitPair> reguard_limits(const RunPlan& plan,
                                                             const RunData& data) {
  if (!plan.rgd_enabled || data.rows.entries.empty()) return {};
  std::vector<std::string> names;
  for (const ReportEntry& entry : data.rows.entries) {
    std::optional<std::string> name;
    if (const SingleId* single = std::get_if<SingleId>(&plan.scope)) {
      name = system_username(single->id);
    } else if (auto at = data.user_at.find(entry.key); at != data.user_at.end()) {
      name = data.users[at->second].username;
    } else {
      name = system_username(entry.key);
    }
    if (name) names.push_back(std::move(*name));
  }
  std::unordered_map<std::string, RgdLimitPair> pairs;
  for (const auto& [name, limits] : kapstats_plugins::rgd_limits(names).value_or(
           std::unordered_map<std::string, kapstats_plugins::RgdLimits>{})) {
    if (limits.cpu && limits.io) pairs[name] = RgdLimitPair{*limits.cpu, *limits.io * 1024};
  }
  return pairs;
}

tl::expected<RunData, Failure> gather(const Cli& cli, const RunPlan& plan,
                                      kapstats_db::DbEngine& engine) {
  RunData data;
  if (covers_no_account(plan.scope)) return data;
  std::vector<kapstats_db::UsageRow> usage_rows;
  if (plan.needs_kap) {
    kapstats_core::Result<std::vector<kapstats_db::UsageRow>> rows =
        kapstats_db::query_history(engine, history_query(cli, plan));
    if (!rows) return tl::make_unexpected(Failure("Failed to query KAP history", rows.error()));
    usage_rows = std::move(*rows);
  }
  std::vector<kapstats_db::RgdRow> rgd_rows;
  if (plan.rgd_enabled) {
    kapstats_core::Result<std::vector<kapstats_db::RgdRow>> rows =
        kapstats_db::query_rgd_history(engine, rgd_history_query(plan));
    if (!rows) return tl::make_unexpected(Failure("Failed to query reguard history", rows.error()));
    rgd_rows = std::move(*rows);
  }
  CombineOptions options;
  options.detail = is_detail_scope(plan.scope);
  options.rgd_usage_filter = plan.ordering.rgd_usage_filter;
  options.plain_filters = cli.by_fault.has_value() || plan.ordering.usage_filter.has_value();
  options.mysql_ordering = plan.ordering.mysql;
  options.reseller_id_offset = plan.reseller_id_offset;
  data.rows = combine_rows(usage_rows, rgd_rows, options, administrator_ids(plan));
  data.users = account_data(plan, data.rows);
  for (size_t i = 0; i < data.users.size(); ++i) data.user_at[data.users[i].uid] = i;
  data.rgd_limits = reguard_limits(plan, data);
  return data;
}

// The name the reguard limits of an account are looked up by: the panel's, else the system's,
// else the empty name.
std::string account_username(std::int64_t uid, const UserInfo* info) {
  if (info != nullptr && !info->username.empty()) return info->username;
  return system_username(uid).value_or("");
}

std::optional<RgdLimitPair> limits_of(const RunData& data, const std::string& name) {
  auto found = data.rgd_limits.find(name);
  if (found == data.rgd_limits.end()) return std::nullopt;
  return found->second;
}

const UserInfo* user_of(const RunData& data, std::int64_t uid) {
  auto found = data.user_at.find(uid);
  return found == data.user_at.end() ? nullptr : &data.users[found->second];
}

void add_summary_records(ReportDocument& document, const RunPlan& plan, const RunData& data) {
  const kapstats_plugins::UserIndex index(data.users);
  JsonArray users;
  for (const ReportEntry& entry : data.rows.entries) {
    if (plan.ordering.limit != 0 && users.size() >= plan.ordering.limit) break;
    const UserInfo* info = user_of(data, entry.key);
    users.push_back(account_record(entry, plan.columns, plan.rgd_enabled, info,
                                   limits_of(data, account_username(entry.key, info)), index,
                                   plan.reseller_id_offset));
  }
  JsonArray resellers;
  for (const kapstats_db::UsageRow& row : data.rows.reseller_rows) {
    ReportEntry entry;
    entry.has_usage = true;
    entry.usage = row;
    entry.key = row.id;
    resellers.push_back(reseller_record(entry, plan.columns,
                                        user_of(data, owner_uid(row.id, plan.reseller_id_offset)),
                                        plan.reseller_id_offset));
  }
  document.users = std::move(users);
  document.resellers = std::move(resellers);
}

void add_detail_rows(ReportDocument& document, const RunPlan& plan, const RunData& data) {
  const std::int64_t id = std::get<SingleId>(plan.scope).id;
  const std::optional<RgdLimitPair> limits = limits_of(data, account_username(id, nullptr));
  JsonArray rows;
  for (const ReportEntry& entry : data.rows.entries) {
    rows.push_back(detail_row(entry, plan.columns, plan.rgd_enabled, plan.time_unit, limits));
  }
  document.user = std::move(rows);
}

std::string success_document(const RunPlan& plan, const RunData& data, std::int64_t now) {
  ReportDocument document;
  document.result = "success";
  document.timestamp = now;
  if (is_detail_scope(plan.scope)) {
    add_detail_rows(document, plan, data);
  } else {
    add_summary_records(document, plan, data);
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
  plan.reseller_id_offset = reseller_id_offset(config->use_big_uids);
  plan.superuser = kapstats_core::caller_is_superuser();
  std::variant<IdScope, std::string> scope =
      decide_scope(cli, plan.superuser, plan.reseller_id_offset);
  if (const std::string* denial = std::get_if<std::string>(&scope)) {
    return denial_document(*denial, now);
  }
  plan.scope = std::get<IdScope>(scope);

  plan.columns = expand_columns(cli.show);
  plan.needs_kap = std::any_of(plan.columns.begin(), plan.columns.end(),
                               [](const std::string& column) { return column != "mysql"; });
  const bool wants_mysql =
      std::find(plan.columns.begin(), plan.columns.end(), "mysql") != plan.columns.end();
  plan.rgd_enabled = wants_mysql && kapstats_core::reguard_configured();
  plan.ordering = decide_ordering(cli);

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

  tl::expected<RunData, Failure> data = gather(cli, plan, *engine);
  if (!data) return tl::make_unexpected(data.error());
  return success_document(plan, *data, now);
}

std::string outcome_line(const tl::expected<std::string, Failure>& outcome) {
  if (outcome) return *outcome + "\n";
  return error_document(outcome.error().message, now_seconds(), kapstats_core::reguard_status()) +
         "\n";
}

}  // namespace kapstats_cli
