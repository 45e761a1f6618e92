// The demo: generates a statistics database of a few hundred accounts over two days and shows
// what orvane-statistics prints for it, run as installed (/usr/bin/orvane-statistics, reading
// /etc/sysconfig/kapstats2) inside the end-to-end sandbox, so nothing on the machine changes.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "demo_fixture.h"
#include "sandbox.h"

using kapstats_cli::testing_support::ProcessOutput;
using kapstats_cli::testing_support::Sandbox;

namespace {

void show(Sandbox& sandbox, const std::vector<std::string>& args) {
  std::string command = "orvane-statistics";
  for (const std::string& arg : args) command += " " + arg;
  std::printf("\n$ %s\n", command.c_str());
  const ProcessOutput output = sandbox.run(args);
  std::fputs(output.out.c_str(), stdout);
  std::fputs(output.err.c_str(), stderr);
}

}  // namespace

int main() {
  if (std::optional<std::string> reason = Sandbox::unavailable_reason()) {
    std::fprintf(stderr, "demo: %s\n", reason->c_str());
    return 1;
  }
  Sandbox sandbox;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) / 60 * 60;
  std::string failure;
  if (!kapstats_cli::testing_support::install_demo(sandbox, now, failure)) {
    std::fprintf(stderr, "demo: %s\n", failure.c_str());
    return 1;
  }
  std::printf(
      "A statistics database of %d accounts over the last 48 hours, as a server would "
      "have it.\n",
      kapstats_cli::testing_support::DEMO_ACCOUNTS);
  show(sandbox, {"--json", "--period", "1d", "--show", "cpu,ep,pmem,io", "--order-by", "cpu",
                 "--limit", "8"});
  show(sandbox,
       {"--json", "--period", "2h", "--by-fault", "any", "--show", "cpu,nproc", "--limit", "3"});
  show(sandbox, {"--json", "--id", std::to_string(kapstats_cli::testing_support::DEMO_BUSY_UID),
                 "--period", "1h", "--time-unit", "15m", "--show", "cpu,io"});
  return 0;
}
