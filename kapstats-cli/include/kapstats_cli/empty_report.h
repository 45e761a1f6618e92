// Why a report has no rows, in words: for -v, and on standard error beside an empty report for
// people. What the history holds around the report is asked only when the report is empty.
#pragma once

#include <optional>
#include <string>

#include "kapstats_cli/gather.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/log.h"
#include "kapstats_db/engine.h"

namespace kapstats_cli {

struct EmptyReason {
  kapstats_core::LogLevel level = kapstats_core::LogLevel::Info;
  std::string text;
};

// Nothing when the report has usage rows or asked for none. Otherwise, to the administrator:
// an empty table, rows of other server ids only (named), a window outside the time this server's
// rows span (given), or a window whose rows are other accounts' (counted); to anyone else, that
// their account has no rows in the window, and when the window lies outside this server's rows,
// where they lie. A statement that fails leaves the reason short.
std::optional<EmptyReason> why_empty(const RunPlan& plan, const RunData& data,
                                     kapstats_db::DbEngine& engine);

}  // namespace kapstats_cli
