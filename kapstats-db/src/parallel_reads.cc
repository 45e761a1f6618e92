// A read of one SQLite state by several connections at once. SQLite runs in this process, and a
// long summary's time is its per-row work, which one connection does on one core: the rows are
// read in parts, each on a connection of its own in a thread of its own, and the caller merges
// the parts' sums. The parts may only be read from one state: in a rollback-journal mode a writer
// cannot commit while any connection holds its shared lock, so the other connections take theirs
// while this one, inside its snapshot, still holds its own; a writer waiting to commit makes them
// fail at once, and the read is then left to this connection alone.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "connections.h"
#include "kapstats_core/log.h"

namespace kapstats_db {
namespace {

constexpr const char* PARALLEL_LOG_TARGET = "kapstats_db::engine";

// The page cache of each other connection: each reads its parts' pages once, in order, so a small
// cache serves it, and the run's memory stays near a serial read's (with 4,000 KiB each a 7-day
// summary of 500 accounts took 12 MiB more at its peak and 1.37 times the CPU time of one
// connection; with 500 KiB, 1.6 MiB more and 1.14 times).
constexpr std::int64_t READER_CACHE_KIB = 500;

// Any read of the file: inside a transaction, it takes the connection's shared lock and keeps it
// until the transaction ends.
const SqlStatement SHARED_LOCK_READ{"SELECT 1 FROM sqlite_schema LIMIT 1", {}};

// The journal mode of `connection`'s file, lower case ("delete", "wal", …).
tl::expected<std::string, std::string> journal_mode(SqliteConnection& connection) {
  std::string mode;
  Done done = connection.each_row({"PRAGMA journal_mode", {}}, [&mode](const TextRow& row) {
    if (!row.columns.empty()) mode = row.columns.front().second;
  });
  if (!done) return tl::make_unexpected(done.error());
  return mode;
}

// Opens a transaction on `connection` and takes its shared lock.
Done lock(SqliteConnection& connection) {
  Done begun = connection.each_row({"BEGIN", {}}, [](const TextRow&) {});
  if (!begun) return begun;
  return connection.each_row(SHARED_LOCK_READ, [](const TextRow&) {});
}

// What became of one part.
struct PartRun {
  bool ran = false;
  std::size_t reader = 0;  // from 0
  std::size_t rows = 0;
  double millis = 0;
  tl::expected<bool, std::string> stepped = true;
};

IntegerRows declined(const std::string& reason) {
  kapstats_core::log(kapstats_core::LogLevel::Info, PARALLEL_LOG_TARGET,
                     "Read by one connection: " + reason);
  return IntegerRows::Declined;
}

}  // namespace

kapstats_core::Result<IntegerRows> DbEngine::for_each_integer_row_in_parallel(
    const std::vector<SqlStatement>& parts, const PartRowSink& row) {
  auto* main = std::get_if<SqliteConnection>(&connection_->backend);
  if (main == nullptr) return IntegerRows::Declined;
  const std::size_t wanted = std::min<std::size_t>(parallel_.readers, parts.size());
  if (wanted < 2) return declined("one reader");
  if (!main->in_transaction()) return declined("no snapshot");
  const tl::expected<std::string, std::string> mode = journal_mode(*main);
  if (!mode) return declined("the journal mode could not be read: " + mode.error());
  if (*mode == "wal") {
    return declined(
        "the file is in WAL mode, and this SQLite library shares no snapshot "
        "between connections");
  }
  if (Done held = main->each_row(SHARED_LOCK_READ, [](const TextRow&) {}); !held) {
    return declined("no lock: " + held.error());
  }
  const std::optional<std::uint32_t> before = main->change_counter();
  if (!before) return declined("the file's change counter could not be read");

  // The readers are connections of their own, each with a small cache: this one, with the run's
  // larger cache, only holds its lock (filling that cache took a part three to four times as
  // long as the same part on a reader).
  std::vector<SqliteConnection> readers;
  readers.reserve(wanted);
  for (std::size_t k = 1; k <= wanted; ++k) {
    if (before_reader_lock_) before_reader_lock_(k);
    tl::expected<SqliteConnection, std::string> reader =
        SqliteConnection::connect_reader(*main, READER_CACHE_KIB);
    if (!reader) return declined("connection " + std::to_string(k) + ": " + reader.error());
    if (Done locked = lock(*reader); !locked) {
      return declined("connection " + std::to_string(k) + ": " + locked.error());
    }
    readers.push_back(std::move(*reader));
  }
  if (main->change_counter() != before) return declined("the file changed under the locks");

  std::vector<PartRun> runs(parts.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&parts, &row, &runs, &next, &stop](SqliteConnection& connection,
                                                        std::size_t reader) {
    for (std::size_t i = next++; i < parts.size() && !stop; i = next++) {
      PartRun& run = runs[i];
      run.ran = true;
      run.reader = reader;
      const auto start = std::chrono::steady_clock::now();
      run.stepped = connection.each_integer_row(
          parts[i], [&run, &row, &stop, i](std::span<const std::int64_t> values) {
            ++run.rows;
            return !stop.load(std::memory_order_relaxed) && row(i, values);
          });
      run.millis =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (!run.stepped || !*run.stepped) stop = true;
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(readers.size() - 1);
  try {
    for (std::size_t k = 1; k < readers.size(); ++k) {
      threads.emplace_back(work, std::ref(readers[k]), k);
    }
  } catch (const std::system_error&) {
    // No thread for the rest: the parts go to the threads there are.
  }
  work(readers.front(), 0);
  for (std::thread& thread : threads) thread.join();
  readers.clear();  // their transactions end with them; nothing was written
  const bool same_state = main->change_counter() == before;

  const std::string of = " of " + std::to_string(wanted);
  std::optional<std::string> failure;
  bool all_read = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const PartRun& run = runs[i];
    if (!run.ran) {
      all_read = false;
      continue;
    }
    kapstats_core::log(kapstats_core::LogLevel::Debug, PARALLEL_LOG_TARGET,
                       "SQL: " + parts[i].text);
    record(parts[i], run.stepped.has_value(), run.rows, run.millis,
           " (connection " + std::to_string(run.reader + 1) + of + ")");
    if (!run.stepped) {
      if (!failure) failure = run.stepped.error();
    } else if (!*run.stepped) {
      all_read = false;
    }
  }
  // A part past the time limit ends the read: the statement would not be quicker alone.
  if (failure && is_time_limit_text(*failure)) {
    return tl::make_unexpected(kapstats_core::Error::database(*failure));
  }
  if (failure) return declined("a part failed: " + *failure);
  if (!same_state) return declined("the file changed during the read");
  if (!all_read) return IntegerRows::Declined;
  kapstats_core::log(kapstats_core::LogLevel::Info, PARALLEL_LOG_TARGET,
                     "Read " + std::to_string(parts.size()) + " parts with " +
                         std::to_string(wanted) + " connections, from one state of the file");
  return IntegerRows::Read;
}

}  // namespace kapstats_db
