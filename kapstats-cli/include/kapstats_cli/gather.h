// The gathering step of a run: the queries of the plan, combined into report entries, and the
// account data and reguard limits the helpers add to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_cli/failure.h"
#include "kapstats_cli/periods.h"
#include "kapstats_cli/report_records.h"
#include "kapstats_cli/row_combination.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/accounts.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/history_query.h"
#include "kapstats_people/display_series.h"
#include "kapstats_plugins/helper_runner.h"
#include "kapstats_plugins/user_info.h"

namespace kapstats_cli {

// Each account's name, decided once (decided_name): per entry of a summary (a reseller id's entry
// by its owner's system name), per reseller row when the panel has a record of its owner, and the
// one account of a detail report.
struct AccountNames {
  std::vector<std::optional<std::string>> entries;    // parallel to CombinedRows::entries
  std::vector<std::optional<std::string>> resellers;  // parallel to CombinedRows::reseller_rows
  std::optional<std::string> detail;
};

// What the queries and helpers returned, combined into entries. The entries point into the row
// lists, whose elements stay where they are when the value is moved; it is not copied.
struct RunData {
  RunData() = default;
  RunData(RunData&&) = default;
  RunData& operator=(RunData&&) = default;
  RunData(const RunData&) = delete;
  RunData& operator=(const RunData&) = delete;

  std::deque<kapstats_db::UsageRow> usage_rows;
  std::optional<kapstats_db::HourlyRange> hourly;  // the part of the window read from hourly rows
  std::deque<kapstats_db::RgdRow> rgd_rows;
  // The detail report's display series, when the plan asks for one (the rows above are then not
  // combined into entries).
  std::deque<kapstats_people::SeriesRow> display_rows;
  CombinedRows rows;
  kapstats_plugins::UserIndex users;  // the control panel's records of the summary's accounts
  AccountNames names;
  std::unordered_map<std::string, RgdLimitPair> rgd_limits;
  // With plan.window_reguard: the window's MySQL values of each account with reguard samples.
  std::unordered_map<std::int64_t, kapstats_people::MysqlCells> window_mysql;
  // With plan.period_values: the summary's periods, and the listed ids' values per period.
  std::vector<Period> periods;
  std::unordered_map<std::int64_t, std::vector<std::optional<double>>> period_values;

  // The reguard limits of account `name`, or nothing (also for no name).
  std::optional<RgdLimitPair> limits_of(const std::optional<std::string>& name) const;

  // Whether the usage query found any row of the report's accounts.
  bool has_usage() const;
};

// The helpers a run asks.
struct Helpers {
  kapstats_plugins::Helper panelink;
  kapstats_plugins::Helper rgd;
};

// The usage query of the plan: the summary, or with a single id the detail. REQUIRES:
// plan.server_id is set.
kapstats_db::HistoryQuery history_query(const RunPlan& plan);

// Runs the usage query (when a KAP column is requested) and the reguard query (when reguard is
// enabled), asks the control panel for the administrators and the accounts' data (summary only)
// and the reguard helper for the limits, and combines it all. For a display series, the reguard
// query first, then the history's rows, made into the series as they are read. A plan whose
// scope lists no account gathers nothing. Fails with "Failed to query KAP history" or "Failed to
// query reguard history"; a failing helper counts as one without data. `covered` is what
// query_hourly_range gave for the plan's window (nothing without a KAP column): it is not asked
// again. A display series is made by `series` (the report frame's). REQUIRES: plan.server_id is
// set.
tl::expected<RunData, Failure> gather(const RunPlan& plan,
                                      const kapstats_people::SeriesSettings& series,
                                      kapstats_db::DbEngine& engine,
                                      const std::optional<kapstats_db::HourlyRange>& covered,
                                      const Helpers& helpers,
                                      const kapstats_core::Accounts& accounts);

// One window's reading in a comparison: its plan, the display series it makes (a detail for
// people) and the part of its window read from hourly rows.
struct ComparedReading {
  const RunPlan& plan;
  const kapstats_people::SeriesSettings& series;
  std::optional<kapstats_db::HourlyRange> covered;
};

// Both windows of a comparison, gathered as `gather` gathers one.
struct ComparedData {
  RunData now;
  RunData before;
};

// Gathers the current window (`now`) and the earlier one (`before`, its plan earlier_plan's) in
// the engine's one snapshot; the helpers are asked once for both: the administrators, the
// control panel's records of the accounts of either window (in `now.users`, the names of each
// window's entries decided from them), the reguard limits of all their names (in both). Fails as
// gather does.
tl::expected<ComparedData, Failure> gather_compared(const ComparedReading& now,
                                                    const ComparedReading& before,
                                                    kapstats_db::DbEngine& engine,
                                                    const Helpers& helpers,
                                                    const kapstats_core::Accounts& accounts);

}  // namespace kapstats_cli
