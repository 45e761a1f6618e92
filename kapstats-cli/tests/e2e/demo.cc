// The demo: generates a statistics database of a few hundred accounts over two days and shows
// what orvane-statistics prints for it, run as installed (/usr/bin/orvane-statistics, reading
// /etc/sysconfig/kapstats2) inside the end-to-end sandbox, so nothing on the machine changes.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "demo_fixture.h"
#include "sandbox.h"

using kapstats_cli::testing_support::ProcessOutput;
using kapstats_cli::testing_support::Sandbox;

namespace {

// Prints the command as a user would type it, runs it and returns the output. With `redirect` set,
// standard output is not printed and the path is only shown: writing the file is left to the
// caller.
ProcessOutput show(Sandbox& sandbox, const std::vector<std::string>& args,
                   const std::string& redirect = "") {
  std::string command = "orvane-statistics";
  for (const std::string& arg : args) {
    // The quotes serve the printed line only, for arguments with a space such as a date and time.
    // The sandbox receives the unquoted `args`.
    command += " " + (arg.find(' ') == std::string::npos ? arg : "'" + arg + "'");
  }
  std::printf("\n$ %s%s\n", command.c_str(), redirect.empty() ? "" : (" > " + redirect).c_str());
  const ProcessOutput output = sandbox.run(args);
  if (redirect.empty()) std::fputs(output.out.c_str(), stdout);
  // Flushed before standard error is written, so that the command and its messages keep their
  // order when both streams go to the same place.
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
  // Closing flushes the buffer, so an error such as a full disk shows in the stream state tested
  // next.
  file.close();
  // The file exists by now even if the program failed, so the exit status has to be checked along
  // with the stream.
  if (output.exit_status != 0 || !file) {
    std::fprintf(stderr, "demo: could not write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Writes the example charts to the folder named by the first argument (the current one without),
// and with a second argument one account's day in OpenMetrics, JSON and CSV to that path with
// ".om", ".json" and ".csv" appended.
int main(int argc, char** argv) {
  const std::string chart_folder = argc > 1 ? argv[1] : ".";
  if (std::optional<std::string> reason = Sandbox::unavailable_reason()) {
    std::fprintf(stderr, "demo: %s\n", reason->c_str());
    return 1;
  }
  Sandbox sandbox;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) / 60 * 60;
  std::string failure;
  if (!kapstats_cli::testing_support::install_demo(sandbox, now, failure, 30)) {
    std::fprintf(stderr, "demo: %s\n", failure.c_str());
    return 1;
  }
  std::printf(
      "A statistics database of %d accounts over the last 30 days, as a server would have it: "
      "raw samples of the last 48 hours, hourly rows before, and reguard's samples.\n",
      kapstats_cli::testing_support::DEMO_ACCOUNTS);
  show(sandbox, {"--json", "--period", "1d", "--show", "cpu,ep,pmem,io", "--order-by", "cpu",
                 "--limit", "8"});
  show(sandbox,
       {"--json", "--period", "2h", "--by-fault", "any", "--show", "cpu,nproc", "--limit", "3"});
  // A month: hourly rows where the raw minutes were pruned.
  show(sandbox,
       {"--json", "--period", "30d", "--show", "cpu,pmem", "--order-by", "cpu", "--limit", "3"});
  // A week's MySQL figures: the document's row of each account, and beside it (CSV) the window's.
  show(sandbox, {"--json", "--period", "7d", "--show", "mysql", "--limit", "4"});
  show(sandbox, {"--format", "csv", "--period", "7d", "--show", "mysql", "--limit", "4"});
  const std::string busy = std::to_string(kapstats_cli::testing_support::DEMO_BUSY_UID);
  show(sandbox,
       {"--json", "--id", busy, "--period", "1h", "--time-unit", "15m", "--show", "cpu,io"});

  std::printf("\nThe same data for people: a table, CSV and charts.\n");
  show(sandbox, {"--format", "table", "--period", "1d", "--order-by", "cpu", "--limit", "8"});
  show(sandbox, {"--format", "table", "--period", "30d", "--order-by", "cpu", "--limit", "5"});
  show(sandbox, {"--format", "csv", "--id", busy, "--period", "1h", "--time-unit", "15m", "--show",
                 "cpu,io"});
  show(sandbox, {"--format", "table", "--id", busy, "--period", "6h", "--time-unit", "30m"});
  // One account's day and month without --time-unit, its reguard values folded into the rows.
  show(sandbox,
       {"--format", "table", "--id", busy, "--period", "1d", "--show", "cpu,pmem,io,mysql"});
  bool written = write_chart(
      sandbox, {"--format", "svg", "--id", busy, "--period", "1d", "--show", "cpu,pmem,io,mysql"},
      chart_folder, "detail-example.svg");
  written = write_chart(
                sandbox,
                {"--format", "svg", "--id", busy, "--period", "30d", "--show", "cpu,pmem,io,mysql"},
                chart_folder, "detail-30d-example.svg") &&
            written;
  written = write_chart(
                sandbox,
                {"--format", "svg", "--period", "1d", "--order-by", "any_faults", "--limit", "15"},
                chart_folder, "summary-example.svg") &&
            written;
  // A day at five minutes, read from the raw minutes the history still holds: with the index the
  // manual advises, which finds one account's minutes.
  sandbox.run_command({"/usr/bin/sqlite3", "/var/kap/kapstats2.db",
                       "CREATE INDEX IF NOT EXISTS kap_stats2_history_server_id_id_created ON "
                       "kap_stats2_history (server_id, id, created)"},
                      {});
  written = write_chart(sandbox,
                        {"--format", "svg", "--id", busy, "--period", "1d", "--time-unit", "5m",
                         "--show", "cpu,pmem,io"},
                        chart_folder, "detail-5m-example.svg") &&
            written;
  // The rest of the demo reads the history as a server without that index has it.
  sandbox.run_command({"/usr/bin/sqlite3", "/var/kap/kapstats2.db",
                       "DROP INDEX IF EXISTS kap_stats2_history_server_id_id_created"},
                      {});
  // This week against the week before: the changes, and one account's two weeks.
  written = write_chart(sandbox, {"--format", "svg", "--period", "7d", "--compare"}, chart_folder,
                        "compare-summary-example.svg") &&
            written;
  written = write_chart(sandbox,
                        {"--format", "svg", "--id", busy, "--period", "7d", "--compare", "--show",
                         "cpu,pmem,io"},
                        chart_folder, "compare-detail-example.svg") &&
            written;
  show(sandbox,
       {"--format", "csv", "--period", "7d", "--compare", "--show", "cpu", "--limit", "3"});
  show(sandbox, {"--json", "--period", "7d", "--compare", "--show", "cpu", "--limit", "1"});
  // Two weeks of hourly rows against the two before, with the MySQL figures; a day of raw
  // minutes against the day before; a month has no month before it in this history.
  show(sandbox, {"--format", "table", "--period", "14d", "--compare", "--show", "cpu,pmem,mysql",
                 "--limit", "5"});
  show(sandbox, {"--format", "table", "--id", busy, "--period", "1d", "--compare", "--show",
                 "cpu,mysql", "--time-unit", "3h"});
  show(sandbox, {"--format", "table", "--period", "30d", "--compare"});
  written = write_chart(sandbox,
                        {"--format", "svg", "--id", busy, "--period", "1d", "--compare", "--show",
                         "cpu,mysql"},
                        chart_folder, "compare-day-example.svg") &&
            written;

  std::printf("\nThe tables on terminals of 80, 120 and 200 columns (script's pseudo-terminal):\n");
  const std::vector<std::pair<const char*, std::string>> terminal_runs = {
      {"80", "orvane-statistics --format table --period 1d --limit 5"},
      {"80", "orvane-statistics --format table --id " + busy + " --period 6h"},
      {"80",
       "orvane-statistics --format table --id " + busy + " --period 3h --show cpu,pmem,io,mysql"},
      {"120", "orvane-statistics --format table --period 1d --limit 5"},
      // A week's summary: each account's days as a sparkline.
      {"120", "orvane-statistics --format table --period 7d --limit 10"},
      {"200", "orvane-statistics --format table --period 1d --limit 5"},
      // This week against the week before.
      {"80", "orvane-statistics --format table --period 7d --compare --limit 10"},
      {"120", "orvane-statistics --format table --period 7d --compare --limit 10"}};
  for (const auto& [columns, command] : terminal_runs) {
    std::printf("\n$ COLUMNS=%s %s\n", columns, command.c_str());
    const ProcessOutput output = sandbox.run_command(
        {"/usr/bin/script", "-qec", command, "/dev/null"}, {std::string("COLUMNS=") + columns});
    std::string text = output.out;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::fputs(text.c_str(), stdout);
  }

  std::printf("\nFor Prometheus: OpenMetrics.\n");
  show(sandbox,
       {"--format", "openmetrics", "--period", "1d", "--show", "cpu,pmem", "--limit", "3"});
  if (argc > 2) {
    // One account's last whole day in five-minute buckets, for promtool's backfill: OpenMetrics,
    // and the JSON and CSV of the same window to hold what Prometheus reads back against.
    const std::time_t to = static_cast<std::time_t>(now / 300 * 300);
    const std::time_t from = to - 86400;
    const auto local = [](std::time_t instant) {
      std::tm parts{};
      localtime_r(&instant, &parts);
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
      return std::string(text);
    };
    const std::vector<std::string> window = {"--id",   busy,      "--from",      local(from),
                                             "--to",   local(to), "--time-unit", "5m",
                                             "--show", "cpu,pmem"};
    for (const auto& [format, extension] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--format", "openmetrics"}, ".om"},
             {{"--json"}, ".json"},
             {{"--format", "csv"}, ".csv"}}) {
      std::vector<std::string> args = format;
      args.insert(args.end(), window.begin(), window.end());
      const std::string path = std::string(argv[2]) + extension;
      const ProcessOutput output = show(sandbox, args, path);
      std::ofstream file(path, std::ios::binary);
      file << output.out;
      file.close();
      written = written && output.exit_status == 0 && static_cast<bool>(file);
    }
  }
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
