// Whether a database server's history tables have the index a host's reading needs in a fleet's
// shared database: asked once, only to advise under -v.
//
// With the collector's (server_id, created) alone, a run's sample count (this server's id-0 rows
// of the window) and a detail report (one id's rows) read every row this server wrote in the
// window, scattered through a table that every server of the fleet writes to. An index whose
// first columns are server_id and id (in either order), then created, reads them alone.
#pragma once

#include <string>
#include <vector>

#include "kapstats_core/result.h"
#include "kapstats_db/engine.h"

namespace kapstats_db {

// A history table without that index, and the statement that creates it without stopping the
// collector's writes (PostgreSQL: CONCURRENTLY; MariaDB/MySQL: an in-place, lock-free ALTER). For
// a partitioned PostgreSQL table, which takes no index concurrently, the statements (separated by
// "; ") that create it on the parent alone, concurrently on each partition, and attach each.
struct MissingIndex {
  std::string table;
  std::string create_statement;
};

// The history tables (raw and hourly) that exist and lack the index; none on SQLite, whose file
// holds one host. Two catalog statements (a third for a partitioned table's partitions); fails
// with the first one's Database error.
kapstats_core::Result<std::vector<MissingIndex>> missing_history_indexes(DbEngine& engine);

// Whether an index of the raw table finds one account's rows by time: one whose first columns are
// server_id and id (in either order) then created, or id then created. Then a detail's minutes
// cost what they are, not every account's rows of the window. One catalog statement, on every
// database; fails with its Database error.
kapstats_core::Result<bool> raw_rows_by_account(DbEngine& engine);

}  // namespace kapstats_db
