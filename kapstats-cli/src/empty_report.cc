/*
 * Works out, for a report that ended without usage rows, one message saying why, with its log
 * level. Control runs from a cheap check of the plan and the gathered data, through a few database
 * queries that collect facts, to a step that turns those facts into words without touching the
 * database. The reasons are tried from widest to narrowest: no rows of this server, a window
 * beyond its rows, a gap within them, and rows of other accounts only. Who asks matters too, since
 * a plan without superuser rights gets neither other server ids nor account counts.
 */
#include "kapstats_cli/empty_report.h"

#include <algorithm>
#include <variant>

#include "kapstats_core/text.h"
#include "kapstats_db/history_extent.h"
#include "kapstats_db/history_query.h"
#include "kapstats_people/time_text.h"

namespace kapstats_cli {
namespace {

using kapstats_core::LogLevel;
using kapstats_people::short_local_time;

std::string span_text(std::int64_t from, std::int64_t to) {
  return "from " + short_local_time(from) + " to " + short_local_time(to);
}

// Whether the window lies wholly before or after the time `extent` spans.
bool outside(const RunPlan& plan, const std::optional<kapstats_db::Extent>& extent) {
  // The window's end is exclusive and its start inclusive, while both ends of the extent are times
  // of real rows. With rows from 100 to 200, a window ending at 100 is outside, but one starting
  // at 200 is not. Without an extent the answer is false, so callers must handle that case
  // themselves.
  return extent && (plan.window.to <= extent->first || plan.window.from > extent->last);
}

// No rows of this server at all: an empty table, or rows of other server ids only.
EmptyReason no_server_rows(const RunPlan& plan, const std::vector<std::string>& ids) {
  if (ids.empty()) {
    return {LogLevel::Warn,
            "No rows: the table " + std::string(kapstats_db::RAW_HISTORY_TABLE) + " is empty"};
  }
  std::string others;
  for (const std::string& id : ids) {
    others += (others.empty() ? "" : ", ") + kapstats_core::quote_text(id);
  }
  // A list as long as the query's limit may have been cut there, so it ends in an ellipsis.
  if (ids.size() == MOST_SERVER_IDS) others += ", …";
  return {LogLevel::Warn, "No rows for server_id " + kapstats_core::quote_text(*plan.server_id) +
                              " (the configuration's server_id or --server-id); the table holds "
                              "rows of server ids " +
                              others};
}

// What the report asked for that the window's accounts are not.
std::string asked_for(const RunPlan& plan) {
  if (const SingleId* single = std::get_if<SingleId>(&plan.scope)) {
    return "KAP " + std::to_string(single->id);
  }
  if (std::holds_alternative<IdList>(plan.scope)) return "the reseller's accounts";
  // The scope left here is every account, and empty_reason gets this far with it only when a
  // filter is set.
  return "an account that passes --by-usage and --by-fault";
}

}  // namespace

// The test of server_id also guards the code behind it, which dereferences that optional
// unchecked.
bool needs_empty_reason(const RunPlan& plan, const RunData& data) {
  return plan.needs_kap && !data.has_usage() && plan.server_id;
}

EmptyFacts empty_facts(const RunPlan& plan, kapstats_db::DbEngine& engine) {
  EmptyFacts facts;
  const kapstats_core::Result<std::optional<kapstats_db::Extent>> extent =
      kapstats_db::query_server_extent(engine, *plan.server_id);
  if (extent) facts.extent = *extent;
  // Other servers' ids and accounts are the administrator's to see.
  if (!plan.superuser) return facts;
  if (!facts.extent) {
    facts.server_ids =
        kapstats_db::query_server_ids(engine, MOST_SERVER_IDS).value_or(std::vector<std::string>{});
    return facts;
  }
  // empty_reason settles an outside window before it looks at the account count, so that query is
  // spared.
  if (outside(plan, facts.extent)) return facts;
  const kapstats_core::Result<std::int64_t> accounts =
      kapstats_db::query_window_accounts(engine, *plan.server_id, plan.window.from, plan.window.to);
  if (accounts) facts.window_accounts = *accounts;
  return facts;
}

EmptyReason empty_reason(const RunPlan& plan, const EmptyFacts& facts) {
  const std::string window = span_text(plan.window.from, plan.window.to);
  const bool out = outside(plan, facts.extent);
  // Stays empty only without an extent, and no message below uses it in that case.
  const std::string held =
      facts.extent ? span_text(facts.extent->first, facts.extent->last) : std::string();
  if (!plan.superuser) {
    std::string text = "No rows of your account " + window;
    if (out) text += "; this server's rows run " + held;
    return EmptyReason{LogLevel::Info, text};
  }
  if (!facts.extent) return no_server_rows(plan, facts.server_ids);
  if (out) {
    return EmptyReason{LogLevel::Info, "No rows " + window +
                                           ": the database holds rows of server_id " +
                                           kapstats_core::quote_text(*plan.server_id) + " " + held};
  }
  // An unfiltered report on all accounts leaves nobody out, so its emptiness means a gap whatever
  // the count says.
  const bool everyone = std::holds_alternative<AllIds>(plan.scope) && !plan.ordering.usage_filter &&
                        !plan.ordering.fault_filter && !plan.ordering.rgd_usage_filter;
  if (everyone || !facts.window_accounts || *facts.window_accounts == 0) {
    return EmptyReason{LogLevel::Info, "No rows " + window + ", a gap in the rows of server_id " +
                                           kapstats_core::quote_text(*plan.server_id) +
                                           ", which run " + held};
  }
  const std::int64_t accounts = *facts.window_accounts;
  // For KAP 1001 and a count of 3 this reads "No rows of KAP 1001 from … to …: the window holds
  // rows of 3 accounts".
  return EmptyReason{LogLevel::Info, "No rows of " + asked_for(plan) + " " + window +
                                         ": the window holds rows of " + std::to_string(accounts) +
                                         (accounts == 1 ? " account" : " accounts")};
}

std::optional<EmptyReason> why_empty(const RunPlan& plan, const RunData& data,
                                     kapstats_db::DbEngine& engine) {
  if (!needs_empty_reason(plan, data)) return std::nullopt;
  return empty_reason(plan, empty_facts(plan, engine));
}

}  // namespace kapstats_cli
