// DbEngine: the statistics database of one run, a local SQLite file, a MySQL/MariaDB server or a
// PostgreSQL server as the configuration names. It runs one statement at a time with text
// arguments bound by the client library and returns every row as text.
//
// The C clients are blocking and a run executes one statement after another on the main thread,
// so the engine holds exactly one connection, opened by `open` and closed with the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kapstats_core/config.h"
#include "kapstats_core/result.h"
#include "kapstats_db/sql_statement.h"

namespace kapstats_db {

using kapstats_core::Dialect;

// The limits of a run: 30 seconds to connect, and the configuration's db_timeout for each
// statement (60 seconds when it is 0).
EngineLimits engine_limits(const kapstats_core::StatsConfig& config);

// What for_each_integer_row made of a statement.
enum class IntegerRows {
  Read,      // every row was handed over
  Declined,  // a value was no integer or the callback said stop; or not SQLite, nothing run
};

// The raw rows a summary's read must be expected to visit before it is shared among connections:
// below it, opening and locking the others costs more than they save, in time or in CPU time.
// Measured (release build, alternated pairs against a read by one connection): a 15-minute summary
// of 500 accounts (about 2,100 rows) took 1.06 of the time; an hour of 500 (about 8,400 rows) 0.94
// of the time but 1.34 of the CPU time; 15 minutes of 5,000 accounts (about 21,000 rows) 0.89 of
// the time and 1.27 of the CPU time.
inline constexpr std::int64_t PARALLEL_BREAK_EVEN_ROWS = 15000;

// How a long SQLite read may share its work among connections: up to `readers` read-only ones
// beside the engine's own, which holds the snapshot (1: the engine's own alone), where the read is
// expected to visit at least `least_rows` rows.
struct ParallelReads {
  unsigned readers = 1;
  std::int64_t least_rows = PARALLEL_BREAK_EVEN_ROWS;
};

// Receives the values of one row of part `part` of a read in parallel, as 64-bit integers;
// answers whether to go on. Called from several threads at once, never twice at once for one
// part.
using PartRowSink = std::function<bool(std::size_t part, std::span<const std::int64_t>)>;

class DbEngine {
 public:
  // Opens the database the configuration names and establishes its connection. SQLite: the file
  // at sqlite_db_path, created when missing, read-only where its permissions require, with the
  // PRAGMAs run on the new connection. PostgreSQL and MySQL: the parts of database_address (for
  // libpq as separate keywords, never a URL), at most 30 seconds to connect; a MySQL login
  // refused or rejected (1045, 1130) is tried once more through a trusted local socket. Every
  // failure is a Database error whose text has had URL passwords masked. The limits are
  // engine_limits(config).
  static kapstats_core::Result<DbEngine> open(const kapstats_core::StatsConfig& config);

  // As above, with the given limits.
  static kapstats_core::Result<DbEngine> open(const kapstats_core::StatsConfig& config,
                                              const EngineLimits& limits);

  DbEngine(DbEngine&&) noexcept;
  DbEngine& operator=(DbEngine&&) noexcept;
  ~DbEngine();

  Dialect dialect() const { return dialect_; }

  // Runs `statement` and returns all its rows in the order the database delivers them, or a
  // Database error with the client's error text (the statement itself goes to a DEBUG record).
  // A statement still running at the limit fails with "statement exceeded its time limit of
  // <N>s", possibly followed by the client's text.
  kapstats_core::Result<std::vector<TextRow>> fetch_all(const SqlStatement& statement);

  // As fetch_all, but hands each row to `row` as it is read instead of keeping them all: a
  // failure may come after some rows.
  kapstats_core::Result<void> for_each_row(const SqlStatement& statement,
                                           const std::function<void(const TextRow&)>& row);

  // SQLite only: runs `statement` and hands each row's values to `row` as 64-bit integers, as
  // long as every value is one and `row` answers true. Declined when a value is not an integer
  // or `row` answered false (the rows before it were handed over), and at once, with no
  // statement run, on the other databases: the caller then reads the data in its text form.
  // SQLite runs in this process, so reading its values costs no more than its own functions.
  kapstats_core::Result<IntegerRows> for_each_integer_row(
      const SqlStatement& statement, const std::function<bool(std::span<const std::int64_t>)>& row);

  // SQLite only, within a snapshot (begin_snapshot) of a file in a rollback-journal mode: runs
  // the statements `parts` on up to parallel_reads().readers read-only connections of their own,
  // each in a thread of its own, and hands each part's rows to `row`. Each of them takes its
  // shared lock before any part is read, while this one holds its own, so that no writer can
  // commit between their states, and the file's change counter is the same before the locks,
  // after them and after the reads. Declined, with no row handed over that
  // counts, where that cannot be had: another database, a single reader, no snapshot, a file in
  // WAL mode (this SQLite library shares no snapshot between connections), a lock refused (a
  // writer is committing), another state, a part's statement failing otherwise than by the time
  // limit, or, as for_each_integer_row, a value that is no integer or `row` answering false. The
  // caller then reads serially. The reason is an INFO record.
  kapstats_core::Result<IntegerRows> for_each_integer_row_in_parallel(
      const std::vector<SqlStatement>& parts, const PartRowSink& row);

  void set_parallel_reads(const ParallelReads& reads) { parallel_ = reads; }
  const ParallelReads& parallel_reads() const { return parallel_; }

  // Makes every statement until end_snapshot read one snapshot of the database, read only: SQLite
  // a deferred BEGIN (the snapshot is taken by the first read), PostgreSQL REPEATABLE READ READ
  // ONLY, MySQL/MariaDB START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY. Fails with a
  // Database error.
  kapstats_core::Result<void> begin_snapshot();
  // Ends the snapshot (COMMIT: nothing was written).
  kapstats_core::Result<void> end_snapshot();

  // For tests: `hook` runs after each statement ends, with the number of statements ended since
  // it was set (transaction control not counted); nothing to take it away.
  void set_after_statement(std::function<void(std::size_t)> hook);
  // For tests: `hook` runs before the k-th connection of a read in parallel (from 1) takes its
  // lock.
  void set_before_reader_lock(std::function<void(std::size_t)> hook);

  struct Connection;  // the backend's connection; defined with the backends

 private:
  DbEngine(Dialect dialect, std::unique_ptr<Connection> connection);
  kapstats_core::Result<void> command(const std::string& text);
  // The end of a statement started at `start` that gave `rows` rows: its record, the count and
  // the hook; a failure as a Database error.
  kapstats_core::Result<void> ended(const SqlStatement& statement,
                                    const tl::expected<void, std::string>& done, std::size_t rows,
                                    std::chrono::steady_clock::time_point start);
  // The INFO record of a statement that gave `rows` rows in `millis`.
  static void record(const SqlStatement& statement, bool done, std::size_t rows, double millis,
                     const std::string& where);

  Dialect dialect_;
  std::unique_ptr<Connection> connection_;
  std::size_t statements_ = 0;
  std::function<void(std::size_t)> after_statement_;
  ParallelReads parallel_;
  std::function<void(std::size_t)> before_reader_lock_;
};

}  // namespace kapstats_db
