// The three backends of the database engine. Each holds one open connection and runs statements
// with text arguments, returning rows converted to text or the client's error text.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "client_libraries.h"
#include "kapstats_core/config.h"
#include "kapstats_core/database_location.h"
#include "kapstats_db/engine.h"
#include "kapstats_db/sql_statement.h"

namespace kapstats_db {

// Nothing, or the client's error text.
using Done = tl::expected<void, std::string>;

// Receives each result row as it is read.
using RowSink = std::function<void(const TextRow&)>;

// Receives the values of each result row as integers; answers whether to go on.
using IntegerRowSink = std::function<bool(std::span<const std::int64_t>)>;

// The text of a statement that ran past its limit.
std::string time_limit_text(std::uint64_t statement_secs);
// Whether `error` is such a text.
bool is_time_limit_text(const std::string& error);

// A limit in seconds as the clients take it: at most a year, which no real limit comes near, so
// that no deadline arithmetic overflows.
std::uint64_t bounded_secs(std::uint64_t secs);

// Now plus `secs` (bounded).
std::chrono::steady_clock::time_point deadline_after(std::uint64_t secs);

class SqliteConnection {
 public:
  static tl::expected<SqliteConnection, std::string> connect(const std::string& path,
                                                             const EngineLimits& limits);
  // A second connection to the file of `main`, read-only, for a read beside it: the page cache
  // of `cache_kib`, in-memory temporaries, no busy timeout (a lock it cannot take fails at once)
  // and none of the other PRAGMAs.
  static tl::expected<SqliteConnection, std::string> connect_reader(const SqliteConnection& main,
                                                                    std::int64_t cache_kib);
  // Whether a transaction is open (BEGIN and no COMMIT yet).
  bool in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }
  // The file change counter of the database header (4 bytes, big-endian, at offset 24), which
  // every commit in a rollback-journal mode changes, read through the connection's own file
  // handle: opening and closing another descriptor of the file would drop every POSIX lock this
  // process holds on it. Nothing when it cannot be read.
  std::optional<std::uint32_t> change_counter() const;
  Done each_row(const SqlStatement& statement, const RowSink& sink);
  // Hands each row to `sink` while every value is an integer and `sink` answers true; answers
  // whether all rows were handed over.
  tl::expected<bool, std::string> each_integer_row(const SqlStatement& statement,
                                                   const IntegerRowSink& sink);

  // When the running statement must stop, read by the progress handler.
  struct Deadline {
    std::chrono::steady_clock::time_point at;
    bool passed = false;
  };

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  SqliteConnection(sqlite3* db, std::string path, std::uint64_t statement_secs)
      : db_(db),
        path_(std::move(path)),
        statement_secs_(statement_secs),
        deadline_(std::make_unique<Deadline>()) {}
  std::unique_ptr<sqlite3, Close> db_;
  std::string path_;
  std::uint64_t statement_secs_;
  std::unique_ptr<Deadline> deadline_;  // its address is the progress handler's argument
};

class PostgresConnection {
 public:
  // Hands libpq the address's parts as separate keywords, never a URL, so that none of its
  // errors can quote the password.
  static tl::expected<PostgresConnection, std::string> connect(
      const kapstats_core::DatabaseAddress& address, const EngineLimits& limits);
  Done each_row(const SqlStatement& statement, const RowSink& sink);

 private:
  struct Close {
    const Libpq* pq = nullptr;
    void operator()(PGconn* connection) const { pq->PQfinish(connection); }
  };
  PostgresConnection(const Libpq& pq, PGconn* connection, std::uint64_t statement_secs)
      : pq_(&pq), connection_(connection, Close{&pq}), statement_secs_(statement_secs) {}
  // Sends the statement and collects its results without blocking past the deadline.
  Done send_and_collect(const SqlStatement& statement, const RowSink& sink);
  const Libpq* pq_;
  std::unique_ptr<PGconn, Close> connection_;
  std::uint64_t statement_secs_;
};

// The server of a MySQL connection as the client takes it.
struct MysqlAddress {
  std::string user;
  std::string password;
  std::string host;
  unsigned port = 3306;
  std::string database;
};

// The client's form of `address`: the port as a number up to 65535, a host in brackets ("[::1]")
// without them. Fails with a description of what is wrong.
tl::expected<MysqlAddress, std::string> mysql_address(
    const kapstats_core::DatabaseAddress& address);

class MysqlConnection {
 public:
  // Connects over TCP; a refused connection or a rejected login (1045, 1130) is tried once more
  // through the address's trusted local socket, when there is one.
  static tl::expected<MysqlConnection, std::string> connect(
      const kapstats_core::DatabaseAddress& address, const EngineLimits& limits);
  Done each_row(const SqlStatement& statement, const RowSink& sink);
  // A statement without arguments or rows (transaction control), in the text protocol: the
  // server does not prepare these.
  Done command(const std::string& text);

 private:
  // A failed attempt: the client's error number and text.
  struct Refusal {
    unsigned code = 0;
    std::string text;
  };
  struct Close {
    const Libmariadb* db = nullptr;
    void operator()(MYSQL* connection) const { db->mysql_close(connection); }
  };
  MysqlConnection(const Libmariadb& db, MYSQL* connection, std::uint64_t statement_secs)
      : db_(&db), connection_(connection, Close{&db}), statement_secs_(statement_secs) {}
  // One connection attempt over TCP, or through `socket_path` when it is not null, with the
  // session's settings, all done by `deadline`.
  static tl::expected<MysqlConnection, Refusal> attempt(
      const Libmariadb& db, const MysqlAddress& address, const std::string* socket_path,
      const EngineLimits& limits, std::chrono::steady_clock::time_point deadline);
  // The statement's run, before a failure is named.
  Done execute(const SqlStatement& statement, const RowSink& sink);
  const Libmariadb* db_;
  std::unique_ptr<MYSQL, Close> connection_;
  std::uint64_t statement_secs_;
};

struct DbEngine::Connection {
  std::variant<SqliteConnection, PostgresConnection, MysqlConnection> backend;
};

}  // namespace kapstats_db
