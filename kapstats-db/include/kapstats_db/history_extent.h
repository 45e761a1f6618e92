// What the history holds beyond a report's rows, asked only to explain a report that has none:
// the server ids of the raw table, the time this server's rows span, and how many accounts a
// window holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"

namespace kapstats_db {

// At most `most` distinct server ids of the raw table, ascending. Fails with the statement's
// Database error.
kapstats_core::Result<std::vector<std::string>> query_server_ids(DbEngine& engine,
                                                                 std::size_t most);

// The time the rows of `server_id` span, raw and hourly (an hourly row from the start of its
// hour), both ends inclusive; nothing when it has none.
struct Extent {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
kapstats_core::Result<std::optional<Extent>> query_server_extent(DbEngine& engine,
                                                                 const std::string& server_id);

// Whether the raw table holds a row of `server_id` created in (after, up_to]: one seek of the
// collector's (server_id, created) index.
kapstats_core::Result<bool> query_raw_rows_within(DbEngine& engine, const std::string& server_id,
                                                  std::int64_t after, std::int64_t up_to);

// The `created` of the last of `server_id`'s hourly rows (id 0) created in [start, end] whose hour
// the raw table no longer holds whole: fewer raw samples of id 0 in its hour than the samples
// the hourly row stands for (its `time`, 1 when not a positive number). Nothing when the raw
// table holds every such hour. Raw minutes are pruned oldest first: the hours after it are held.
kapstats_core::Result<std::optional<std::int64_t>> query_last_unheld_hour(
    DbEngine& engine, const std::string& server_id, std::int64_t start, std::int64_t end);

// How many accounts (ids other than 0) have rows of `server_id` in [from, to), raw or hourly.
kapstats_core::Result<std::int64_t> query_window_accounts(DbEngine& engine,
                                                          const std::string& server_id,
                                                          std::int64_t from, std::int64_t to);

}  // namespace kapstats_db
