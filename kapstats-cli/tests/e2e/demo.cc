// The demo: generates a statistics database of a few hundred accounts over two days and shows
// what orvane-statistics prints for it, run as installed (/usr/bin/orvane-statistics, reading
// /etc/sysconfig/kapstats2) inside the end-to-end sandbox, so nothing on the machine changes.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "demo_fixture.h"
#include "sandbox.h"

using kapstats_cli::testing_support::ProcessOutput;
using kapstats_cli::testing_support::Sandbox;

namespace {

ProcessOutput show(Sandbox& sandbox, const std::vector<std::string>& args,
                   const std::string& redirect = "") {
  std::string command = "orvane-statistics";
  for (const std::string& arg : args) command += " " + arg;
  std::printf("\n$ %s%s\n", command.c_str(), redirect.empty() ? "" : (" > " + redirect).c_str());
  const ProcessOutput output = sandbox.run(args);
  if (redirect.empty()) std::fputs(output.out.c_str(), stdout);
  std::fflush(stdout);
  std::fputs(output.err.c_str(), stderr);
  std::fflush(stderr);
  return output;
}

// Writes the chart of `args` to `folder`/`name`.
bool write_chart(Sandbox& sandbox, const std::vector<std::string>& args, const std::string& folder,
                 const std::string& name) {
  const std::string path = folder + "/" + name;
  const ProcessOutput output = show(sandbox, args, path);
  std::ofstream file(path, std::ios::binary);
  file << output.out;
  file.close();
  if (output.exit_status != 0 || !file) {
    std::fprintf(stderr, "demo: could not write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Writes the example charts to the folder named by the first argument (the current one without).
int main(int argc, char** argv) {
  const std::string chart_folder = argc > 1 ? argv[1] : ".";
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
  const std::string busy = std::to_string(kapstats_cli::testing_support::DEMO_BUSY_UID);
  show(sandbox,
       {"--json", "--id", busy, "--period", "1h", "--time-unit", "15m", "--show", "cpu,io"});

  std::printf("\nThe same data for people: a table, CSV and charts.\n");
  show(sandbox, {"--format", "table", "--period", "1d", "--order-by", "cpu", "--limit", "8"});
  show(sandbox, {"--format", "csv", "--id", busy, "--period", "1h", "--time-unit", "15m", "--show",
                 "cpu,io"});
  show(sandbox, {"--format", "table", "--id", busy, "--period", "6h", "--time-unit", "30m"});
  bool written = write_chart(sandbox,
                             {"--format", "svg", "--id", busy, "--period", "1d", "--time-unit",
                              "30m", "--show", "cpu,pmem,io"},
                             chart_folder, "detail-example.svg");
  written = write_chart(sandbox,
                        {"--format", "svg", "--period", "1d", "--order-by", "cpu", "--limit", "15"},
                        chart_folder, "summary-example.svg") &&
            written;
  std::printf("\nMisconfigured runs, explained by -v:\n");
  sandbox.place_file("/etc/sysconfig/kapstats2", "interval=5s\n");
  show(sandbox, {"--format", "table", "-v", "--period", "1h"});
  sandbox.place_file("/etc/sysconfig/kapstats2", "server_id = web9\n");
  show(sandbox, {"--format", "table", "-v", "--period", "1h"});
  sandbox.place_file("/etc/sysconfig/kapstats2",
                     "db_type = postgres\nconnect_string = stats:s3cret@127.0.0.1:1/kapstats\n");
  show(sandbox, {"--format", "table", "-v", "--period", "1h"});
  return written ? 0 : 1;
}
