// The three backends of the database engine. Each holds one open connection and runs statements
// with text arguments, returning rows converted to text or the client's error text.
#pragma once

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_core/config.h"
#include "kapstats_core/database_location.h"
#include "kapstats_db/engine.h"

namespace kapstats_db {

// Rows, or the client's error text.
using Rows = tl::expected<std::vector<TextRow>, std::string>;

class SqliteConnection {
 public:
  static tl::expected<SqliteConnection, std::string> connect(const std::string& path);
  Rows fetch_all(const SqlStatement& statement);

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
};

class PostgresConnection {
 public:
  static tl::expected<PostgresConnection, std::string> connect(const std::string& url);
  Rows fetch_all(const SqlStatement& statement);

 private:
  struct Close {
    void operator()(PGconn* connection) const { PQfinish(connection); }
  };
  explicit PostgresConnection(PGconn* connection) : connection_(connection) {}
  std::unique_ptr<PGconn, Close> connection_;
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
      const kapstats_core::DatabaseAddress& address);
  Rows fetch_all(const SqlStatement& statement);

 private:
  // A failed attempt: the client's error number and text.
  struct Refusal {
    unsigned code = 0;
    std::string text;
  };
  struct Close {
    void operator()(MYSQL* connection) const { mysql_close(connection); }
  };
  explicit MysqlConnection(MYSQL* connection) : connection_(connection) {}
  // One connection attempt over TCP, or through `socket_path` when it is not null.
  static tl::expected<MysqlConnection, Refusal> attempt(const MysqlAddress& address,
                                                        const std::string* socket_path);
  std::unique_ptr<MYSQL, Close> connection_;
};

}  // namespace kapstats_db
