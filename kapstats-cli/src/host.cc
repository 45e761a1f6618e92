/*
 * Collects what a run takes from the machine into one Host value: clock, real user, helpers,
 * configuration path and the number of parallel database readers. It also lists the files that a
 * report written to a file must not replace.
 */
#include "kapstats_cli/host.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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
  const kapstats_core::Result<kapstats_core::StatsConfig> config =
      kapstats_core::load_config_from(config_path);
  // A configuration that cannot be loaded adds no database files, but its own two paths stay in
  // the list.
  if (config && config->db_type == kapstats_core::Dialect::Sqlite) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      files.push_back({config->sqlite_db_path + suffix, DATABASE});
    }
  }
  return files;
}

kapstats_db::ParallelReads parallel_reads_of(const char* setting, unsigned cpus) {
  constexpr unsigned MOST_READERS = 4;
  unsigned readers = MOST_READERS;
  // strtoul would skip blanks and accept a sign, so the first character must be 1 to 9; "0" or
  // "-2" leaves the default of four.
  if (setting != nullptr && *setting >= '1' && *setting <= '9') {
    char* end = nullptr;
    errno = 0;
    const unsigned long asked = std::strtoul(setting, &end, 10);
    if (errno == 0 && *end == '\0') {
      readers = static_cast<unsigned>(std::min<unsigned long>(asked, MOST_READERS));
    }
  }
  kapstats_db::ParallelReads reads;
  // At most half the processors, but at least one reader: a setting of 3 on 4 processors gives 2.
  reads.readers = std::max(1u, std::min(readers, cpus / 2));
  return reads;
}

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may run on, which can be fewer than the
  // machine has.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1u, static_cast<unsigned>(CPU_COUNT(&set)));
}

Host system_host() {
  Host host;
  host.clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  host.real_uid = static_cast<std::uint32_t>(::getuid());
  host.uid_map = kapstats_core::read_uid_map();
  host.config_path = kapstats_core::CONFIG_PATH;
  host.panelink = kapstats_plugins::panelink_helper();
  host.rgd = kapstats_plugins::rgd_helper();
  host.accounts = std::make_shared<kapstats_core::SystemAccounts>();
  host.parallel_reads = parallel_reads_of(std::getenv(READERS_VARIABLE), usable_cpus());
  return host;
}

}  // namespace kapstats_cli
