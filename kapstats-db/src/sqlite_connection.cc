#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "connections.h"
#include "kapstats_core/log.h"
#include "kapstats_core/number_format.h"
#include "kapstats_core/unique_fd.h"

namespace kapstats_db {
namespace {

constexpr const char* SQLITE_LOG_TARGET = "kapstats_db::engine";

// Run in this order on every new connection; a failure is logged and ignored. None of them writes
// to the database: the collector owns its journal mode (setting one would turn a WAL database
// back into a rollback-journal one whenever no other connection is open). The busy timeout comes
// last: on a locked file the optimization, which reads the schema, gives up at once, and only the
// run's statements wait (before, a locked file was waited for twice).
constexpr std::pair<std::string_view, const char*> SQLITE_PRAGMAS[] = {
    {"synchronous", "PRAGMA synchronous = FULL"},   {"cache_size", "PRAGMA cache_size = -16000"},
    {"temp_store", "PRAGMA temp_store = MEMORY"},   {"optimize", "PRAGMA optimize"},
    {"busy_timeout", "PRAGMA busy_timeout = 5000"},
};

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

std::string value_text(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return kapstats_core::format_plain_double(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
    }
    default:  // NULL and blobs
      return "NULL";
  }
}

// Prepares, binds and steps `text` through its rows, handing each to `on_row` while it answers
// true; answers whether every row was handed over, or the error text on failure.
tl::expected<bool, std::string> step_rows(sqlite3* db, const std::string& text,
                                          const std::vector<std::string>& args,
                                          const std::function<bool(sqlite3_stmt*, int)>& on_row) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return tl::make_unexpected(std::string(sqlite3_errmsg(db)));
  }
  Statement statement(raw);
  for (size_t i = 0; i < args.size(); ++i) {
    if (sqlite3_bind_text(raw, static_cast<int>(i + 1), args[i].data(),
                          static_cast<int>(args[i].size()), SQLITE_TRANSIENT) != SQLITE_OK) {
      return tl::make_unexpected(std::string(sqlite3_errmsg(db)));
    }
  }
  const int columns = sqlite3_column_count(raw);
  while (true) {
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) return true;
    if (step != SQLITE_ROW) return tl::make_unexpected(std::string(sqlite3_errmsg(db)));
    if (!on_row(raw, columns)) return false;
  }
}

// Every row of `text` to `sink` as text; the error text on failure.
Done run(sqlite3* db, const std::string& text, const std::vector<std::string>& args,
         const RowSink& sink) {
  TextRow row;
  const tl::expected<bool, std::string> stepped =
      step_rows(db, text, args, [&row, &sink](sqlite3_stmt* statement, int columns) {
        row.columns.clear();
        for (int c = 0; c < columns; ++c) {
          row.columns.emplace_back(sqlite3_column_name(statement, c), value_text(statement, c));
        }
        sink(row);
        return true;
      });
  if (!stepped) return tl::make_unexpected(stepped.error());
  return {};
}

// The progress handler: stops the running statement once its deadline has passed.
int stop_past_deadline(void* argument) {
  auto* deadline = static_cast<SqliteConnection::Deadline*>(argument);
  if (std::chrono::steady_clock::now() < deadline->at) return 0;
  deadline->passed = true;
  return 1;
}

// Virtual-machine steps between two looks at the clock.
constexpr int PROGRESS_STEPS = 1000;

void run_pragmas(sqlite3* db) {
  for (const auto& [name, text] : SQLITE_PRAGMAS) {
    Done result = run(db, text, {}, [](const TextRow&) {});
    const std::string pragma(name);
    if (result) {
      kapstats_core::log(kapstats_core::LogLevel::Debug, SQLITE_LOG_TARGET,
                         "SQLite PRAGMA " + pragma + " set successfully");
    } else if (result.error().find("readonly") != std::string::npos ||
               result.error().find("locked") != std::string::npos) {
      kapstats_core::log(kapstats_core::LogLevel::Debug, SQLITE_LOG_TARGET,
                         "SQLite PRAGMA " + pragma + " skipped (" + result.error() + ")");
    } else {
      kapstats_core::log(kapstats_core::LogLevel::Warn, SQLITE_LOG_TARGET,
                         "Failed to set SQLite PRAGMA " + pragma + ": " + result.error());
    }
  }
}

// The first bytes of every SQLite database file.
constexpr std::string_view SQLITE_HEADER{"SQLite format 3\0", 16};

// True when the regular file at `path` starts with something other than SQLite's header (an empty
// file is an empty database); false when it does, or cannot be read.
bool foreign_file(const std::string& path) {
  kapstats_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  char header[16];
  const ssize_t read = ::read(fd.get(), header, sizeof header);
  return read > 0 && std::string_view(header, static_cast<std::size_t>(read)) != SQLITE_HEADER;
}

// Says, under -v, why a database file will fail or be empty in words a person can act on: the
// file does not exist (it is created, empty, as an SQLite client does), the caller may not read
// it, or it is not an SQLite database.
void explain_file(const std::string& path, bool exists, int stat_errno) {
  if (!kapstats_core::log_enabled(kapstats_core::LogLevel::Warn)) return;
  std::string cause;
  if (!exists && stat_errno == ENOENT) {
    cause =
        "does not exist: it is created empty, and the report has no rows until the "
        "collector writes it (is db_path the collector's?)";
  } else if (!exists) {
    cause = std::string("cannot be looked up: ") + std::strerror(stat_errno);
  } else if (::access(path.c_str(), R_OK) != 0) {
    cause = "cannot be read by user id " + std::to_string(::getuid()) + ": " + std::strerror(errno);
  } else if (foreign_file(path)) {
    cause = "is not an SQLite database (it does not start with SQLite's header)";
  } else {
    return;
  }
  kapstats_core::log(kapstats_core::LogLevel::Warn, SQLITE_LOG_TARGET,
                     "The SQLite file " + path + " " + cause);
}

// The library's settings, made once before its first connection: no memory statistics. Kept,
// they take one mutex for every allocation of every connection, which readers in several threads
// then wait on; nothing here reads them.
void configure_library() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused once the library is in use: harmless
    return true;
  }();
  (void)configured;
}

}  // namespace

tl::expected<SqliteConnection, std::string> SqliteConnection::connect(const std::string& path,
                                                                      const EngineLimits& limits) {
  // Anything but a regular file (a FIFO, a device) could block the first read for good; a
  // missing file is created.
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return tl::make_unexpected(path + " is not a regular file");
  explain_file(path, exists, exists ? 0 : errno);
  configure_library();
  sqlite3* raw = nullptr;
  // A file the caller may only read is opened read-only by SQLite itself.
  const int status =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteConnection connection(raw, path, limits.statement_secs);
  if (status != SQLITE_OK) {
    std::string error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(status);
    return tl::make_unexpected(std::move(error));
  }
  sqlite3_progress_handler(raw, PROGRESS_STEPS, &stop_past_deadline, connection.deadline_.get());
  connection.deadline_->at = deadline_after(limits.connect_secs);
  run_pragmas(raw);
  return connection;
}

tl::expected<SqliteConnection, std::string> SqliteConnection::connect_reader(
    const SqliteConnection& main, std::int64_t cache_kib) {
  sqlite3* raw = nullptr;
  const int status = sqlite3_open_v2(main.path_.c_str(), &raw,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteConnection connection(raw, main.path_, main.statement_secs_);
  if (status != SQLITE_OK) {
    std::string error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(status);
    return tl::make_unexpected(std::move(error));
  }
  sqlite3_progress_handler(raw, PROGRESS_STEPS, &stop_past_deadline, connection.deadline_.get());
  connection.deadline_->at = main.deadline_->at;
  for (const std::string& pragma : {"PRAGMA cache_size = " + std::to_string(-cache_kib),
                                    std::string("PRAGMA temp_store = MEMORY")}) {
    Done done = run(raw, pragma, {}, [](const TextRow&) {});
    if (!done) return tl::make_unexpected(done.error());
  }
  return connection;
}

std::optional<std::uint32_t> SqliteConnection::change_counter() const {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return std::nullopt;
  }
  unsigned char bytes[4];
  if (file->pMethods->xRead(file, bytes, sizeof bytes, 24) != SQLITE_OK) return std::nullopt;
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

Done SqliteConnection::each_row(const SqlStatement& statement, const RowSink& sink) {
  *deadline_ = Deadline{deadline_after(statement_secs_), false};
  Done done = run(db_.get(), statement.text, statement.args, sink);
  if (!done && deadline_->passed) return tl::make_unexpected(time_limit_text(statement_secs_));
  return done;
}

tl::expected<bool, std::string> SqliteConnection::each_integer_row(const SqlStatement& statement,
                                                                   const IntegerRowSink& sink) {
  *deadline_ = Deadline{deadline_after(statement_secs_), false};
  std::vector<std::int64_t> values;
  tl::expected<bool, std::string> stepped = step_rows(
      db_.get(), statement.text, statement.args, [&values, &sink](sqlite3_stmt* raw, int columns) {
        values.resize(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
          if (sqlite3_column_type(raw, c) != SQLITE_INTEGER) return false;
          values[static_cast<std::size_t>(c)] = sqlite3_column_int64(raw, c);
        }
        return sink(std::span<const std::int64_t>(values));
      });
  if (!stepped && deadline_->passed) return tl::make_unexpected(time_limit_text(statement_secs_));
  return stepped;
}

}  // namespace kapstats_db
