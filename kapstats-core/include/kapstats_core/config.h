// StatsConfig: the statistics configuration file "/etc/sysconfig/kapstats2", shared with the
// collector. Every key is parsed and validated (a bad value anywhere fails the whole load), though
// this program only uses the database location, the server id and use_big_uids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kapstats_core/result.h"

namespace kapstats_core {

inline constexpr const char* CONFIG_PATH = "/etc/sysconfig/kapstats2";
inline constexpr std::size_t SERVER_ID_MAX_CHARS = 255;

enum class Dialect { Sqlite, MySql, Postgres };

struct StatsConfig {
  std::string connect_string = "localhost/kapstats2";
  std::string db_name = "kapstats2";
  std::string sqlite_db_path = "/var/kap/kapstats2.db";  // key db_path as well
  Dialect db_type = Dialect::Sqlite;
  std::string server_id = "localhost";
  bool use_big_uids = false;
  std::string log_level = "info";  // key logging as well
  std::string plugins = "/usr/share/kap-stats/plugins";
  std::string mode = "v1";
  std::string reguard_mode = "none";
  std::string env = "production";
  std::uint64_t db_timeout = 60;
  std::uint64_t timeout = 5;
  std::uint64_t interval = 5;
  std::uint64_t aggregation_period = 60;
  std::int64_t period_between_incidents = 300;
  std::int64_t max_snapshots_per_incident = 10;
  std::int64_t snapshots_per_minute = 2;
  std::uint32_t keep_history_days = 30;
  std::int32_t compresslevel = 1;
  bool collect_usernames = false;
  bool disable_snapshots = false;
  bool disable_mysql_snapshots = false;
  bool normalized_user_cpu = true;
  bool hide_kap_more_than_maxuid = true;
  std::optional<bool> litespeed;
};

// "sqlite", "mysql", "postgres" or "postgresql" in any letter case; otherwise a Config error
// "Unknown db_type: " + the value as given.
Result<Dialect> parse_db_type(std::string_view value);

// Applies the "key = value" lines of `text` to the default record, in order; comments (#, ;),
// section headers ([…]) and lines without "=" are skipped, unknown keys ignored. Fails with a
// Config error on the first value that does not convert, or when interval, timeout or
// aggregation_period end up 0.
Result<StatsConfig> parse_config(std::string_view text);

// Reads the configuration file and parses it. When the main file cannot be read for lack of
// permission, its ".readonly" copy is read instead; when neither exists, the defaults are used (a
// warning diagnostic says so). A file that exists but cannot be read, or is not UTF-8, gives an
// Io error.
Result<StatsConfig> load_config();

// load_config with the main file at `path` (the copy at `path` + ".readonly").
Result<StatsConfig> load_config_from(const std::string& path);

}  // namespace kapstats_core
