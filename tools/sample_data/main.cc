// kapstats-sample-data: fills a statistics database with generated history, for demos and
// benchmarks. The database is the one a configuration file names (as the program reads it).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>

#include "kapstats_core/config.h"
#include "sample_data.h"

int main(int argc, char** argv) {
  CLI::App app{"Fills a statistics database with generated history", "kapstats-sample-data"};
  std::string config_path = kapstats_core::CONFIG_PATH;
  kapstats_sample_data::SampleOptions options;
  int hours = 48;
  std::int64_t end = static_cast<std::int64_t>(std::time(nullptr)) / 60 * 60;
  app.add_option("--config", config_path, "configuration file naming the database")
      ->capture_default_str();
  app.add_option("--accounts", options.accounts, "number of accounts")->capture_default_str();
  app.add_option("--resellers", options.resellers, "number of resellers")->capture_default_str();
  app.add_option("--hours", hours, "hours of history")->capture_default_str();
  app.add_option("--end", end, "end of the history, Unix seconds (default: now)");
  app.add_option("--seed", options.seed, "random seed")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  kapstats_core::Result<kapstats_core::StatsConfig> config =
      kapstats_core::load_config_from(config_path);
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message().c_str());
    return 1;
  }
  options.end = end;
  options.start = end - static_cast<std::int64_t>(hours) * 3600;
  options.server_id = config->server_id;
  options.reseller_id_offset = config->use_big_uids ? 2147483647 : 1000000000;
  const kapstats_sample_data::SampleData data = kapstats_sample_data::generate_sample_data(options);
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(*config);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().message().c_str());
    return 1;
  }
  kapstats_core::Result<void> loaded = kapstats_sample_data::load_sample_data(*engine, data);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
    return 1;
  }
  std::printf("%zu raw, %zu hourly and %zu reguard rows for %d accounts\n", data.raw.size(),
              data.hourly.size(), data.rgd.size(), options.accounts);
  return 0;
}
