/*
 * Gathers what a run takes from its machine into one Host, and lists the files a report must not
 * be written over.
 */
#include "kapstats_cli/host.h"

#include <unistd.h>

#include <ctime>

#include "kapstats_core/config.h"
#include "kapstats_plugins/panelink.h"
#include "kapstats_plugins/rgd_helper.h"

namespace kapstats_cli {

std::vector<kapstats_core::ProtectedFile> statistics_files(const std::string& config_path) {
  constexpr const char* CONFIGURATION = "the statistics configuration";
  constexpr const char* DATABASE = "the statistics database";
  std::vector<kapstats_core::ProtectedFile> files = {{config_path, CONFIGURATION},
                                                     {config_path + ".readonly", CONFIGURATION}};
  // A configuration that does not load still leaves its own two paths in the list; only the
  // database paths depend on it.
  const kapstats_core::Result<kapstats_core::StatsConfig> config =
      kapstats_core::load_config_from(config_path);
  if (config && config->db_type == kapstats_core::Dialect::Sqlite) {
    // SQLite keeps its journal, write-ahead log and shared memory beside the database, under its
    // name plus these suffixes.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      files.push_back({config->sqlite_db_path + suffix, DATABASE});
    }
  }
  return files;
}

Host system_host() {
  Host host;
  host.clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  // The real uid, not the effective one, names the caller even under a set-uid binary.
  host.real_uid = static_cast<std::uint32_t>(::getuid());
  host.uid_map = kapstats_core::read_uid_map();
  host.config_path = kapstats_core::CONFIG_PATH;
  host.panelink = kapstats_plugins::panelink_helper();
  host.rgd = kapstats_plugins::rgd_helper();
  host.accounts = std::make_shared<kapstats_core::SystemAccounts>();
  return host;
}

}  // namespace kapstats_cli
