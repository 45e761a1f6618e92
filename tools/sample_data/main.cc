// kapstats-sample-data: fills a statistics database with generated history, for demos and
// benchmarks. The database is the one a configuration file names (as the program reads it).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>
#include <map>

#include "kapstats_core/config.h"
#include "sample_data.h"

namespace {

// The server id of the `index`th server of a fleet: the configured one first, then "<id>-2", …
std::string fleet_server_id(const std::string& configured, int index) {
  // The suffix is the position counted from 1: with "web", index 0 gives "web" and index 2 gives
  // "web-3".
  return index == 0 ? configured : configured + "-" + std::to_string(index + 1);
}

}  // namespace

// Parses the options, loads the configuration, opens the database, then generates and stores one
// server at a time, so only one server's data is in memory. The first failure is printed to
// standard error and ends the program with 1; rows of servers already stored are not removed.
int main(int argc, char** argv) {
  CLI::App app{"Fills a statistics database with generated history", "kapstats-sample-data"};
  std::string config_path = kapstats_core::CONFIG_PATH;
  kapstats_sample_data::SampleOptions options;
  int hours = 48;
  int days = 0;
  int servers = 1;
  kapstats_sample_data::IndexSet indexes = kapstats_sample_data::IndexSet::ServerCreated;
  // Integer division cuts the current time to a full minute, for example 125 to 120. A value given
  // with --end is taken as it is.
  std::int64_t end = static_cast<std::int64_t>(std::time(nullptr)) / 60 * 60;
  app.add_option("--config", config_path, "configuration file naming the database")
      ->capture_default_str();
  app.add_option("--accounts", options.accounts, "number of accounts")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  app.add_option("--resellers", options.resellers, "number of resellers")->capture_default_str();
  app.add_option("--hours", hours, "hours of history")
      ->capture_default_str()
      ->check(CLI::Range(1, 24 * 3660));
  app.add_option("--days", days, "days of history (instead of --hours)")
      ->check(CLI::Range(1, 3660));
  app.add_option("--end", end, "end of the history, Unix seconds (default: now)");
  app.add_option("--seed", options.seed, "random seed")->capture_default_str();
  // The default's name in the help is set by hand, so change it together with the initial value of
  // indexes.
  app.add_option("--index", indexes,
                 "indexes of the history tables: none, server-created (server_id, created) or "
                 "covering (every column a report reads; not on MariaDB)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, kapstats_sample_data::IndexSet>{
              {"none", kapstats_sample_data::IndexSet::None},
              {"server-created", kapstats_sample_data::IndexSet::ServerCreated},
              {"covering", kapstats_sample_data::IndexSet::Covering}},
          CLI::ignore_case))
      ->default_str("server-created");
  app.add_option("--servers", servers,
                 "servers whose histories share the database, as in a fleet: the configured "
                 "server_id, then <server_id>-2, <server_id>-3, … (each its own history)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  bool interleaved = false;
  app.add_flag("--interleaved", interleaved,
               "with --servers: the rows in time order, as a fleet's collectors writing every "
               "minute leave them (PostgreSQL, MariaDB), instead of each server's together");
  // This macro returns from main by itself on a bad option or on --help, so nothing below runs
  // then.
  CLI11_PARSE(app, argc, argv);

  kapstats_core::Result<kapstats_core::StatsConfig> config =
      kapstats_core::load_config_from(config_path);
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message().c_str());
    return 1;
  }
  // 0 means --days was not given, since its range starts at 1. Otherwise it overrides --hours: 2
  // days become 48 hours.
  if (days > 0) hours = days * 24;
  options.end = end;
  options.start = end - static_cast<std::int64_t>(hours) * 3600;
  // Reseller ids are account ids plus this offset, and generate_sample_data takes ids below it for
  // accounts, so it has to lie above the highest account id.
  options.reseller_id_offset = config->use_big_uids ? 2147483647 : 1000000000;
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(*config);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().message().c_str());
    return 1;
  }
  // Kept apart because the loop overwrites options.seed. With --seed 7 the servers use 7, 8, 9 and
  // so on; with one shared seed they would all get the same history.
  const std::uint64_t first_seed = options.seed;
  for (int server = 0; server < servers; ++server) {
    options.server_id = fleet_server_id(config->server_id, server);
    options.seed = first_seed + static_cast<std::uint64_t>(server);
    const kapstats_sample_data::SampleData data =
        kapstats_sample_data::generate_sample_data(options);
    // Only the first server may use load_sample_data: it drops and recreates the tables, which
    // would wipe the servers stored before.
    kapstats_core::Result<void> loaded =
        server == 0 ? kapstats_sample_data::load_sample_data(*engine, data, indexes)
                    : kapstats_sample_data::append_sample_data(*engine, data);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
      return 1;
    }
    std::printf("%s: %zu raw, %zu hourly and %zu reguard rows for %d accounts\n",
                options.server_id.c_str(), data.raw.size(), data.hourly.size(), data.rgd.size(),
                options.accounts);
  }
  // Runs once after the last server, because it rewrites whole tables. On SQLite it returns an
  // error.
  if (interleaved) {
    kapstats_core::Result<void> done = kapstats_sample_data::interleave_by_time(*engine);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().message().c_str());
      return 1;
    }
    std::printf("rewritten in time order\n");
  }
  return 0;
}
