#include "kapstats_db/engine.h"

#include <variant>

#include "connections.h"
#include "kapstats_core/database_location.h"
#include "kapstats_core/log.h"
#include "kapstats_core/text.h"

namespace kapstats_db {

struct DbEngine::Connection {
  std::variant<SqliteConnection, PostgresConnection, MysqlConnection> backend;
};

namespace {

constexpr const char* LOG_TARGET = "kapstats_db::engine";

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
    const kapstats_core::StatsConfig& config) {
  switch (config.db_type) {
    case Dialect::Sqlite:
      return wrap(SqliteConnection::connect(config.sqlite_db_path));
    case Dialect::Postgres:
      return wrap(PostgresConnection::connect(kapstats_core::database_url(config)));
    case Dialect::MySql:
      return wrap(MysqlConnection::connect(kapstats_core::database_address(config)));
  }
  return tl::make_unexpected(kapstats_core::Error::database("unknown database type"));
}

}  // namespace

const std::string* TextRow::find(std::string_view name) const {
  for (const auto& [column, value] : columns) {
    if (kapstats_core::ascii_iequals(column, name)) return &value;
  }
  return nullptr;
}

DbEngine::DbEngine(Dialect dialect, std::unique_ptr<Connection> connection)
    : dialect_(dialect), connection_(std::move(connection)) {}
DbEngine::DbEngine(DbEngine&&) noexcept = default;
DbEngine& DbEngine::operator=(DbEngine&&) noexcept = default;
DbEngine::~DbEngine() = default;

kapstats_core::Result<DbEngine> DbEngine::open(const kapstats_core::StatsConfig& config) {
  kapstats_core::Result<std::unique_ptr<Connection>> connection = connect(config);
  if (!connection) return tl::make_unexpected(connection.error());
  return DbEngine(config.db_type, std::move(*connection));
}

kapstats_core::Result<std::vector<TextRow>> DbEngine::fetch_all(const SqlStatement& statement) {
  Rows rows = std::visit([&statement](auto& backend) { return backend.fetch_all(statement); },
                         connection_->backend);
  if (!rows) {
    kapstats_core::log(kapstats_core::LogLevel::Debug, LOG_TARGET,
                       "SQL query failed: " + rows.error() + ": " + statement.text);
    return tl::make_unexpected(kapstats_core::Error::database(rows.error()));
  }
  return std::move(*rows);
}

}  // namespace kapstats_db
