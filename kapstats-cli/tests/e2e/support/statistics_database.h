// A statistics database of one test, on SQLite, MariaDB or PostgreSQL, filled with given rows
// and installed in a sandbox: the configuration file names it, and a SQLite file is bound at the
// default path. Server databases are created for the test (kapstats_<suffix>) and dropped after.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kapstats_core/config.h"
#include "kapstats_db/engine.h"
#include "sample_data.h"
#include "sandbox.h"

namespace kapstats_cli::testing_support {

class StatisticsDatabase {
 public:
  // Why a database of this kind cannot be had here (no test server), or nothing.
  static std::optional<std::string> unavailable_reason(kapstats_core::Dialect dialect);

  StatisticsDatabase(Sandbox& sandbox, kapstats_core::Dialect dialect);
  ~StatisticsDatabase();
  StatisticsDatabase(const StatisticsDatabase&) = delete;
  StatisticsDatabase& operator=(const StatisticsDatabase&) = delete;

  // Creates the tables and inserts the rows; the failure's message, or nothing.
  std::optional<std::string> load(const kapstats_sample_data::SampleData& data);

  // Extra configuration lines (appended to the file the sandbox gets).
  void install(const std::string& extra_config = "");

  // How the test process reaches the database.
  const kapstats_core::StatsConfig& config() const { return config_; }
  // The server database made for the test (empty for SQLite).
  const std::string& database_name() const { return server_database_; }

 private:
  Sandbox& sandbox_;
  kapstats_core::StatsConfig config_;  // as the test process reaches the database
  std::string config_text_;            // as the program reads it
  std::string server_database_;        // created on a server, dropped at the end
};

}  // namespace kapstats_cli::testing_support
