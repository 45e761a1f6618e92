/*
 * Gives one test its own database and makes both the test process and the sandboxed program reach
 * it. The constructor settles where the database lives, `load` fills it through `config_`, and
 * `install` then exposes it inside the sandbox. On a server the constructor also creates the
 * database and the destructor drops it; a SQLite file simply lies in the sandbox's scratch folder.
 */
#include "statistics_database.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace kapstats_cli::testing_support {
namespace {

using kapstats_core::Dialect;

const char* port_variable(Dialect dialect) {
  return dialect == Dialect::MySql ? "KAPSTATS_TEST_MYSQL_PORT" : "KAPSTATS_TEST_PG_PORT";
}

// The port variable must be set, since a null `getenv` result cannot be appended to a string;
// `unavailable_reason` tests for that first.
std::string connect_string(Dialect dialect, const std::string& database) {
  return std::string("stats:stats-pw@127.0.0.1:") + std::getenv(port_variable(dialect)) + "/" +
         database;
}

// The process id separates parallel test processes and the counter separates calls within one:
// process 4242, first call, clock count 1234567890 gives kapstats_4242_1_67890. Letters, digits
// and underscores let the name stand unquoted in SQL.
std::string unique_name() {
  static int counter = 0;
  return "kapstats_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
}

}  // namespace

std::optional<std::string> StatisticsDatabase::unavailable_reason(Dialect dialect) {
  if (dialect == Dialect::Sqlite || std::getenv(port_variable(dialect)) != nullptr) {
    return std::nullopt;
  }
  return "no test database server; run scripts/test.sh";
}

StatisticsDatabase::StatisticsDatabase(Sandbox& sandbox, Dialect dialect) : sandbox_(sandbox) {
  config_.db_type = dialect;
  if (dialect == Dialect::Sqlite) {
    config_.sqlite_db_path = sandbox.scratch() + "/kapstats2.db";
    return;
  }
  server_database_ = unique_name();
  kapstats_core::StatsConfig admin = config_;
  admin.connect_string = connect_string(dialect, "kapstats");
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(admin);
  // A failure here is not reported; it surfaces when `load` opens the database.
  if (engine) (void)engine->fetch_all({"CREATE DATABASE " + server_database_, {}});
  config_.connect_string = connect_string(dialect, server_database_);
  config_text_ = std::string("db_type = ") + (dialect == Dialect::MySql ? "mysql" : "postgres") +
                 "\nconnect_string = " + config_.connect_string + "\n";
}

StatisticsDatabase::~StatisticsDatabase() {
  if (server_database_.empty()) return;
  kapstats_core::StatsConfig admin = config_;
  // Connects to another database because PostgreSQL refuses to drop the one a session is using.
  admin.connect_string = connect_string(config_.db_type, "kapstats");
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(admin);
  if (engine) (void)engine->fetch_all({"DROP DATABASE IF EXISTS " + server_database_, {}});
}

std::optional<std::string> StatisticsDatabase::load(const kapstats_sample_data::SampleData& data) {
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config_);
  if (!engine) return engine.error().message();
  kapstats_core::Result<void> loaded = kapstats_sample_data::load_sample_data(*engine, data);
  if (!loaded) return loaded.error().message();
  return std::nullopt;
}

void StatisticsDatabase::install(const std::string& extra_config) {
  if (config_.db_type == Dialect::Sqlite) {
    sandbox_.bind(config_.sqlite_db_path, "/var/kap/kapstats2.db");
  }
  // For SQLite `config_text_` is empty, so the file holds `extra_config` alone.
  sandbox_.place_file(kapstats_core::CONFIG_PATH, config_text_ + extra_config);
}

}  // namespace kapstats_cli::testing_support
