// Why a report has no rows, in words: for -v, and on standard error beside an empty report for
// people. What the history holds around the report is asked only when the report is empty, all
// of it first (empty_facts); the reason is then a function of the plan and those facts alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kapstats_cli/gather.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/log.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_extent.h"

namespace kapstats_cli {

struct EmptyReason {
  kapstats_core::LogLevel level = kapstats_core::LogLevel::Info;
  std::string text;
};

// What the history holds around an empty report.
struct EmptyFacts {
  // The time this server's rows span; nothing when it has none, or the statement failed.
  std::optional<kapstats_db::Extent> extent;
  // For the administrator, when this server has no rows: the server ids the table holds (the
  // first MOST_SERVER_IDS), none when it is empty or the statement failed.
  std::vector<std::string> server_ids;
  // For the administrator, when the window lies within this server's rows: how many accounts
  // have rows in the window; nothing when the statement failed.
  std::optional<std::int64_t> window_accounts;
};

// The most server ids a reason names.
inline constexpr std::size_t MOST_SERVER_IDS = 20;

// Whether the report needs a reason: it asked for usage rows and has none.
bool needs_empty_reason(const RunPlan& plan, const RunData& data);

// Asks the history what the reason of the plan's empty report reads: the server's extent, and
// for the administrator the server ids (no rows of this server) or the window's accounts (a
// window within them). REQUIRES: plan.server_id is set.
EmptyFacts empty_facts(const RunPlan& plan, kapstats_db::DbEngine& engine);

// The reason of the plan's empty report, from `facts`. To the administrator: an empty table,
// rows of other server ids only (named), a window outside the time this server's rows span
// (given), a gap in the rows, or a window whose rows are other accounts' (counted); to anyone
// else, that their account has no rows in the window, and when the window lies outside this
// server's rows, where they lie. REQUIRES: plan.server_id is set.
EmptyReason empty_reason(const RunPlan& plan, const EmptyFacts& facts);

// Nothing when the report has usage rows or asked for none. Otherwise, to the administrator:
// an empty table, rows of other server ids only (named), a window outside the time this server's
// rows span (given), or a window whose rows are other accounts' (counted); to anyone else, that
// their account has no rows in the window, and when the window lies outside this server's rows,
// where they lie. A statement that fails leaves the reason short.
std::optional<EmptyReason> why_empty(const RunPlan& plan, const RunData& data,
                                     kapstats_db::DbEngine& engine);

}  // namespace kapstats_cli
