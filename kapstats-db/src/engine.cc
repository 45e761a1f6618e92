/*
 * Opens one SQLite, PostgreSQL or MySQL connection for a configuration and runs statements through
 * it, turning the backends' error texts into database errors. The dialect picks the backend once,
 * at open; after that a visit of the connection's variant reaches it. Statements that read rows go
 * through for_each_row or for_each_integer_row and finish in ended(), which writes the timing
 * record, advances the statement count and calls the after-statement hook. Transaction control
 * goes through command(), which skips that bookkeeping. A snapshot must begin before the reads it
 * covers and end after them.
 */
#include "kapstats_db/engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "connections.h"
#include "kapstats_core/database_location.h"
#include "kapstats_core/log.h"
#include "kapstats_core/text.h"

namespace kapstats_db {

namespace {

constexpr const char* LOG_TARGET = "kapstats_db::engine";

// Moves an opened backend into the variant behind DbEngine's pointer. A failure text is masked
// here, before it becomes an error, because a client's message may repeat parts of the address it
// was given.
template <typename Backend>
kapstats_core::Result<std::unique_ptr<DbEngine::Connection>> wrap(
    tl::expected<Backend, std::string> backend) {
  if (!backend) {
    return tl::make_unexpected(
        kapstats_core::Error::database(kapstats_core::mask_credentials(backend.error())));
  }
  return std::make_unique<DbEngine::Connection>(DbEngine::Connection{std::move(*backend)});
}

kapstats_core::Result<std::unique_ptr<DbEngine::Connection>> connect(
    const kapstats_core::StatsConfig& config, const EngineLimits& limits) {
  switch (config.db_type) {
    case Dialect::Sqlite:
      return wrap(SqliteConnection::connect(config.sqlite_db_path, limits));
    case Dialect::Postgres:
      return wrap(PostgresConnection::connect(kapstats_core::database_address(config), limits));
    case Dialect::MySql:
      return wrap(MysqlConnection::connect(kapstats_core::database_address(config), limits));
  }
  // Reached only when db_type holds a value outside the three enumerators; the switch has no
  // default, so a compiler can warn about a new dialect left out of it.
  return tl::make_unexpected(kapstats_core::Error::database("unknown database type"));
}

// Where the configuration points, for a diagnostic record: the SQLite path, or the server's URL
// with its password masked.
std::string location_text(const kapstats_core::StatsConfig& config) {
  if (config.db_type == Dialect::Sqlite) return "the SQLite file " + config.sqlite_db_path;
  return kapstats_core::mask_credentials(kapstats_core::database_url(config));
}

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string millis_text(double millis) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", millis);
  return text;
}

// The start of a statement's first line, for records that name it; the whole text goes to a
// DEBUG record.
std::string first_line(const std::string& text) {
  constexpr std::size_t MOST_BYTES = 100;
  const std::size_t start = text.find_first_not_of(" \n");
  if (start == std::string::npos) return {};
  // Without a line break find() gives npos, which min() turns into the end of the text.
  const std::size_t end = std::min(text.find('\n', start), text.size());
  if (end - start <= MOST_BYTES) return text.substr(start, end - start);
  // Cut at a blank where there is one.
  std::size_t cut = text.rfind(' ', start + MOST_BYTES);
  // The search runs backwards over the whole text, so it can land on a blank before the start:
  // with two leading blanks and an unbroken 150-byte word, start is 2 and the blank found is at 1.
  // Cutting there would make the length wrap around, so the cut falls at 102 instead.
  if (cut == std::string::npos || cut <= start) cut = start + MOST_BYTES;
  return text.substr(start, cut - start) + " …";
}

}  // namespace

DbEngine::DbEngine(Dialect dialect, std::unique_ptr<Connection> connection)
    : dialect_(dialect), connection_(std::move(connection)) {}
// The moves and the destructor are defined here because the header only declares Connection, and a
// unique_ptr can destroy it only where the type is complete.
DbEngine::DbEngine(DbEngine&&) noexcept = default;
DbEngine& DbEngine::operator=(DbEngine&&) noexcept = default;
DbEngine::~DbEngine() = default;

// is_time_limit_text() recognises this wording by everything before the number, so the number and
// its "s" must stay at the end.
std::string time_limit_text(std::uint64_t statement_secs) {
  return "statement exceeded its time limit of " + std::to_string(statement_secs) + "s";
}

// Builds the text for 0 seconds and drops its last two characters, "0s", which leaves the part
// common to every limit. An error shorter than that part compares unequal.
bool is_time_limit_text(const std::string& error) {
  const std::string head = time_limit_text(0);
  return error.compare(0, head.size() - 2, head, 0, head.size() - 2) == 0;
}

std::uint64_t bounded_secs(std::uint64_t secs) {
  constexpr std::uint64_t YEAR_SECS = 365ull * 86400;
  return std::min(secs, YEAR_SECS);
}

std::chrono::steady_clock::time_point deadline_after(std::uint64_t secs) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(bounded_secs(secs));
}

// A configured timeout of 0 keeps the default statement limit rather than meaning no wait or an
// endless one. The connect limit always stays at its default here.
EngineLimits engine_limits(const kapstats_core::StatsConfig& config) {
  EngineLimits limits;
  if (config.db_timeout != 0) limits.statement_secs = config.db_timeout;
  return limits;
}

kapstats_core::Result<DbEngine> DbEngine::open(const kapstats_core::StatsConfig& config) {
  return open(config, engine_limits(config));
}

kapstats_core::Result<DbEngine> DbEngine::open(const kapstats_core::StatsConfig& config,
                                               const EngineLimits& limits) {
  const auto start = std::chrono::steady_clock::now();
  kapstats_core::log(kapstats_core::LogLevel::Info, LOG_TARGET, "Opening " + location_text(config));
  kapstats_core::Result<std::unique_ptr<Connection>> connection = connect(config, limits);
  if (!connection) return tl::make_unexpected(connection.error());
  kapstats_core::log(kapstats_core::LogLevel::Info, LOG_TARGET,
                     "Connected in " + millis_text(millis_since(start)));
  return DbEngine(config.db_type, std::move(*connection));
}

// Rows reach the callback as they are read, so a statement that fails midway may already have
// delivered some. The caller must discard what it gathered when the result is an error.
kapstats_core::Result<void> DbEngine::for_each_row(const SqlStatement& statement,
                                                   const std::function<void(const TextRow&)>& row) {
  const auto start = std::chrono::steady_clock::now();
  kapstats_core::log(kapstats_core::LogLevel::Debug, LOG_TARGET, "SQL: " + statement.text);
  std::size_t rows = 0;
  const auto counted = [&rows, &row](const TextRow& text_row) {
    ++rows;
    row(text_row);
  };
  const Done done = std::visit(
      [&statement, &counted](auto& backend) { return backend.each_row(statement, counted); },
      connection_->backend);
  return ended(statement, done, rows, start);
}

// Declined means the caller has to read the statement again as text. On PostgreSQL and MySQL that
// is answered before anything runs, so nothing is logged or counted. On SQLite it can come after
// some rows were handed over, when a value is not an integer or the callback answers false; those
// rows must then be thrown away, and the attempt counts as a statement.
kapstats_core::Result<IntegerRows> DbEngine::for_each_integer_row(
    const SqlStatement& statement, const std::function<bool(std::span<const std::int64_t>)>& row) {
  auto* sqlite = std::get_if<SqliteConnection>(&connection_->backend);
  if (sqlite == nullptr) return IntegerRows::Declined;
  const auto start = std::chrono::steady_clock::now();
  kapstats_core::log(kapstats_core::LogLevel::Debug, LOG_TARGET, "SQL: " + statement.text);
  std::size_t rows = 0;
  const tl::expected<bool, std::string> stepped =
      sqlite->each_integer_row(statement, [&rows, &row](std::span<const std::int64_t> values) {
        ++rows;
        return row(values);
      });
  const Done done = stepped ? Done{} : Done(tl::make_unexpected(stepped.error()));
  kapstats_core::Result<void> end = ended(statement, done, rows, start);
  // The failure is returned first because *stepped may be read only when it holds a value.
  if (!end) return tl::make_unexpected(end.error());
  if (!*stepped) {
    kapstats_core::log(kapstats_core::LogLevel::Debug, LOG_TARGET,
                       "Rows not read as integers; read as text instead");
    return IntegerRows::Declined;
  }
  return IntegerRows::Read;
}

void DbEngine::record(const SqlStatement& statement, bool done, std::size_t rows, double millis,
                      const std::string& where) {
  // Checked first so that the text is not built when no one will see it.
  if (!kapstats_core::log_enabled(kapstats_core::LogLevel::Info)) return;
  kapstats_core::log(kapstats_core::LogLevel::Info, LOG_TARGET,
                     std::string(done ? "Statement" : "Failed statement") + " \"" +
                         first_line(statement.text) + "\": " + std::to_string(rows) +
                         (rows == 1 ? " row in " : " rows in ") + millis_text(millis) + where);
}

// Runs for failed statements too: the record and the hook come before the error is returned. The
// count is raised first, so the hook sees 1 for the first statement.
kapstats_core::Result<void> DbEngine::ended(const SqlStatement& statement, const Done& done,
                                            std::size_t rows,
                                            std::chrono::steady_clock::time_point start) {
  record(statement, done.has_value(), rows, millis_since(start), "");
  ++statements_;
  if (after_statement_) after_statement_(statements_);
  if (!done) {
    kapstats_core::log(kapstats_core::LogLevel::Debug, LOG_TARGET,
                       "SQL query failed: " + done.error() + ": " + statement.text);
    return tl::make_unexpected(kapstats_core::Error::database(done.error()));
  }
  return {};
}

// MySQL takes its own path because its server does not prepare transaction control; the other two
// run the text as an ordinary statement without arguments and ignore any rows.
kapstats_core::Result<void> DbEngine::command(const std::string& text) {
  kapstats_core::log(kapstats_core::LogLevel::Debug, LOG_TARGET, "SQL: " + text);
  Done done = std::visit(
      [&text](auto& backend) -> Done {
        if constexpr (std::is_same_v<std::decay_t<decltype(backend)>, MysqlConnection>) {
          return backend.command(text);
        } else {
          return backend.each_row({text, {}}, [](const TextRow&) {});
        }
      },
      connection_->backend);
  if (!done) return tl::make_unexpected(kapstats_core::Error::database(done.error()));
  return {};
}

// Makes the following reads see one state of the data. PostgreSQL needs REPEATABLE READ, since its
// default level gives each statement a snapshot of its own. SQLite's plain BEGIN takes no lock
// yet: its view is fixed by the first read, not by this call.
kapstats_core::Result<void> DbEngine::begin_snapshot() {
  switch (dialect_) {
    case Dialect::Postgres:
      return command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    case Dialect::MySql:
      return command("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY");
    case Dialect::Sqlite:
      break;
  }
  return command("BEGIN");
}

kapstats_core::Result<void> DbEngine::end_snapshot() { return command("COMMIT"); }

void DbEngine::set_before_reader_lock(std::function<void(std::size_t)> hook) {
  before_reader_lock_ = std::move(hook);
}

// Restarts the count, so a newly set hook is called with 1 after the next statement.
void DbEngine::set_after_statement(std::function<void(std::size_t)> hook) {
  after_statement_ = std::move(hook);
  statements_ = 0;
}

// Holds the whole result in memory, so it suits small or capped results; for_each_row serves large
// ones. Rows read before a failure are dropped.
kapstats_core::Result<std::vector<TextRow>> DbEngine::fetch_all(const SqlStatement& statement) {
  std::vector<TextRow> rows;
  kapstats_core::Result<void> done =
      for_each_row(statement, [&rows](const TextRow& row) { rows.push_back(row); });
  if (!done) return tl::make_unexpected(done.error());
  return rows;
}

}  // namespace kapstats_db
