// orvane-statistics: prints one JSON document with the historical resource usage of the hosting
// accounts of this server.
#include <csignal>
#include <cstdio>

#include "kapstats_cli/cli.h"
#include "kapstats_cli/driver.h"
#include "kapstats_cli/host.h"
#include "kapstats_cli/kap_feature.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_DFL);
  const kapstats_cli::Host host = kapstats_cli::system_host();
  kapstats_cli::require_kap_feature(host.panelink);  // ends the process when the feature is missing
  const kapstats_cli::Cli cli = kapstats_cli::parse_cli(argc, argv);  // ends on --help or errors
  if (!cli.json) {
    std::puts("Only JSON mode supported for now");
    return 255;
  }
  // The document goes out as its records are made; a failure comes before any of it.
  const tl::expected<void, kapstats_cli::Failure> outcome = kapstats_cli::run(
      cli, host, [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
  const std::string end = outcome ? "\n" : kapstats_cli::failure_line(outcome.error(), host);
  std::fwrite(end.data(), 1, end.size(), stdout);
  return 0;
}
