#include "demo_fixture.h"

#include "statistics_database.h"

namespace kapstats_cli::testing_support {
namespace {

// A control panel that knows every account as user<id> with the domain user<id>.example.
constexpr const char* DEMO_PANEL = R"sh(case "$1" in
  panel-feature) echo true ;;
  admins|reseller-users) echo '[]' ;;
  user-info-sys)
    shift
    printf '{"users":['
    separator=''
    for id in "$@"; do
      printf '%s{"uid":%s,"username":"user%s","email":"user%s@example.com","domain":"user%s.example","locale":"en","reseller":"","display_name":"User %s"}' \
        "$separator" "$id" "$id" "$id" "$id" "$id"
      separator=','
    done
    printf '],"unresolved":[]}\n' ;;
  *) exit 1 ;;
esac
)sh";

}  // namespace

bool install_demo(Sandbox& sandbox, std::int64_t end, std::string& failure, int days) {
  StatisticsDatabase database(sandbox, kapstats_core::Dialect::Sqlite);
  kapstats_sample_data::SampleOptions options;
  options.accounts = DEMO_ACCOUNTS;
  options.end = end;
  options.start = end - days * 86400;
  // As a collector keeps them: raw samples of the last two days, hourly rows before.
  options.raw_from = end - 48 * 3600;
  if (std::optional<std::string> error =
          database.load(kapstats_sample_data::generate_sample_data(options))) {
    failure = *error;
    return false;
  }
  database.install();
  sandbox.place_script(PANELINK_HELPER, DEMO_PANEL);
  // Reguard, configured, with its helper's limits.
  sandbox.place_file("/etc/container/mysql-reguard.xml", "<reguard/>\n");
  sandbox.place_script(RGD_HELPER, "echo '{}'\n");
  return true;
}

}  // namespace kapstats_cli::testing_support
