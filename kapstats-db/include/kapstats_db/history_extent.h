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

// How many accounts (ids other than 0) have rows of `server_id` in [from, to), raw or hourly.
kapstats_core::Result<std::int64_t> query_window_accounts(DbEngine& engine,
                                                          const std::string& server_id,
                                                          std::int64_t from, std::int64_t to);

}  // namespace kapstats_db
