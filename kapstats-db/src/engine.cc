#include "kapstats_db/engine.h"

#include <algorithm>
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
    const kapstats_core::StatsConfig& config, const EngineLimits& limits) {
  switch (config.db_type) {
    case Dialect::Sqlite:
      return wrap(SqliteConnection::connect(config.sqlite_db_path, limits));
    case Dialect::Postgres:
      return wrap(PostgresConnection::connect(kapstats_core::database_url(config), limits));
    case Dialect::MySql:
      return wrap(MysqlConnection::connect(kapstats_core::database_address(config), limits));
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

std::string time_limit_text(std::uint64_t statement_secs) {
  return "statement exceeded its time limit of " + std::to_string(statement_secs) + "s";
}

std::uint64_t bounded_secs(std::uint64_t secs) {
  constexpr std::uint64_t YEAR_SECS = 365ull * 86400;
  return std::min(secs, YEAR_SECS);
}

std::chrono::steady_clock::time_point deadline_after(std::uint64_t secs) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(bounded_secs(secs));
}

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
  kapstats_core::Result<std::unique_ptr<Connection>> connection = connect(config, limits);
  if (!connection) return tl::make_unexpected(connection.error());
  return DbEngine(config.db_type, std::move(*connection));
}

kapstats_core::Result<void> DbEngine::for_each_row(const SqlStatement& statement,
                                                   const std::function<void(const TextRow&)>& row) {
  Done done =
      std::visit([&statement, &row](auto& backend) { return backend.each_row(statement, row); },
                 connection_->backend);
  if (!done) {
    kapstats_core::log(kapstats_core::LogLevel::Debug, LOG_TARGET,
                       "SQL query failed: " + done.error() + ": " + statement.text);
    return tl::make_unexpected(kapstats_core::Error::database(done.error()));
  }
  return {};
}

kapstats_core::Result<std::vector<TextRow>> DbEngine::fetch_all(const SqlStatement& statement) {
  std::vector<TextRow> rows;
  kapstats_core::Result<void> done =
      for_each_row(statement, [&rows](const TextRow& row) { rows.push_back(row); });
  if (!done) return tl::make_unexpected(done.error());
  return rows;
}

}  // namespace kapstats_db
