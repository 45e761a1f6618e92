/*
 * Drives DbEngine against real databases and checks the text it returns, the errors it reports and
 * the log records it leaves. The EveryBackend cases run once per Dialect: SetUp builds a
 * configuration, opens an engine and picks a table name, the case works through run() and
 * fetch_all(), and TearDown drops the table. The SqliteEngine cases make their own files in a
 * ScratchFolder, and the ServerEngine cases take a server's port from the environment through
 * server_config(). CapturedLog replaces the process-wide log sink, so it has to exist before the
 * call whose records a case wants to read.
 */
#include "kapstats_db/engine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "connections.h"
#include "dialect_name.h"
#include "kapstats_core/log.h"

namespace kapstats_db {
namespace {

using kapstats_core::Dialect;
using kapstats_core::ErrorKind;
using kapstats_core::LogLevel;
using kapstats_core::Result;
using kapstats_core::StatsConfig;

// Joins the process id and the clock count modulo 1000000: process 4321 at count 987654321 gives
// "4321_654321". The id keeps parallel test processes apart on a shared server. A second call can
// give another suffix, so a name that is needed again is stored, as table_ is.
std::string unique_suffix() {
  return std::to_string(::getpid()) + "_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

// A scratch folder removed at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = std::filesystem::temp_directory_path() / ("kapstats-engine-" + unique_suffix());
    std::filesystem::create_directories(path_);
  }
  // Also takes whatever SQLite left beside a database file. A symbolic link inside is removed
  // itself, not followed, which matters where a test links to a device.
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The configuration of a test server started by scripts/test-servers.sh, or nothing.
std::optional<StatsConfig> server_config(Dialect dialect, const std::string& password) {
  // The port alone comes from the environment. The password enters the connect string exactly as
  // passed, so a caller writes it in the form the string is to carry. An unset variable gives
  // nothing, and the caller decides between skipping and failing.
  const char* port =
      std::getenv(dialect == Dialect::MySql ? "KAPSTATS_TEST_MYSQL_PORT" : "KAPSTATS_TEST_PG_PORT");
  if (port == nullptr) return std::nullopt;
  StatsConfig config;
  config.db_type = dialect;
  config.connect_string = "stats:" + password + "@127.0.0.1:" + port + "/kapstats";
  return config;
}

// Collects diagnostics while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    // The sink holds `this`, so the object must stay where it was built while it is installed. The
    // text is copied because a string_view does not keep its characters alive.
    kapstats_core::set_log_sink([this](LogLevel level, std::string_view, std::string_view text) {
      records.push_back({level, std::string(text)});
    });
  }
  // Resets the sink to null instead of restoring an earlier one: of two nested captures, the outer
  // would receive nothing after the inner has ended.
  ~CapturedLog() { kapstats_core::set_log_sink(nullptr); }
  std::vector<std::pair<LogLevel, std::string>> records;
};

// Every test runs on SQLite, MariaDB and PostgreSQL. Without a test server (outside the test
// command) the server cases skip, except in CI, where they fail.
class EveryBackend : public ::testing::TestWithParam<Dialect> {
 protected:
  // FAIL and GTEST_SKIP return from here with engine_ still empty. The test body is then not run,
  // but TearDown is.
  void SetUp() override {
    if (GetParam() == Dialect::Sqlite) {
      config_.db_type = Dialect::Sqlite;
      config_.sqlite_db_path = scratch_.file("stats.db");
    } else {
      std::optional<StatsConfig> config = server_config(GetParam(), "stats-pw");
      if (!config) {
        if (std::getenv("CI") != nullptr) FAIL() << "test database server not started";
        GTEST_SKIP() << "no test database server; run scripts/test.sh";
      }
      config_ = *config;
    }
    Result<DbEngine> engine = DbEngine::open(config_);
    ASSERT_TRUE(engine) << engine.error().message();
    engine_.emplace(std::move(*engine));
    table_ = "typed_" + unique_suffix();
  }

  void TearDown() override {
    // engine_ is empty after a skipped or failed SetUp. IF EXISTS covers the cases that create no
    // table, and the result is dropped because a failed clean-up says nothing about the case
    // itself.
    if (engine_) (void)engine_->fetch_all({"DROP TABLE IF EXISTS " + table_, {}});
  }

  // For set-up statements whose rows don't matter. ASSERT_TRUE returns from this helper alone: the
  // calling test is marked failed but goes on to its next line.
  void run(const std::string& text) {
    Result<std::vector<TextRow>> rows = engine_->fetch_all({text, {}});
    ASSERT_TRUE(rows) << rows.error().message() << "\n" << text;
  }

  // Stands for the first argument only: PostgreSQL numbers its placeholders, so a second one would
  // have to be "$2".
  std::string placeholder() const { return GetParam() == Dialect::Postgres ? "$1" : "?"; }

  // Declared before engine_ and so destroyed after it: the SQLite connection is closed before its
  // folder is removed.
  ScratchFolder scratch_;
  StatsConfig config_;
  std::optional<DbEngine> engine_;
  std::string table_;
};

// Drops the column names and keeps the order of rows and columns, so a whole result compares with
// one literal. A NULL is the text "NULL" here and cannot be told from a string of those letters.
std::vector<std::vector<std::string>> values_of(const std::vector<TextRow>& rows) {
  std::vector<std::vector<std::string>> values;
  for (const TextRow& row : rows) {
    values.emplace_back();
    for (const auto& column : row.columns) values.back().push_back(column.second);
  }
  return values;
}

TEST_P(EveryBackend, ConvertsEveryValueToText) {
  run("CREATE TABLE " + table_ +
      " (k INTEGER, i BIGINT, d DOUBLE PRECISION, e DECIMAL(10,4), s VARCHAR(20))");
  // Values that betray a lossy conversion: 0.30000000000000004 needs 17 significant digits,
  // 9223372036854775807 would change if it passed through a double, and 1e-7 and 1e16 are numbers
  // that common formatting writes with an exponent.
  run("INSERT INTO " + table_ +
      " VALUES (1, 42, 0.30000000000000004, 12.34, 'text'), (2, -7, 1e-7, NULL, 'x''y'),"
      " (3, 9223372036854775807, 2.0, 0, NULL), (4, NULL, 1e16, -1.5, '')");
  Result<std::vector<TextRow>> rows =
      engine_->fetch_all({"SELECT k, i, d, e, s FROM " + table_ + " ORDER BY k", {}});
  ASSERT_TRUE(rows) << rows.error().message();
  // SQLite has no exact decimals: DECIMAL columns hold integers and doubles.
  const bool exact = GetParam() != Dialect::Sqlite;
  // Doubles come without an exponent or a trailing ".0". Exact decimals keep the column's four
  // places, so 12.34 reads "12.3400" on the servers. In the last column NULL and the empty string
  // stay distinct: row 3 reads "NULL", row 4 reads "".
  const std::vector<std::vector<std::string>> expected = {
      {"1", "42", "0.30000000000000004", exact ? "12.3400" : "12.34", "text"},
      {"2", "-7", "0.0000001", "NULL", "x'y"},
      {"3", "9223372036854775807", "2", exact ? "0.0000" : "0", "NULL"},
      {"4", "NULL", "10000000000000000", exact ? "-1.5000" : "-1.5", ""},
  };
  EXPECT_EQ(expected, values_of(*rows));
  ASSERT_EQ(5u, (*rows)[0].columns.size());
  EXPECT_EQ("k", (*rows)[0].columns[0].first);
  const std::string* decimal = (*rows)[0].find("E");  // names compare case-insensitively
  ASSERT_NE(nullptr, decimal);
  EXPECT_EQ(expected[0][3], *decimal);
}

TEST_P(EveryBackend, BindsArgumentsAsText) {
  run("CREATE TABLE " + table_ + " (server_id VARCHAR(64), v INTEGER)");
  // The doubled quotes store the second server_id as x' OR '1'='1, the very text that is bound
  // below.
  run("INSERT INTO " + table_ + " VALUES ('web1', 1), ('x'' OR ''1''=''1', 2), ('web2', 3)");
  // Pasted into the statement, the second argument would make the condition true for all three
  // rows. Bound as a value it equals one stored id, so 2 comes back alone.
  for (const auto& [argument, expected] :
       std::vector<std::pair<std::string, std::string>>{{"web1", "1"}, {"x' OR '1'='1", "2"}}) {
    Result<std::vector<TextRow>> rows = engine_->fetch_all(
        {"SELECT v FROM " + table_ + " WHERE server_id = " + placeholder(), {argument}});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ((std::vector<std::vector<std::string>>{{expected}}), values_of(*rows));
  }
}

TEST_P(EveryBackend, AggregatesReadAsPlainNumbers) {
  run("CREATE TABLE " + table_ + " (created BIGINT, cpu BIGINT)");
  // Both times fall into one bucket: 1714567200 / 300 is exactly 5715224 and 1714567260 / 300 is
  // 5715224.2, so each goes back to 1714567200 and a single group results.
  run("INSERT INTO " + table_ + " VALUES (1714567200, 2550), (1714567260, 2551)");
  const std::string bucket = GetParam() == Dialect::Sqlite ? "CAST(created / 300 AS INTEGER) * 300"
                                                           : "FLOOR(created / 300) * 300";
  // Without the cast, SQLite would divide the integers 5101 and 2 to 2550 and lose the half.
  // MySQL's `/` gives a decimal, so it needs none.
  const std::string average =
      GetParam() == Dialect::MySql ? "SUM(cpu) / 2" : "CAST(SUM(cpu) AS DOUBLE PRECISION) / 2";
  Result<std::vector<TextRow>> rows =
      engine_->fetch_all({"SELECT " + bucket + " AS b, " + average + " AS a, MAX(cpu) AS m FROM " +
                              table_ + " GROUP BY b",
                          {}});
  ASSERT_TRUE(rows) << rows.error().message();
  // MySQL divides exactly, to 30 decimals.
  const std::string exact_average =
      GetParam() == Dialect::MySql ? "2550.5" + std::string(29, '0') : "2550.5";
  // The bucket must read as a plain integer on all three, although FLOOR and the integer cast
  // yield different column types.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"1714567200", exact_average, "2551"}}),
            values_of(*rows));
}

TEST_P(EveryBackend, AFailingStatementIsADatabaseError) {
  // Installed after SetUp has opened the engine, so the records are those of the failing
  // statement.
  CapturedLog log;
  const std::string text = "SELECT * FROM no_such_table_" + unique_suffix();
  Result<std::vector<TextRow>> rows = engine_->fetch_all({text, {}});
  ASSERT_FALSE(rows);
  EXPECT_EQ(ErrorKind::Database, rows.error().kind());
  // The error names the table but must not carry the statement; the statement's text belongs in
  // the debug record checked below.
  EXPECT_NE(std::string::npos, rows.error().message().find("no_such_table"));
  EXPECT_EQ(std::string::npos, rows.error().message().find("SELECT"));
  ASSERT_FALSE(log.records.empty());
  EXPECT_EQ(LogLevel::Debug, log.records.back().first);
  EXPECT_EQ("SQL query failed: " + rows.error().fields<ErrorKind::Database>().text + ": " + text,
            log.records.back().second);
}

// The records -v shows: where the database is (never its password), and each statement's rows.
TEST_P(EveryBackend, OpeningAndStatementsLeaveRecords) {
  // SetUp's engine was opened before this capture existed, so a second one is opened to record the
  // connecting as well.
  CapturedLog log;
  Result<DbEngine> engine = DbEngine::open(config_);
  ASSERT_TRUE(engine) << engine.error().message();
  // The line break is deliberate: the record quotes the statement's first line only, while the row
  // count covers the whole result.
  Result<std::vector<TextRow>> rows = engine->fetch_all({"SELECT 1 AS n\nUNION ALL SELECT 2", {}});
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<std::string> texts;
  for (const auto& record : log.records) {
    if (record.first >= LogLevel::Info) texts.push_back(record.second);
  }
  // Fatal, because the checks below index texts[0] to texts[2]: the opening, the connection and
  // the statement, in that order.
  ASSERT_EQ(3u, texts.size()) << ::testing::PrintToString(texts);
  if (GetParam() == Dialect::Sqlite) {
    EXPECT_EQ("Opening the SQLite file " + config_.sqlite_db_path, texts[0]);
  } else {
    // Checked in both directions: the password is absent, and the user and host still show with
    // *** in its place.
    EXPECT_EQ(std::string::npos, texts[0].find("stats-pw")) << texts[0];
    EXPECT_NE(std::string::npos, texts[0].find("stats:***@127.0.0.1:")) << texts[0];
  }
  EXPECT_TRUE(texts[1].starts_with("Connected in ")) << texts[1];
  EXPECT_TRUE(texts[2].starts_with("Statement \"SELECT 1 AS n\": 2 rows in ")) << texts[2];
  EXPECT_TRUE(texts[2].ends_with(" ms")) << texts[2];
}

// GoogleTest expands the suite when it is initialised, not at this line, so the EveryBackend case
// at the end of the file runs on the three dialects too.
INSTANTIATE_TEST_SUITE_P(Engine, EveryBackend,
                         ::testing::Values(Dialect::Sqlite, Dialect::MySql, Dialect::Postgres),
                         &dialect_test_name);

// Leaves db_type at its default, which the tests using this rely on being SQLite.
StatsConfig sqlite_config(const std::string& path) {
  StatsConfig config;
  config.sqlite_db_path = path;
  return config;
}

TEST(SqliteEngine, AMissingFileIsCreatedEmpty) {
  ScratchFolder scratch;
  const std::string path = scratch.file("new.db");
  CapturedLog log;
  Result<DbEngine> engine = DbEngine::open(sqlite_config(path));
  ASSERT_TRUE(engine) << engine.error().message();
  EXPECT_TRUE(std::filesystem::exists(path));
  // Opening succeeds on the new file; it is the first read that fails, for want of the table.
  Result<std::vector<TextRow>> rows = engine->fetch_all({"SELECT id FROM kap_stats2_history", {}});
  ASSERT_FALSE(rows);
  EXPECT_EQ("Database error: no such table: kap_stats2_history", rows.error().message());
  std::vector<std::string> pragma_records;
  for (const auto& record : log.records) {
    if (record.second.starts_with("SQLite PRAGMA")) pragma_records.push_back(record.second);
  }
  EXPECT_EQ(
      (std::vector<std::string>{
          "SQLite PRAGMA synchronous set successfully", "SQLite PRAGMA cache_size set successfully",
          "SQLite PRAGMA temp_store set successfully", "SQLite PRAGMA optimize set successfully",
          "SQLite PRAGMA busy_timeout set successfully"}),
      pragma_records);
}

// The reader leaves the database as the collector made it: a WAL database stays one after a
// connection that was the only one open.
TEST(SqliteEngine, TheJournalModeIsLeftAsItIs) {
  ScratchFolder scratch;
  const std::string path = scratch.file("wal.db");
  {
    // The block closes this connection before the reader opens, so the reader is the sole
    // connection and its closing is the last one, the moment at which SQLite folds the WAL back
    // into the database.
    Result<DbEngine> collector = DbEngine::open(sqlite_config(path));
    ASSERT_TRUE(collector);
    ASSERT_TRUE(collector->fetch_all({"PRAGMA journal_mode = WAL", {}}));
    ASSERT_TRUE(collector->fetch_all({"CREATE TABLE t (v INTEGER)", {}}));
  }
  {
    Result<DbEngine> reader = DbEngine::open(sqlite_config(path));
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->fetch_all({"SELECT v FROM t", {}}));
  }
  // Asks SQLite directly and read-only, so that nothing the engine does on opening can influence
  // the answer.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement));
  // The text belongs to the statement and is gone once it is finalized, so it is compared first.
  EXPECT_STREQ("wal", reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST(SqliteEngine, AnUnopenableFileIsADatabaseError) {
  ScratchFolder scratch;
  // SQLite creates a missing file but not the folders above it.
  Result<DbEngine> engine = DbEngine::open(sqlite_config(scratch.file("no/such/folder/x.db")));
  ASSERT_FALSE(engine);
  EXPECT_EQ("Database error: unable to open database file", engine.error().message());
}

// Leaves a table t with the single row 7 and no open connection, since the engine closes on
// return. The tests can then change the file's mode or lock it without interference.
void fill(const std::string& path) {
  Result<DbEngine> engine = DbEngine::open(sqlite_config(path));
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->fetch_all({"CREATE TABLE t (v INTEGER)", {}}));
  ASSERT_TRUE(engine->fetch_all({"INSERT INTO t VALUES (7)", {}}));
}

TEST(SqliteEngine, OnlyARegularFileIsOpened) {
  ScratchFolder scratch;
  // Nothing ever writes to this FIFO, so a reader that did open it could wait without end.
  const std::string fifo = scratch.file("fifo.db");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
  const std::string device = scratch.file("zero.db");
  // Reached through a link, so the check has to judge the link's target. The device never reaches
  // an end of file.
  std::filesystem::create_symlink("/dev/zero", device);
  for (const std::string& path : {fifo, device, scratch.path().string()}) {
    SCOPED_TRACE(path);
    StatsConfig config;
    config.sqlite_db_path = path;
    Result<DbEngine> engine = DbEngine::open(config);
    ASSERT_FALSE(engine);
    EXPECT_EQ(ErrorKind::Database, engine.error().kind());
  }
}

TEST(SqliteEngine, AFileTheCallerMayOnlyReadStillAnswers) {
  ScratchFolder scratch;
  const std::string path = scratch.file("readonly.db");
  fill(path);
  ::chmod(path.c_str(), 0444);
  ::chmod(scratch.path().c_str(), 0555);
  // Root may write anything: the reading runs in a child that becomes an ordinary user.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path: a normal return would run the destructor of
  // `scratch` and delete the folder the parent still uses. The exit code tells the parent which
  // step failed: 10 the change of user, 11 the opening, 12 the read, 13 a write that was accepted.
  if (child == 0) {
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    Result<DbEngine> engine = DbEngine::open(sqlite_config(path));
    if (!engine) ::_exit(11);
    Result<std::vector<TextRow>> rows = engine->fetch_all({"SELECT v FROM t", {}});
    if (!rows || rows->size() != 1 || rows->front().columns[0].second != "7") ::_exit(12);
    // A write is refused: the file really is read-only for this caller.
    ::_exit(engine->fetch_all({"INSERT INTO t VALUES (8)", {}}) ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ::chmod(scratch.path().c_str(), 0755);
  // An exit code exists only if the child ended normally, not by a signal. The folder is made
  // writable again before these checks, because a failed one returns at once and the folder's
  // files could not be deleted otherwise.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(SqliteEngine, ALockedDatabaseIsWaitedFor) {
  ScratchFolder scratch;
  const std::string path = scratch.file("locked.db");
  fill(path);
  // Opened before the lock is taken, so it is the read that meets the lock and not the opening.
  Result<DbEngine> engine = DbEngine::open(sqlite_config(path));
  ASSERT_TRUE(engine);
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &other));
  // In the default rollback journal mode an exclusive transaction shuts out readers too; in WAL
  // mode the read would pass without waiting.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  // The lock is released only once the read is on its way, however late the thread starts: the
  // read meets the lock and waits for it.
  std::atomic<bool> reading = false;
  // A plain int suffices: the thread writes it and the test reads it after join().
  int released = SQLITE_ERROR;
  std::thread release([other, &reading, &released] {
    while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  reading = true;
  Result<std::vector<TextRow>> rows = engine->fetch_all({"SELECT v FROM t", {}});
  // No ASSERT may stand between starting the thread and this line: it would return with the thread
  // still joinable, which ends the process. `other` is closed afterwards because the thread
  // commits on it.
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(SQLITE_OK, released);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(1u, rows->size());
}

TEST(ServerEngine, RejectedLoginsAndUnreachableServersAreMaskedDatabaseErrors) {
  for (Dialect dialect : {Dialect::MySql, Dialect::Postgres}) {
    SCOPED_TRACE(static_cast<int>(dialect));
    std::optional<StatsConfig> config = server_config(dialect, "Wr0ng%20pass");
    if (!config) {
      if (std::getenv("CI") != nullptr) FAIL() << "test database server not started";
      GTEST_SKIP() << "no test database server; run scripts/test.sh";
    }
    Result<DbEngine> engine = DbEngine::open(*config);
    ASSERT_FALSE(engine);
    EXPECT_EQ(ErrorKind::Database, engine.error().kind());
    // "Wr0ng" stands before the encoded space, so the search finds the password in its encoded and
    // its decoded form.
    EXPECT_EQ(std::string::npos, engine.error().message().find("Wr0ng"));
    config->connect_string = "stats:Wr0ng@127.0.0.1:9/kapstats";  // nothing listens on port 9
    engine = DbEngine::open(*config);
    ASSERT_FALSE(engine);
    EXPECT_EQ(ErrorKind::Database, engine.error().kind());
    EXPECT_EQ(std::string::npos, engine.error().message().find("Wr0ng"));
    // A user name with "@" and ":" in the password: the server is asked as the user (and refuses),
    // and no form of the password shows.
    const char* port = std::getenv(dialect == Dialect::MySql ? "KAPSTATS_TEST_MYSQL_PORT"
                                                             : "KAPSTATS_TEST_PG_PORT");
    ASSERT_NE(nullptr, port);
    // The user is "a@b" and the password "Xk7Q@s:cr%t": the first ":" ends the user and the last
    // "@" begins the host.
    config->connect_string = std::string("a@b:Xk7Q@s:cr%t@127.0.0.1:") + port + "/kapstats";
    engine = DbEngine::open(*config);
    ASSERT_FALSE(engine);
    // The password's beginning, its percent-encoded form and its tail, so that a message masking
    // just a part of it is noticed.
    for (const char* shown : {"Xk7Q", "Xk7Q%40s%3Acr%25t", "cr%t"}) {
      EXPECT_EQ(std::string::npos, engine.error().message().find(shown))
          << engine.error().message();
    }
    if (dialect == Dialect::Postgres) {
      // PostgreSQL's refusal quotes the user it was asked for, which proves the split; that is why
      // this is checked for PostgreSQL alone.
      EXPECT_NE(std::string::npos, engine.error().message().find("\"a@b\""))
          << engine.error().message();
    }
  }
}

TEST(ServerEngine, PostgresRefusesArgumentsThatCannotTravel) {
  std::optional<StatsConfig> config = server_config(Dialect::Postgres, "stats-pw");
  if (!config) {
    if (std::getenv("CI") != nullptr) FAIL() << "test database server not started";
    GTEST_SKIP() << "no test database server; run scripts/test.sh";
  }
  Result<DbEngine> engine = DbEngine::open(*config);
  ASSERT_TRUE(engine) << engine.error().message();
  // The length is given because a string built from the bare literal would end at the NUL. The
  // message counts arguments from 1, as the placeholders do.
  Result<std::vector<TextRow>> rows =
      engine->fetch_all({"SELECT $1::text, $2::text", {"ok", std::string("a\0b", 3)}});
  ASSERT_FALSE(rows);
  EXPECT_EQ("Database error: Encoding argument $2 failed: text contains a NUL byte",
            rows.error().message());
  // The same engine goes on working after the refusal. A REAL has about seven digits: its shortest
  // text is 1.2345679e+08, which the engine writes out as 123456790.
  rows = engine->fetch_all({"SELECT CAST(123456789 AS REAL) AS r", {}});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ("123456790", rows->front().columns[0].second);
}

// A run's statements each run once: the session compiles none of them, whatever its cost, even
// where the database's own settings ask for it.
TEST(ServerEngine, PostgresSessionsCompileNoStatement) {
  std::optional<StatsConfig> config = server_config(Dialect::Postgres, "stats-pw");
  if (!config) {
    if (std::getenv("CI") != nullptr) FAIL() << "test database server not started";
    GTEST_SKIP() << "no test database server; run scripts/test.sh";
  }
  Result<DbEngine> admin = DbEngine::open(*config);
  ASSERT_TRUE(admin) << admin.error().message();
  // A database of its own, so that the changed setting reaches no other test on the server.
  const std::string database = "kapstats_jit_" + std::to_string(::getpid());
  ASSERT_TRUE(admin->fetch_all({"CREATE DATABASE " + database, {}}));
  // A database's settings apply to sessions started afterwards, so the engine under test is opened
  // after this.
  ASSERT_TRUE(admin->fetch_all({"ALTER DATABASE " + database + " SET jit = on", {}}));
  StatsConfig own = *config;
  // Replaces what follows the last "/": ".../kapstats" becomes ".../kapstats_jit_4321" for process
  // 4321.
  own.connect_string.replace(own.connect_string.rfind('/') + 1, std::string::npos, database);
  // Holds the setting, or an error's text, until the final comparison. No ASSERT stands between
  // here and the DROP, so a failure still removes the database.
  std::string jit = "(no answer)";
  {
    // PostgreSQL refuses to drop a database that has sessions, so the block ends this one before
    // the DROP.
    Result<DbEngine> engine = DbEngine::open(own);
    Result<std::vector<TextRow>> rows =
        engine ? engine->fetch_all({"SHOW jit", {}}) : tl::make_unexpected(engine.error());
    if (!rows) jit = rows.error().message();
    if (rows && rows->size() == 1) jit = rows->front().columns[0].second;
  }
  EXPECT_TRUE(admin->fetch_all({"DROP DATABASE " + database, {}}));
  EXPECT_EQ("off", jit);
}

TEST(MysqlAddress, ThePortAndHostAsTheClientTakesThem) {
  kapstats_core::DatabaseAddress database;
  database.dialect = Dialect::MySql;
  database.user = "stats";
  // Holds the characters that separate the parts of a connect string. The address is already
  // split, so they must pass through unchanged, "%" included.
  database.password = "p@ss:w/rd% x";
  database.host = "127.0.0.1";
  database.port = "3307";
  database.database = "kapstats2";
  tl::expected<MysqlAddress, std::string> address = mysql_address(database);
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ("stats", address->user);
  EXPECT_EQ("p@ss:w/rd% x", address->password);
  EXPECT_EQ("127.0.0.1", address->host);
  EXPECT_EQ(3307u, address->port);
  EXPECT_EQ("kapstats2", address->database);
  // The brackets set an IPv6 address apart from the port in a connect string; the client takes the
  // bare address.
  database.host = "[::1]";
  EXPECT_EQ("::1", mysql_address(database).value().host);
  struct Case {
    const char* host;
    const char* port;
    const char* failure;
  };
  // 70000 is above 65535, the highest port. "-1" must be refused rather than wrap to a large
  // unsigned number, and "[]" is empty once its brackets are gone.
  const Case cases[] = {{"h", "x", "invalid port number: x"},
                        {"h", "70000", "invalid port number: 70000"},
                        {"h", "", "invalid port number: "},
                        {"h", "-1", "invalid port number: -1"},
                        {"", "1", "empty host"},
                        {"[]", "1", "empty host"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.port);
    database.host = c.host;
    database.port = c.port;
    EXPECT_EQ(c.failure, mysql_address(database).error());
  }
}

}  // namespace
}  // namespace kapstats_db

#include "kapstats_db/history_query.h"
#include "sample_data.h"

namespace kapstats_db {
namespace {

TEST_P(EveryBackend, AveragesAreRoundedOnlyOnce) {
  // 2222 server-wide samples and one I/O reading of 1: the average, 0.00045004…, reads 0.0. A
  // division rounded to four decimals first (0.0005) would read 0.001.
  kapstats_sample_data::SampleData data;
  // These records keep the default id, the server-wide one, and so supply the divisor: one sample
  // a minute from 100000 to 233260.
  for (std::int64_t t = 0; t < 2222; ++t) {
    kapstats_sample_data::HistoryRecord server;
    server.created = 100000 + t * 60;
    data.raw.push_back(server);
  }
  kapstats_sample_data::HistoryRecord account;
  account.created = 100000;
  account.id = 1001;
  account.io = 1;
  // A second case near a rounding edge: 2223 / 2222 rounded first to 1.0005 would then read 1.001.
  account.mep = 2223;
  data.raw.push_back(account);
  ASSERT_TRUE(kapstats_sample_data::load_sample_data(*engine_, data));
  HistoryQuery query;
  query.from = 100000;
  // 233320, one minute past the last sample, so the window takes in all 2222.
  query.to = 100000 + 2222 * 60;
  Result<HistoryRows> read = query_history(*engine_, query);
  ASSERT_TRUE(read) << read.error().message();
  // The server-wide records are counted but give no row; the account's single record gives the one
  // expected.
  ASSERT_EQ(1u, read->rows.size());
  EXPECT_EQ(0.0, read->rows[0][Resource::Io].average);
  EXPECT_EQ(1.0, read->rows[0][Resource::Ep].average);  // 2223 / 2222 = 1.00045…
}

}  // namespace
}  // namespace kapstats_db
