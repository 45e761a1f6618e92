// The reguard (MySQL throttling) history: the raw rows of a window, oldest first, capped at
// RGD_HISTORY_MAX_ROWS.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/rgd_row.h"

namespace kapstats_db {

inline constexpr const char* RGD_HISTORY_TABLE = "kap_stats2_history_rgd";
inline constexpr std::uint64_t RGD_HISTORY_MAX_ROWS = 100000;

struct RgdHistoryQuery {
  std::optional<std::int64_t> uid;                // one account only
  std::optional<std::vector<std::int64_t>> uids;  // these accounts, when `uid` is absent
  std::string server_id = "localhost";            // bound as an argument
  std::int64_t from = 0;                          // inclusive, Unix seconds
  std::int64_t to = 0;                            // exclusive
  std::uint32_t limit = 0;                        // 0: none asked
};

// The statement: the window's rows of the server, of `uid` or else of `uids` (when not empty),
// by ascending time, at most `limit` and never more than RGD_HISTORY_MAX_ROWS.
SqlStatement build_rgd_history_statement(Dialect dialect, const RgdHistoryQuery& query);

// One row, by column name (first of a name wins): integers and doubles, unreadable ones 0.
RgdRow read_rgd_row(const TextRow& row);

// The rows in the order the database delivers them (in a deque: it grows without copying), or
// the Database error of the statement.
kapstats_core::Result<std::deque<RgdRow>> query_rgd_history(DbEngine& engine,
                                                            const RgdHistoryQuery& query);

// The aggregate statement of `query`'s window: one row per account with samples (of `uid`, or
// else of `uids` when not empty), by uid; `limit` is not used and no cap is needed. Where two
// samples of an account share the latest time, each gives a row.
SqlStatement build_rgd_window_statement(Dialect dialect, const RgdHistoryQuery& query);

// The rows of that statement, one per account (the first where the latest time repeats), by uid;
// or the statement's Database error.
kapstats_core::Result<std::vector<RgdWindowRow>> query_rgd_window(DbEngine& engine,
                                                                  const RgdHistoryQuery& query);

}  // namespace kapstats_db
