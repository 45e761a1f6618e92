// Host: the outside world of one run, handed to it as one value. `main` builds it from the
// machine; a test builds one with a fixed clock, a chosen caller, its own paths, helper and
// connect time limits, and accounts kept in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kapstats_core/accounts.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_core/report_output.h"
#include "kapstats_db/engine.h"
#include "kapstats_plugins/helper_runner.h"

namespace kapstats_cli {

struct Host {
  std::function<std::int64_t()> clock;  // now, in whole Unix seconds
  std::uint32_t real_uid = 0;
  std::optional<std::string> uid_map;  // the caller's user-namespace map; nothing if unreadable
  std::string config_path;
  kapstats_plugins::Helper panelink;  // the control-panel helper
  kapstats_plugins::Helper rgd;       // the reguard helper
  kapstats_core::ReguardFiles reguard;
  // How long opening the database may take; the statements' limit is the configuration's.
  std::uint64_t db_connect_secs = kapstats_db::EngineLimits{}.connect_secs;
  std::shared_ptr<const kapstats_core::Accounts> accounts;
  // How many connections a long SQLite read may use (1 on a host that does not say).
  kapstats_db::ParallelReads parallel_reads;
  // For tests: called with the report's database once it is open, to watch its statements or to
  // commit between them; nothing on the machine.
  std::function<void(kapstats_db::DbEngine&)> engine_opened = nullptr;

  kapstats_core::Caller caller() const { return kapstats_core::Caller{real_uid, uid_map}; }
};

// The files a report must never replace: the statistics configuration at `config_path` and its
// read-only copy and, when that configuration names a SQLite database, the database and its
// journal files. Reads the configuration (a failure leaves the database out).
std::vector<kapstats_core::ProtectedFile> statistics_files(const std::string& config_path);

// The environment variable that sets how many connections a long SQLite read may use.
inline constexpr const char* READERS_VARIABLE = "ORVANE_STATISTICS_READERS";

// The connections a long SQLite read may use: `setting` (the variable's value) where it is a
// whole number from 1 (1: one connection), else 4; never more than 4, nor than half of `cpus` (the
// CPUs the process may run on), nor fewer than 1.
kapstats_db::ParallelReads parallel_reads_of(const char* setting, unsigned cpus);

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned usable_cpus();

// This machine: the system clock, the process's real user id and uid_map (read once here), the
// installed paths and time limits, and the system's password database.
Host system_host();

}  // namespace kapstats_cli
