// kapstats-rss: the peak memory (resident set) of one run in process, for the memory targets.
//
//   kapstats-rss prepare-detail DB    one account's history at one sample a second (300,000 s)
//   kapstats-rss prepare-summary DB   500 accounts over 7 days at one sample a minute
//   kapstats-rss prepare-accounts DB  10,000 accounts over 1 hour at one sample a minute
//   kapstats-rss detail DB [FORMAT]   that account's series at --time-unit 1s, every column
//   kapstats-rss summary DB [FORMAT]  the 7-day summary of every account, every column
//   kapstats-rss accounts DB [FORMAT] the 1-hour summary of the 10,000 accounts, every column
//   kapstats-rss wide DB              a 1-hour summary with 40,000 distinct --show columns
//   kapstats-rss load DB              rounds of 20 concurrent 1-hour summaries while a writer
//                                     commits every 20 ms, in rollback and WAL mode: p50 and p99
//
// FORMAT is a --format for people (table, csv, tsv, svg, openmetrics); without it the run writes
// the JSON document. A run prints its peak resident set in KiB; run each in a process of its own.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kapstats_cli/cli.h"
#include "kapstats_cli/driver.h"
#include "kapstats_cli/host.h"
#include "kapstats_cli/people.h"
#include "kapstats_core/config.h"
#include "sample_data.h"

namespace {

constexpr std::int64_t END = 1714564800;  // 2024-05-01 12:00:00 UTC
constexpr std::int64_t DETAIL_SECONDS = 300000;
constexpr std::int64_t DETAIL_UID = 1001;

int load(const std::string& path, const kapstats_sample_data::SampleData& data) {
  kapstats_core::StatsConfig config;
  config.sqlite_db_path = path;
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().message().c_str());
    return 1;
  }
  kapstats_core::Result<void> loaded = kapstats_sample_data::load_sample_data(*engine, data);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
    return 1;
  }
  return 0;
}

kapstats_sample_data::SampleData detail_history() {
  kapstats_sample_data::SampleData data;
  data.raw.reserve(2 * DETAIL_SECONDS);
  for (std::int64_t t = END - DETAIL_SECONDS; t < END; ++t) {
    for (std::int64_t id : {std::int64_t{0}, DETAIL_UID}) {
      kapstats_sample_data::HistoryRecord r;
      r.created = t;
      r.id = id;
      r.cpu = 1000 + t % 977;
      r.cpu_limit = 10000;
      r.mep = t % 7;
      r.mep_limit = 20;
      r.mem = 2000 + t % 331;
      r.mem_limit = 262144;
      r.memphy = 1500 + t % 113;
      r.lmemphy = 262144;
      r.nproc = 3 + t % 5;
      r.lnproc = 100;
      r.io = t % 4096;
      r.io_limit = 1024;
      r.iops = t % 100;
      r.liops = 1024;
      r.cpu_fault = t % 1000 == 0 ? 1 : 0;
      data.raw.push_back(r);
    }
  }
  return data;
}

kapstats_sample_data::SampleData summary_history() {
  kapstats_sample_data::SampleOptions options;
  options.accounts = 500;
  options.start = END - 7 * 86400;
  options.end = END;
  return kapstats_sample_data::generate_sample_data(options);
}

kapstats_sample_data::SampleData many_accounts() {
  kapstats_sample_data::SampleOptions options;
  options.accounts = 10000;
  options.start = END - 3600;
  options.end = END;
  return kapstats_sample_data::generate_sample_data(options);
}

// A control-panel helper that knows no account, and a configuration naming `database`.
kapstats_cli::Host host_for(const std::string& database, const std::filesystem::path& folder) {
  std::ofstream(folder / "kapstats2") << "db_type = sqlite\ndb_path = " << database << "\n";
  const std::filesystem::path panel = folder / "panelink";
  std::ofstream(panel) << "#!/bin/sh\ncase \"$1\" in user-info-sys) echo "
                          "'{\"users\":[],\"unresolved\":[]}' ;; *) echo '[]' ;; esac\n";
  ::chmod(panel.c_str(), 0755);
  kapstats_cli::Host host;
  host.clock = [] { return END; };
  host.real_uid = 0;
  host.uid_map = "0 0 4294967295\n";
  host.config_path = (folder / "kapstats2").string();
  host.panelink = {panel.string(), 30};
  host.rgd = {(folder / "no-rgd-helper").string(), 15};
  host.reguard.rgdctl = (folder / "no-rgdctl").string();
  host.reguard.runtime_config = (folder / "no-reguard.xml").string();
  host.reguard.config = (folder / "no-reguard.xml").string();
  host.accounts = std::make_shared<kapstats_core::InMemoryAccounts>();
  // As the installed program reads it: a long summary shares its reading among connections.
  host.parallel_reads = kapstats_cli::parallel_reads_of(std::getenv(kapstats_cli::READERS_VARIABLE),
                                                        kapstats_cli::usable_cpus());
  return host;
}

int measure(const std::string& database, const std::vector<std::string>& options,
            const std::string& format = "") {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kapstats-rss-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const kapstats_cli::Host host = host_for(database, folder);
  std::vector<std::string> args = {"orvane-statistics"};
  if (format.empty()) {
    args.push_back("-j");
  } else {
    args.insert(args.end(), {"--format", format});
  }
  args.insert(args.end(), options.begin(), options.end());
  std::variant<kapstats_cli::Cli, kapstats_cli::CliExit> cli = kapstats_cli::parse_cli_args(args);
  if (!std::holds_alternative<kapstats_cli::Cli>(cli)) {
    std::fprintf(stderr, "kapstats-rss: the options do not parse (FORMAT is a --format value)\n");
    return 2;
  }
  // As the program does: the report goes out as it is made (here to /dev/null).
  std::FILE* out = std::fopen("/dev/null", "w");
  std::size_t bytes = 0;
  std::string head;
  const auto sink = [&](std::string_view text) {
    if (head.size() < 64) head += text.substr(0, 64);
    bytes += text.size();
    std::fwrite(text.data(), 1, text.size(), out);
  };
  bool succeeded = false;
  if (format.empty()) {
    succeeded = kapstats_cli::run(std::get<kapstats_cli::Cli>(cli), host, sink).value_or(false) &&
                head.find("\"result\":\"success\"") != std::string::npos;
  } else {
    succeeded =
        kapstats_cli::run_for_people(std::get<kapstats_cli::Cli>(cli), host, std::nullopt, sink)
            .status == 0;
  }
  std::fclose(out);
  std::filesystem::remove_all(folder);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("output %zu bytes, peak RSS %ld KiB, CPU %.2f s\n", bytes, usage.ru_maxrss, seconds);
  return succeeded ? 0 : 1;
}

// One writer commits a row every 20 ms until killed, as a collector does.
pid_t start_writer(const std::string& database) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  kapstats_core::StatsConfig config;
  config.sqlite_db_path = database;
  kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
  for (std::int64_t t = END; engine; ++t) {
    (void)engine->fetch_all(
        {"INSERT INTO kap_stats2_history (created, id, server_id, cpu, "
         "cpu_limit, cpu_fault, mep, mep_limit, mep_fault, mem, mem_limit, "
         "mem_fault, memphy, lmemphy, memphy_fault, nproc, lnproc, "
         "nproc_fault, io, io_limit, io_fault, iops, liops, iops_fault) "
         "VALUES (" +
             std::to_string(t) +
             ", 1001, 'localhost', 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, "
             "1, 0, 1, 1, 0, 1, 1, 0)",
         {}});
    ::usleep(20000);
  }
  ::_exit(0);
}

int load(const std::string& database) {
  constexpr int RUNS = 20;
  constexpr int ROUNDS = 3;
  for (const char* journal_mode : {"DELETE", "WAL"}) {
    {
      kapstats_core::StatsConfig config;
      config.sqlite_db_path = database;
      kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config);
      if (!engine) return 1;
      (void)engine->fetch_all({std::string("PRAGMA journal_mode = ") + journal_mode, {}});
    }
    const pid_t writer = start_writer(database);
    std::vector<double> seconds;
    int failures = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      std::vector<std::pair<pid_t, std::chrono::steady_clock::time_point>> runs;
      for (int i = 0; i < RUNS; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
          std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
          ::_exit(quiet != nullptr && measure(database, {"--period", "1h", "--show", "all"}) == 0
                      ? 0
                      : 1);
        }
        runs.emplace_back(pid, start);
      }
      for (const auto& [pid, start] : runs) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds.push_back(took.count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
      }
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    std::sort(seconds.begin(), seconds.end());
    const auto at = [&seconds](double q) {
      return seconds[std::min(seconds.size() - 1, static_cast<size_t>(q * seconds.size()))];
    };
    std::printf("journal %-6s %zu runs, %d failed: p50 %.3f s, p99 %.3f s\n", journal_mode,
                seconds.size(), failures, at(0.5), at(0.99));
    std::fflush(stdout);  // before the next forks, whose children would write it again
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: kapstats-rss prepare-detail|prepare-summary|prepare-accounts DB\n"
                 "       kapstats-rss detail|summary|accounts DB [FORMAT]\n"
                 "       kapstats-rss compare-detail|compare-summary|compare-accounts DB [FORMAT]\n"
                 "       kapstats-rss wide|load DB\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string database = argv[2];
  const std::string format = argc == 4 ? argv[3] : "";
  if (mode == "prepare-detail") return load(database, detail_history());
  if (mode == "prepare-summary") return load(database, summary_history());
  if (mode == "prepare-accounts") return load(database, many_accounts());
  if (mode == "detail") {
    return measure(database,
                   {"--id", std::to_string(DETAIL_UID), "--time-unit", "1s", "--period",
                    std::to_string(DETAIL_SECONDS) + "s", "--show", "all"},
                   format);
  }
  if (mode == "summary") return measure(database, {"--period", "7d", "--show", "all"}, format);
  if (mode == "accounts") return measure(database, {"--period", "1h", "--show", "all"}, format);
  // --compare: each history's window halved and set against its first half, so that the two
  // windows hold what one window held (300,000 buckets; 10,000 accounts; 500 accounts' week).
  if (mode == "compare-detail") {
    return measure(database,
                   {"--id", std::to_string(DETAIL_UID), "--time-unit", "1s", "--period",
                    std::to_string(DETAIL_SECONDS / 2) + "s", "--compare", "--show", "all"},
                   format);
  }
  if (mode == "compare-summary") {
    return measure(database, {"--period", "84h", "--compare", "--show", "all"}, format);
  }
  if (mode == "compare-accounts") {
    return measure(database, {"--period", "30m", "--compare", "--show", "all"}, format);
  }
  if (mode == "load") return load(database);
  if (mode == "wide") {
    std::string columns = "cpu";
    for (int i = 0; i < 40000; ++i) columns += ",c" + std::to_string(i);
    return measure(database, {"--period", "1h", "--show", columns});
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
