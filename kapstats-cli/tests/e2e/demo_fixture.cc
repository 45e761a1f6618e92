#include "demo_fixture.h"

#include "kapstats_core/config.h"
#include "kapstats_db/engine.h"
#include "sample_data.h"

namespace kapstats_cli::testing_support {

bool install_demo(Sandbox& sandbox, std::int64_t end, std::string& failure) {
  kapstats_core::StatsConfig config;
  config.sqlite_db_path = sandbox.scratch() + "/kapstats2.db";
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
  if (!engine) {
    failure = engine.error().message();
    return false;
  }
  kapstats_sample_data::SampleOptions options;
  options.accounts = DEMO_ACCOUNTS;
  options.end = end;
  options.start = end - 48 * 3600;
  kapstats_core::Result<void> loaded =
      kapstats_sample_data::load_sample_data(*engine, kapstats_sample_data::generate_sample_data(options));
  if (!loaded) {
    failure = loaded.error().message();
    return false;
  }
  sandbox.bind(config.sqlite_db_path, "/var/kap/kapstats2.db");
  return true;
}

}  // namespace kapstats_cli::testing_support
