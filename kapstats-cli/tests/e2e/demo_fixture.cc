/*
 * Loads generated sample accounts into a SQLite statistics database and installs it only if
 * loading succeeded; otherwise the caller gets the reason in `failure`.
 */
#include "demo_fixture.h"

#include "statistics_database.h"

namespace kapstats_cli::testing_support {

bool install_demo(Sandbox& sandbox, std::int64_t end, std::string& failure) {
  StatisticsDatabase database(sandbox, kapstats_core::Dialect::Sqlite);
  kapstats_sample_data::SampleOptions options;
  options.accounts = DEMO_ACCOUNTS;
  options.end = end;
  // The window is 48 hours in seconds: an `end` of 200000 starts at 27200.
  options.start = end - 48 * 3600;
  if (std::optional<std::string> error =
          database.load(kapstats_sample_data::generate_sample_data(options))) {
    failure = *error;
    return false;
  }
  database.install();
  return true;
}

}  // namespace kapstats_cli::testing_support
